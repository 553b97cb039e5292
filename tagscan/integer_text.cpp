// Integer conversions: parse_integer reads a number from text,
// integer_to_text writes one backwards into a digit scratch area.
#include "integer_text.h"

namespace {

// Value of each byte as a digit: 0-9, then 10-35 for letters in either
// case; NOT_A_DIGIT for everything else, above every base.
enum { NOT_A_DIGIT = 255, LARGEST_BASE = 36, DECIMAL_CHUNK = 10000 };

struct digit_value_table {
    uint8_t value[256];
};

constexpr digit_value_table make_digit_value_table()
{
    digit_value_table table{};
    for (int byte = 0; byte < 256; ++byte) {
        table.value[byte] = NOT_A_DIGIT;
    }
    for (int digit = 0; digit < 10; ++digit) {
        table.value['0' + digit] = static_cast<uint8_t>(digit);
    }
    for (int letter = 0; letter < 26; ++letter) {
        table.value['a' + letter] = static_cast<uint8_t>(10 + letter);
        table.value['A' + letter] = static_cast<uint8_t>(10 + letter);
    }
    return table;
}

constexpr digit_value_table digit_values = make_digit_value_table();

uint8_t digit_value(char character) { return digit_values.value[static_cast<uint8_t>(character)]; }

bool is_white_space(char character)
{
    return character == ' ' || (character >= '\t' && character <= '\r');
}

// Picks the base from the first characters in automatic mode and steps
// over a "0x" prefix. remaining counts the characters still allowed.
uint16_t detect_base(const char** position, int16_t* remaining, const char** prefix_x)
{
    const char* text = *position;
    if (text[0] != '0' || *remaining < 2) {
        return 10;
    }
    if (text[1] == 'x' || text[1] == 'X') {
        *prefix_x = text + 1;
        *position = text + 2;
        *remaining = static_cast<int16_t>(*remaining - 2);
        return 16;
    }
    return (text[1] >= '0' && text[1] <= '7') ? 8 : 10;
}

// Digits in base 10: two digits of a pair below 100, low digit last.
char* write_pair(char* position, uint16_t pair)
{
    *--position = static_cast<char>('0' + pair % 10);
    *--position = static_cast<char>('0' + pair / 10);
    return position;
}

// The leading chunk (below 10000) without leading zeros; 0 writes nothing.
char* write_leading_chunk(char* position, uint16_t chunk)
{
    if (chunk >= 100) {
        position = write_pair(position, chunk % 100);
        chunk = static_cast<uint16_t>(chunk / 100);
    }
    if (chunk >= 10) {
        return write_pair(position, chunk);
    }
    if (chunk > 0) {
        *--position = static_cast<char>('0' + chunk);
    }
    return position;
}

// Base 10 in chunks of four digits, so the 32-bit magnitude is divided at
// most twice and each chunk is split with small divisions.
char* write_decimal(char* position, uint32_t magnitude)
{
    while (magnitude >= DECIMAL_CHUNK) {
        uint16_t chunk = static_cast<uint16_t>(magnitude % DECIMAL_CHUNK);
        magnitude /= DECIMAL_CHUNK;
        position = write_pair(position, static_cast<uint16_t>(chunk % 100));
        position = write_pair(position, static_cast<uint16_t>(chunk / 100));
    }
    return write_leading_chunk(position, static_cast<uint16_t>(magnitude));
}

char digit_character(uint16_t digit, uint8_t letter_case_offset)
{
    uint16_t character = static_cast<uint16_t>('0' + digit);
    if (digit >= 10) {
        character = static_cast<uint16_t>(character + letter_case_offset);
    }
    return static_cast<char>(character);
}

uint16_t shift_of_power_of_two(uint16_t base)
{
    uint16_t shift = 0;
    while ((1u << shift) < base) {
        ++shift;
    }
    return ((1u << shift) == base) ? shift : 0;
}

// Any base but 10: masks and shifts for powers of two, division otherwise.
// At least one digit is written.
char* write_in_base(char* position, uint32_t magnitude, uint16_t base, uint8_t letter_case_offset)
{
    uint16_t shift = shift_of_power_of_two(base);
    uint32_t mask = static_cast<uint32_t>(base) - 1;
    do {
        uint16_t digit;
        if (shift != 0) {
            digit = static_cast<uint16_t>(magnitude & mask);
            magnitude >>= shift;
        } else {
            digit = static_cast<uint16_t>(magnitude % base);
            magnitude /= base;
        }
        *--position = digit_character(digit, letter_case_offset);
    } while (magnitude != 0);
    return position;
}

} // namespace

int32_t parse_integer(const char* text, const char** end_position, int16_t base,
                      int16_t maximum_length, int16_t sign_allowed)
{
    if (base < 0 || base == 1 || base > LARGEST_BASE) {
        return 0;
    }
    const char* position = text;
    while (is_white_space(*position)) {
        ++position;
    }
    int16_t remaining = maximum_length;
    bool negative = false;
    if (sign_allowed != 0 && remaining > 0 && (*position == '+' || *position == '-')) {
        negative = (*position == '-');
        ++position;
        --remaining;
    }
    const char* prefix_x = nullptr;
    uint16_t number_base = static_cast<uint16_t>(base);
    if (number_base == 0) {
        number_base = detect_base(&position, &remaining, &prefix_x);
    }

    // Accumulate in unsigned arithmetic: the value wraps around in 32 bits.
    uint32_t value = 0;
    bool digit_read = false;
    while (remaining > 0) {
        uint8_t digit = digit_value(*position);
        if (digit >= number_base) {
            break;
        }
        value = negative ? value * number_base - digit : value * number_base + digit;
        digit_read = true;
        ++position;
        --remaining;
    }

    if (digit_read) {
        *end_position = position;
    } else if (prefix_x != nullptr) {
        *end_position = prefix_x;
    }
    return static_cast<int32_t>(value);
}

integer_text integer_to_text(int32_t value, uint16_t base, uint8_t letter_case_offset,
                             uint8_t sign_mode, char* end)
{
    static_assert(static_cast<int32_t>(0x80000000u) < 0, "two's complement");
    // Sign character of a value of 0 or more, by sign mode.
    const char non_negative_sign[4] = {0, 0, ' ', '+'};
    const int32_t most_negative = static_cast<int32_t>(0x80000000u);

    integer_text text = {nullptr, 0};
    uint32_t magnitude = static_cast<uint32_t>(value);
    bool most_negative_marked = false;
    if (sign_mode != SIGN_MODE_UNSIGNED) {
        if (value >= 0) {
            text.sign = non_negative_sign[sign_mode & 3];
        } else {
            text.sign = '-';
            // -2^31 has no signed negation: convert 2^31 - 1 and mark it.
            if (value == most_negative) {
                magnitude = 0x7FFFFFFFu;
                most_negative_marked = true;
            } else {
                magnitude = static_cast<uint32_t>(-value);
            }
        }
    }
    if (base < 2) {
        base = 10;
    }

    char* position = end + 1;
    if (base == 10) {
        position = write_decimal(position, magnitude);
        if (most_negative_marked) {
            ++*end; // 2147483647 becomes 2147483648
        }
    } else {
        if (most_negative_marked) {
            magnitude = 0x80000000u;
        }
        position = write_in_base(position, magnitude, base, letter_case_offset);
    }
    if (text.sign != 0) {
        *--position = text.sign;
    }
    text.first = position;
    return text;
}
