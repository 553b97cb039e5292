// Integer conversions of the formatter: text to a 32-bit integer and a
// 32-bit integer to text.
#pragma once
#include <stdint.h>

// Reads an integer from text. Leading white space (tab, line feed, vertical
// tab, form feed, carriage return, space) is skipped; then at most
// maximum_length characters (sign, base prefix and digits together) take
// part. With sign_allowed nonzero one '+' or '-' may lead. Base 0 detects
// the base: "0x"/"0X" is hexadecimal, '0' before a digit 0 to 7 octal,
// anything else decimal; bases 2 to 36 are used as given and take digits
// 0-9 and letters a-z/A-Z in either case. The value wraps around in 32 bits.
// When at least one digit was read, *end_position receives the first
// character that is not part of the number; after a "0x" without a
// hexadecimal digit it receives the 'x' and the value is 0. When no digit
// stands where the number begins, the value is 0 and *end_position is left
// as it was. A lone '0' in base 0 counts as a digit. A maximum length below
// 1 or a base outside 0 and 2 to 36 reads no number.
int32_t parse_integer(const char* text, const char** end_position, int16_t base,
                      int16_t maximum_length, int16_t sign_allowed);

// Size of the scratch area that integer_to_text writes into: 32 binary
// digits and a sign.
enum { DIGIT_SCRATCH_SIZE = 33 };

// Sign modes of integer_to_text.
enum {
    SIGN_MODE_UNSIGNED = 0,   // value taken as unsigned, no sign
    SIGN_MODE_MINUS_ONLY = 1, // '-' for negative values only
    SIGN_MODE_SPACE = 2,      // ' ' for values of 0 or more
    SIGN_MODE_PLUS = 3        // '+' for values of 0 or more
};

struct integer_text {
    char* first; // first character written: the sign, or the first digit
    char sign;   // sign character written, or 0 for none
};

// Writes the sign (if any) and the digits of value backwards, its last digit
// at end, and returns where the text starts. Digit values of 10 and more are
// written as '0' + value + letter_case_offset (39 gives a-f, 7 gives A-F).
// Base 10 writes no digit for the magnitude 0; bases 8 and 16 (and every
// other base) write at least one. A base below 2 is taken as 10. The text
// is at most DIGIT_SCRATCH_SIZE characters long (base 2 with a sign).
integer_text integer_to_text(int32_t value, uint16_t base, uint8_t letter_case_offset,
                             uint8_t sign_mode, char* end);
