// parse_integer and integer_to_text, called directly.
#include <gtest/gtest.h>
#include <stdint.h>

#include <cstring>
#include <string>

#include "integer_text.h"

namespace {

// Marks the cases where parse_integer must leave the end pointer as the caller set it.
enum { END_UNWRITTEN = -1 };

struct parse_case {
    const char* text;
    int16_t base;
    // The most characters to read, counting sign, base prefix and digits; zero or a negative value
    // allows none.
    int16_t maximum_length;
    // Nonzero allows one '+' or '-' in front; with zero, a sign stops parsing before any digit.
    int16_t sign_allowed;
    int32_t value;
    int end_offset; // where the end position lands, or END_UNWRITTEN
};

// In the length cases, "0x1F" with length 3 reads '0', 'x' and '1' for 1, with the end at 3; with
// length 2 the prefix cannot be completed, so only the '0' counts, with the end at 1. Values wrap
// modulo 2^32: 4294967338 is 2^32 + 42.
const parse_case parse_cases[] = {
    {"  \t\n\v\f\r42x", 10, 100, 0, 42, 9},
    {"42", 10, 100, 0, 42, 2},
    {"-42", 10, 100, 1, -42, 3},
    {"-42", 10, 100, 0, 0, END_UNWRITTEN},
    {"+42", 10, 100, 1, 42, 3},
    {"- 42", 10, 100, 1, 0, END_UNWRITTEN},
    {"+-4", 10, 100, 1, 0, END_UNWRITTEN},
    {"", 10, 100, 1, 0, END_UNWRITTEN},
    {"abc", 10, 100, 1, 0, END_UNWRITTEN},
    {"   ", 10, 100, 1, 0, END_UNWRITTEN},
    {"\xA0"
     "5",
     10, 100, 0, 0, END_UNWRITTEN}, // not white space
    // Base 0 detects the base.
    {"0x1A", 0, 100, 0, 26, 4},
    {"0X1a", 0, 100, 0, 26, 4},
    {"0xg", 0, 100, 0, 0, 1},
    {"0x", 0, 100, 0, 0, 1},
    {"017", 0, 100, 0, 15, 3},
    {"08", 0, 100, 0, 8, 2},
    {"09", 0, 100, 0, 9, 2},
    {"0789", 0, 100, 0, 7, 2},
    {"-0x10", 0, 100, 1, -16, 5},
    {" 12", 0, 100, 0, 12, 3},
    {"0", 0, 100, 0, 0, 1}, // a lone '0' is a number
    {"0z", 0, 100, 0, 0, 1},
    {"x1", 0, 100, 0, 0, END_UNWRITTEN},
    // Explicit bases use no prefix.
    {"0x1A", 16, 100, 0, 0, 1},
    {"ff", 16, 100, 0, 255, 2},
    {"FF", 16, 100, 0, 255, 2},
    {"fg", 16, 100, 0, 15, 1},
    {"1W", 16, 100, 0, 1, 1},
    {"z", 36, 100, 0, 35, 1},
    {"Z", 36, 100, 0, 35, 1},
    {"8", 8, 100, 0, 0, END_UNWRITTEN},
    {"1012", 2, 100, 0, 5, 3},
    {"[", 36, 100, 0, 0, END_UNWRITTEN}, // just past 'Z'
    {"`", 36, 100, 0, 0, END_UNWRITTEN}, // just before 'a'
    // The length limit counts sign, prefix and digits, not white space.
    {"1234", 10, 3, 0, 123, 3},
    {"+123", 10, 3, 1, 12, 3},
    {"  12", 10, 1, 0, 1, 3},
    {"0x1F", 0, 3, 0, 1, 3},
    {"0x1F", 0, 2, 0, 0, 1},
    {"07", 0, 1, 0, 0, 1},
    {"-5", 10, 1, 1, 0, END_UNWRITTEN}, // the sign uses up the length
    {"5", 10, 0, 0, 0, END_UNWRITTEN},
    {"5", 10, -3, 0, 0, END_UNWRITTEN},
    // Wrap-around in 32 bits.
    {"4294967295", 10, 100, 0, -1, 10},
    {"4294967296", 10, 100, 0, 0, 10},
    {"4294967338", 10, 100, 0, 42, 10},
    {"-2147483648", 10, 100, 1, INT32_MIN, 11},
    {"2147483648", 10, 100, 0, INT32_MIN, 10},
    {"123456789012345678901", 10, 100, 0, static_cast<int32_t>(0x2F366C35u), 21},
    {"ffffffff1", 16, 100, 0, -15, 9},
    // Bases outside 0 and 2 to 36 read nothing.
    {"1", 1, 100, 0, 0, END_UNWRITTEN},
    {"1", 37, 100, 0, 0, END_UNWRITTEN},
    {"1", -10, 100, 0, 0, END_UNWRITTEN},
};

TEST(ParseInteger, Cases)
{
    for (const parse_case& test : parse_cases) {
        const char* const untouched = "untouched";
        // A distinct starting pointer tells a case that wrote no end apart from one that wrote any
        // position.
        const char* end = untouched;
        int32_t value =
            parse_integer(test.text, &end, test.base, test.maximum_length, test.sign_allowed);
        SCOPED_TRACE(::testing::Message()
                     << '"' << test.text << "\" base " << test.base << " length "
                     << test.maximum_length << " sign " << test.sign_allowed);
        EXPECT_EQ(value, test.value);
        if (test.end_offset == END_UNWRITTEN) {
            EXPECT_EQ(end, untouched);
        } else {
            EXPECT_EQ(end - test.text, test.end_offset);
        }
    }
}

// Converts into scratch with the last character at end inclusive, so the text runs from first
// through end; scratch[0] lies before the DIGIT_SCRATCH_SIZE bytes the conversion may use and must
// keep its '?'.
std::string text_of(int32_t value, uint16_t base, uint8_t letter_case_offset, uint8_t sign_mode,
                    char* first_expected = nullptr)
{
    char scratch[DIGIT_SCRATCH_SIZE + 1];
    std::memset(scratch, '?', sizeof scratch);
    char* end = scratch + DIGIT_SCRATCH_SIZE; // scratch[0] must stay untouched
    integer_text text = integer_to_text(value, base, letter_case_offset, sign_mode, end);
    EXPECT_EQ(scratch[0], '?') << "written before the scratch area";
    // sign must equal the leading character when that character is '-', '+' or ' ', and 0
    // otherwise; first <= end excludes the empty result, where first is end + 1.
    EXPECT_EQ(text.sign,
              text.first <= end && (*text.first == '-' || *text.first == '+' || *text.first == ' ')
                  ? *text.first
                  : 0);
    // 'y' means the text starts at scratch + 1, so it fills all DIGIT_SCRATCH_SIZE bytes.
    if (first_expected != nullptr) {
        *first_expected = (text.first == scratch + 1) ? 'y' : 'n';
    }
    return std::string(text.first, end + 1);
}

TEST(IntegerToText, SignsAndBases)
{
    EXPECT_EQ(text_of(0, 10, 0, SIGN_MODE_MINUS_ONLY), ""); // the precision supplies the 0
    EXPECT_EQ(text_of(0, 10, 0, SIGN_MODE_PLUS), "+");
    EXPECT_EQ(text_of(0, 16, 39, SIGN_MODE_UNSIGNED), "0");
    EXPECT_EQ(text_of(0, 3, 0, SIGN_MODE_UNSIGNED), "0");
    EXPECT_EQ(text_of(7, 10, 0, SIGN_MODE_SPACE), " 7");
    EXPECT_EQ(text_of(-7, 10, 0, SIGN_MODE_SPACE), "-7");
    // -7 read as unsigned is 2^32 - 7, which is 4294967289.
    EXPECT_EQ(text_of(-7, 10, 0, SIGN_MODE_UNSIGNED), "4294967289");
    // letter_case_offset is added for digits past 9: digit 10 becomes '0' + 10 + 39, which is 'a',
    // or '0' + 10 + 7, which is 'A'.
    EXPECT_EQ(text_of(0xABC, 16, 39, SIGN_MODE_UNSIGNED), "abc");
    EXPECT_EQ(text_of(0xABC, 16, 7, SIGN_MODE_UNSIGNED), "ABC");
    EXPECT_EQ(text_of(35, 36, 39, SIGN_MODE_UNSIGNED), "z");
    EXPECT_EQ(text_of(-8, 8, 0, SIGN_MODE_MINUS_ONLY), "-10");
    // 100 is 81 + 2*9 + 1, so its base-3 digits are 1 0 2 0 1.
    EXPECT_EQ(text_of(100, 3, 0, SIGN_MODE_UNSIGNED), "10201");
    EXPECT_EQ(text_of(5, 4, 0, SIGN_MODE_UNSIGNED), "11");
    EXPECT_EQ(text_of(42, 0, 0, SIGN_MODE_UNSIGNED), "42"); // below 2: decimal
}

TEST(IntegerToText, MostNegativeValue)
{
    EXPECT_EQ(text_of(INT32_MIN, 10, 0, SIGN_MODE_MINUS_ONLY), "-2147483648");
    // The PLUS and SPACE modes still give '-' for a negative value.
    EXPECT_EQ(text_of(INT32_MIN, 10, 0, SIGN_MODE_PLUS), "-2147483648");
    EXPECT_EQ(text_of(INT32_MIN, 16, 39, SIGN_MODE_MINUS_ONLY), "-80000000");
    EXPECT_EQ(text_of(INT32_MIN, 8, 0, SIGN_MODE_SPACE), "-20000000000");
    char fills_scratch = 0;
    // Binary gives '-' and 32 digits, 33 characters in all; starting at scratch + 1, they fill the
    // scratch area exactly.
    EXPECT_EQ(text_of(INT32_MIN, 2, 0, SIGN_MODE_MINUS_ONLY, &fills_scratch),
              "-1" + std::string(31, '0'));
    EXPECT_EQ(fills_scratch, 'y');
}

TEST(IntegerToText, DecimalChunkBoundaries)
{
    // Every power of ten and its neighbours, against a digit-by-digit reference.
    for (uint32_t power = 1;; power *= 10) {
        // power * 2 - 1 reaches 1999999999 at the last power, which still fits in 32 bits; zero
        // (power - 1 when power is 1) expects empty text in decimal.
        for (uint32_t magnitude : {power - 1, power, power + 1, power * 2 - 1}) {
            std::string expected = magnitude == 0 ? "" : std::to_string(magnitude);
            EXPECT_EQ(text_of(static_cast<int32_t>(magnitude), 10, 0, SIGN_MODE_UNSIGNED),
                      expected);
        }
        // Stop at 10^9, because the next multiplication by ten would pass 2^32.
        if (power == 1000000000u) {
            break;
        }
    }
    EXPECT_EQ(text_of(-1, 10, 0, SIGN_MODE_UNSIGNED), "4294967295");
    // Zero digits inside the number must be written, not skipped.
    EXPECT_EQ(text_of(100000000, 10, 0, SIGN_MODE_UNSIGNED), "100000000");
    EXPECT_EQ(text_of(100010001, 10, 0, SIGN_MODE_UNSIGNED), "100010001");
}

} // namespace
