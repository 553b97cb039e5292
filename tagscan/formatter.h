// Compact formatter: composes a text into a caller's buffer.
//
// Argument list: a C variable argument list. Every 16-bit word of the
// directive table is passed as one int (its low 16 bits are the word): '*'
// counts, integers without 'l', and 'c' characters. An integer with 'l' is
// one int32_t (its low and high words, in that order of meaning). 's' takes a
// const char*, 'n' an int16_t*. Arguments are consumed strictly in order:
// the '*' width, the '*' precision, then the conversion's own argument.
#pragma once
#include <stdarg.h>
#include <stdint.h>

int16_t format_to_buffer(char* out, const char* format, ...);
int16_t format_to_buffer_list(char* out, const char* format, va_list arguments);

int32_t parse_integer(const char* text, const char** end_position, int16_t base,
                      int16_t maximum_length, int16_t sign_allowed);
