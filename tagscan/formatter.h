// Compact formatter: composes a text into a caller's buffer.
//
// Directives follow the printf conventions: '%', flags ("-#0 +"), a width
// and a precision (digits or '*'), one size letter ('h' has no effect, 'l'
// selects 32-bit integers) and a conversion: d i u o x X c s n, or "%%"
// for one '%'. Differences from printf: only "%%" writes a percent sign; a
// directive with an unknown conversion produces nothing; '.' without digits
// or '*' leaves the precision unspecified; a negative '*' width pads
// nothing; 'c' ignores width and flags; 'n' always stores 16 bits; under
// '0' a text is padded with '0'; a width or precision in digits keeps the
// low 16 bits of its number; '0' also applies with a precision; '#' puts
// '0' before d, i and u values without a sign and adds to the zeros of an
// octal precision; "%#x" of 0 is "0x0"; a precision of 0 writes no digit
// for a 0 only with d, i and u.
//
// Argument list: a C variable argument list. Every 16-bit word of the
// directive table is passed as one int (its low 16 bits are the word): '*'
// counts, integers without 'l', and 'c' characters. An integer with 'l' is
// one int32_t (its low and high words, in that order of meaning). 's' takes a
// const char*, 'n' an int16_t*. Arguments are consumed strictly in order:
// the '*' width, the '*' precision, then the conversion's own argument. A
// directive with an unknown conversion still takes its '*' arguments.
//
// No capacity is passed: the caller provides room for the whole text and
// its NUL. Returns the number of characters written, the NUL not counted
// (a NUL written by 'c' is counted). A format that ends inside a directive
// ends the text there.
#pragma once
#include <stdarg.h>
#include <stdint.h>

int16_t format_to_buffer(char* out, const char* format, ...);
int16_t format_to_buffer_list(char* out, const char* format, va_list arguments);
