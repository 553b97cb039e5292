// format_to_buffer: literal text, text, character and count directives,
// flags and count fields, and the integer directives where they differ
// from printf or depend on the 16-bit argument words.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "formatted.h"

namespace {

TEST(FormatToBuffer, LiteralTextAndPercent)
{
    EXPECT_EQ(formatted(""), "");
    EXPECT_EQ(formatted("hello"), "hello");
    EXPECT_EQ(formatted("100%%"), "100%");
    // Each "%%" pair yields one '%', so "%%", "%%", "a", "%%" give "%%a%".
    EXPECT_EQ(formatted("%%%%a%%"), "%%a%");
    // Odd and even lengths and output addresses: the block copy goes by words.
    char buffer[16];
    for (int offset = 0; offset < 2; ++offset) {
        EXPECT_EQ(format_to_buffer(buffer + offset, "abcdefg"), 7);
        EXPECT_STREQ(buffer + offset, "abcdefg");
    }
}

TEST(FormatToBuffer, ReturnsCountOfCharactersWritten)
{
    char buffer[32];
    EXPECT_EQ(format_to_buffer(buffer, ""), 0);
    // " (Hidden xyz)" is 13 characters: the space, "(Hidden " with its trailing space, "xyz" and
    // ")".
    EXPECT_EQ(format_to_buffer(buffer, " (Hidden %s)", "xyz"), 13);
    EXPECT_STREQ(buffer, " (Hidden xyz)");
    // A zero argument to 'c' writes a NUL byte that is counted like any other character, so the
    // count is 2, and the bytes are compared through an explicit length of 3 that includes the
    // terminator.
    EXPECT_EQ(format_to_buffer(buffer, "%c|", 0), 2);
    EXPECT_EQ(std::string(buffer, 3), std::string("\0|\0", 3));
}

TEST(FormatToBuffer, TextDirective)
{
    const char* const abcdef = "abcdef";
    EXPECT_EQ(formatted("%.*s", 2, abcdef), "ab");
    EXPECT_EQ(formatted("%5s|", "ab"), "   ab|");
    EXPECT_EQ(formatted("%-5s|", "ab"), "ab   |");
    // Unlike printf, '0' pads text with zeros; '-' cancels it in either order, as the next two
    // lines show.
    EXPECT_EQ(formatted("%05s|", "ab"), "000ab|");
    EXPECT_EQ(formatted("%-05s|", "ab"), "ab   |");
    EXPECT_EQ(formatted("%0-5s|", "ab"), "ab   |");
    EXPECT_EQ(formatted("%.1s|", "ab"), "a|");
    EXPECT_EQ(formatted("%.0s|", "ab"), "|");
    // A '.' with no digits leaves the precision unspecified here, so the whole text is copied.
    EXPECT_EQ(formatted("%.s|", "ab"), "ab|");
    EXPECT_EQ(formatted("%5.1s|", "ab"), "    a|");
    EXPECT_EQ(formatted("%.05s|", "abcdefgh"), "abcde|");
    EXPECT_EQ(formatted("%*s|", 5, "ab"), "   ab|");
    // A negative '*' width pads nothing at all rather than left-justifying, and a negative '*'
    // precision counts as none.
    EXPECT_EQ(formatted("%*s|", -5, "ab"), "ab|");
    EXPECT_EQ(formatted("%.*s|", -1, "abc"), "abc|");
    EXPECT_EQ(formatted("%.*s|", 0, "abc"), "|");
    EXPECT_EQ(formatted("%*.*s|", 6, 2, abcdef), "    ab|");
    EXPECT_EQ(formatted("%hs|%ls|", "a", "b"), "a|b|");
    EXPECT_EQ(formatted("%-20s|", "ab"), "ab                  |");
}

TEST(FormatToBuffer, PrecisionBoundsTheTextRead)
{
    // Exactly three characters and no NUL: nothing beyond them may be read.
    std::unique_ptr<char[]> unterminated(new char[3]{'a', 'b', 'c'});
    EXPECT_EQ(formatted("%.3s|", unterminated.get()), "abc|");
    EXPECT_EQ(formatted("%.*s|", 2, unterminated.get()), "ab|");
}

// Lengths and pad counts of 32,768 and more do not fit a signed 16-bit
// count; the returned count keeps the low 16 bits of the length.
TEST(FormatToBuffer, LongTextsAreCopiedWhole)
{
    struct long_text_case {
        size_t text_length;
        const char* format;
        size_t left_pad, right_pad;
    };
    // For example, width 32767 around a two-character text gives 32765 leading spaces, while a
    // 32768-character text is already wider than 32767 and gets no padding.
    const long_text_case cases[] = {
        {32767, "%s|", 0, 0},       {32768, "%s|", 0, 0},      {65535, "%s", 0, 0},
        {65535, "%-5s", 0, 0},      {2, "%32767s|", 32765, 0}, {32768, "%32767s|", 0, 0},
        {32766, "%-32767s|", 0, 1},
    };
    for (const long_text_case& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " with " + std::to_string(c.text_length) +
                     " characters");
        std::string text(c.text_length, 'a');
        // Distinct first and last characters show a text that is cut, shifted or dropped at either
        // end.
        text[0] = 'F';
        text[c.text_length - 1] = 'L';
        std::string expected = std::string(c.left_pad, ' ') + text + std::string(c.right_pad, ' ');
        if (std::string(c.format).back() == '|')
            expected += '|';
        // Two bytes beyond the expected text: the NUL, and a guard byte that must keep its fill
        // value.
        std::vector<char> buffer(expected.size() + 2, static_cast<char>(GUARD_BYTE));
        const int16_t count = format_to_buffer(buffer.data(), c.format, text.c_str());
        // Both sides are cut to 16 bits, so 65535 characters expect -1 and 32768 characters plus
        // '|' expect -32767.
        EXPECT_EQ(count, static_cast<int16_t>(expected.size()));
        EXPECT_TRUE(std::string(buffer.data(), expected.size()) == expected) << "text differs";
        EXPECT_EQ(buffer[expected.size()], '\0');
        EXPECT_EQ(buffer[expected.size() + 1], static_cast<char>(GUARD_BYTE));
    }
}

TEST(FormatToBuffer, CharacterDirective)
{
    // Only the low byte of the word is printed: 0x141 gives 0x41, which is 'A'.
    EXPECT_EQ(formatted("%c%c|", 0x141, 0x42), "AB|");
    EXPECT_EQ(formatted("%5c|", 'A'), "A|");
    EXPECT_EQ(formatted("%-5c|", 'A'), "A|");
    EXPECT_EQ(formatted("%.3c|", 'A'), "A|");
    EXPECT_EQ(formatted("%lc|", 'A'), "A|");
    EXPECT_EQ(formatted("%*c|", 9, 'A'), "A|"); // the '*' word is still taken
    EXPECT_EQ(formatted("%c|", 0), std::string("\0|", 2));
}

TEST(FormatToBuffer, CountDirectiveStoresSixteenBits)
{
    int16_t counts[3] = {-1, -1, 0x7777};
    // %n stores the count so far (3 after "abc"), and %ln also stores only 16 bits, which the
    // unchanged 0x7777 in counts[2] shows.
    EXPECT_EQ(formatted("abc%nde%ln", &counts[0], &counts[1]), "abcde");
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], 5);
    EXPECT_EQ(counts[2], 0x7777);
    // Flags, width and precision on 'n' neither print nor change what is stored: 0 at the start,
    // then 1 after the first '|'.
    EXPECT_EQ(formatted("%-10n|%5.2n|", &counts[0], &counts[1]), "||");
    EXPECT_EQ(counts[0], 0);
    EXPECT_EQ(counts[1], 1);
}

TEST(FormatToBuffer, UnknownConversionProducesNothing)
{
    EXPECT_EQ(formatted("a%qb"), "ab");
    // A '*' before an unknown letter still takes its word, so 7 (and 9 below) are skipped and %d
    // receives 8.
    EXPECT_EQ(formatted("a%*qb|%d", 7, 8), "ab|8");
    EXPECT_EQ(formatted("a%*.*qb|%d", 7, 9, 8), "ab|8");
    // With a flag or a width, '%' is an unknown conversion rather than a literal percent sign.
    EXPECT_EQ(formatted("a%-%b"), "ab");
    EXPECT_EQ(formatted("%5%|"), "|");
    // After one size letter, another size letter ends the directive as an unknown conversion, so
    // the 'd' is copied as text; 'L' and 'z' below are unknown from the start.
    EXPECT_EQ(formatted("%hld|", 5), "d|");
    EXPECT_EQ(formatted("%lhd|", 5), "d|");
    EXPECT_EQ(formatted("%Ld|%zd", 5), "d|d");
}

TEST(FormatToBuffer, FormatEndingInsideADirective)
{
    EXPECT_EQ(formatted("abc%"), "abc");
    EXPECT_EQ(formatted("abc%-5"), "abc");
    EXPECT_EQ(formatted("abc%#0 +"), "abc");
    EXPECT_EQ(formatted("abc%.*", 3), "abc");
    EXPECT_EQ(formatted("abc%5.3l"), "abc");
}

TEST(FormatToBuffer, CountFieldsKeepTheirLowSixteenBits)
{
    EXPECT_EQ(formatted("%65541d|", 7), "    7|");    // 65541 is 5 in 16 bits
    EXPECT_EQ(formatted("%65535d|", 7), "7|");        // -1: pads nothing
    EXPECT_EQ(formatted("%.65538d|", 7), "07|");      // precision 2
    EXPECT_EQ(formatted("%.65535s|", "ab"), "ab|");   // -1: unspecified
    EXPECT_EQ(formatted("%*d|", 0x10003, 7), "  7|"); // a '*' word too
    EXPECT_EQ(formatted("%.1000d", 0).size(), 1000u);
}

TEST(FormatToBuffer, IntegerDifferencesFromPrintf)
{
    EXPECT_EQ(formatted("%.0d|", 0), "|");
    EXPECT_EQ(formatted("%5.0d|", 0), "     |");
    EXPECT_EQ(formatted("%+.0d|", 0), "+|");
    EXPECT_EQ(formatted("%-05d|", 42), "42   |");
    // Unlike printf, '0' still pads when a precision is given: width 8 is filled with zeros beyond
    // the three digits the precision asks for.
    EXPECT_EQ(formatted("%08.3d|", 42), "00000042|");
    EXPECT_EQ(formatted("%05.8d|", 42), "00000042|");
    EXPECT_EQ(formatted("%010.4d|", -42), "-000000042|");
    EXPECT_EQ(formatted("%08.3x|", 10), "0000000a|");
    // The precision counts only digits, and the "0x" prefix goes in front of the five digits.
    EXPECT_EQ(formatted("%#.5x|", 8), "0x00008|");
    // The '#' prefix is written for zero too, and precision 0 on zero still prints "0" for o, x
    // and X, unlike d above.
    EXPECT_EQ(formatted("%#x|%#X|", 0, 0), "0x0|0X0|");
    EXPECT_EQ(formatted("%.0x|%.0X|%.0o|", 0, 0, 0), "0|0|0|");
    EXPECT_EQ(formatted("%#o|%#5o|%#o|", 0, 0, 8), "0|    0|010|");
    // '#' on octal adds a 0 even when the precision already supplies leading zeros: 10 padded to
    // five digits, then prefixed, gives six characters.
    EXPECT_EQ(formatted("%#.5o|", 8), "000010|");
    EXPECT_EQ(formatted("%#010o|", 8), "0000000010|");
    // '#' on d and u adds a leading 0 that counts toward the width; with a sign or space flag on d
    // it adds nothing, as two lines below show.
    EXPECT_EQ(formatted("%#d|%#5d|%#05d|", 5, 5, 5), "05|   05|00005|");
    EXPECT_EQ(formatted("%#.0d|%#u|", 0, 0), "0|00|");
    EXPECT_EQ(formatted("%#d|%#+d|% #d|", -5, 5, 5), "-5|+5| 5|");
    EXPECT_EQ(formatted("%*d|", -5, 42), "42|");
    EXPECT_EQ(formatted("%.*d|", -3, 0), "0|");
    EXPECT_EQ(formatted("%*.*d|", 6, 3, 7), "   007|");
    EXPECT_EQ(formatted("%000005d|", 5), "00005|");
}

TEST(FormatToBuffer, IntegerSixteenBitWords)
{
    EXPECT_EQ(formatted("%u|%d|", 0xFFFF, 0xFFFF), "65535|-1|");
    EXPECT_EQ(formatted("%d|%hd|", 0x8000, 0xFFFF), "-32768|-1|");
    // 0x12345 passes 0x2345, which is 9029; -1 passes 0xFFFF.
    EXPECT_EQ(formatted("%d|%x|", 0x12345, -1), "9029|ffff|"); // only the low word counts
    EXPECT_EQ(formatted("%+u|%+x|% o|", 42, 42, 8), "42|2a|10|");
    // Sixteen one bits are 177777 in octal; with 'l', the 32 one bits give 37777777777.
    EXPECT_EQ(formatted("%o|%lo|", -1, -1), "177777|37777777777|");
}

TEST(FormatToBuffer, IntegerThirtyTwoBits)
{
    EXPECT_EQ(formatted("%ld|%d", 5, 3), "5|3");
    EXPECT_EQ(formatted("%ld|%d", 0x10000, 3), "65536|3");
    EXPECT_EQ(formatted("%lx|%lX", 0xCD00AB, 0xCD00AB), "cd00ab|CD00AB");
    EXPECT_EQ(formatted("%#lo", -1), "037777777777");
    EXPECT_EQ(formatted("%#lx", INT32_MIN), "0x80000000");
    // The most negative value keeps its '-', and '+' and ' ' add nothing in front of it.
    EXPECT_EQ(formatted("%ld|%+ld|% ld", INT32_MIN, INT32_MIN, INT32_MIN),
              "-2147483648|-2147483648|-2147483648");
    // Width 8 counts the sign, so -65536 is padded with zeros placed after the '-'.
    EXPECT_EQ(formatted("%ld|%ld|%08ld", -1, -65536, -65536), "-1|-65536|-0065536");
    EXPECT_EQ(formatted("%ld|%lu|%lu", -100000000, -1, INT32_MIN),
              "-100000000|4294967295|2147483648");
}

} // namespace
