// Fuzz target for parse_integer: arbitrary texts with the base, maximum
// length and sign flag taken from the first bytes of the input. The text is
// copied into a block of exactly its size, NUL included, so a read past the
// NUL is caught; the end position, when written, must lie within the text
// and behind its leading white space.
#include <stddef.h>
#include <stdint.h>

#include <cstdlib>
#include <cstring>

#include "integer_text.h"

namespace {

enum { SETTINGS_BYTES = 4, LARGEST_BASE = 36 };

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < SETTINGS_BYTES) {
        return 0;
    }
    // Base: 0 to 36 mostly, now and then any 16-bit value.
    int16_t base = static_cast<int16_t>(data[0] % (LARGEST_BASE + 3));
    if (base > LARGEST_BASE) {
        base = static_cast<int16_t>(data[0] << 8 | data[1]);
    }
    int16_t maximum_length = static_cast<int16_t>(data[1] << 8 | data[2]);
    if ((data[1] & 0x80) == 0) {
        maximum_length = static_cast<int16_t>(data[2] % 40);
    }
    int16_t sign_allowed = static_cast<int16_t>(data[3] & 1);

    size_t text_size = size - SETTINGS_BYTES;
    const uint8_t* text_bytes = data + SETTINGS_BYTES;
    const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(text_bytes, 0, text_size));
    if (nul != nullptr) {
        text_size = static_cast<size_t>(nul - text_bytes);
    }
    char* text = static_cast<char*>(std::malloc(text_size + 1));
    std::memcpy(text, text_bytes, text_size);
    text[text_size] = '\0';

    const char* end = nullptr;
    int32_t value = parse_integer(text, &end, base, maximum_length, sign_allowed);
    if (end == nullptr) {
        check(value == 0);
    } else {
        check(end > text && end <= text + text_size);
        if (maximum_length > 0) {
            size_t white_space = std::strspn(text, " \t\n\v\f\r");
            check(end - text <= static_cast<ptrdiff_t>(white_space) + maximum_length);
        }
    }

    // The same text must read the same way again.
    const char* second_end = nullptr;
    check(parse_integer(text, &second_end, base, maximum_length, sign_allowed) == value);
    check(second_end == end);
    std::free(text);
    return 0;
}
