// Calls format_to_buffer into a buffer prefilled with a guard byte and
// returns the text it composed, NUL bytes written by 'c' included.
#pragma once
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <string>

#include "formatter.h"

enum { FORMATTED_CAPACITY = 1200, GUARD_BYTE = 0x5A };

template <typename... Arguments> std::string formatted(const char* format, Arguments... arguments)
{
    char buffer[FORMATTED_CAPACITY];
    std::memset(buffer, GUARD_BYTE, sizeof buffer);
    int16_t length = format_to_buffer(buffer, format, arguments...);
    if (length < 0 || length >= FORMATTED_CAPACITY - 1) {
        ADD_FAILURE() << "length " << length << " for \"" << format << "\"";
        return std::string();
    }
    EXPECT_EQ(buffer[length], '\0') << "no NUL after the text of \"" << format << "\"";
    EXPECT_EQ(buffer[length + 1], static_cast<char>(GUARD_BYTE))
        << "written past the NUL for \"" << format << "\"";
    return std::string(buffer, static_cast<size_t>(length));
}
