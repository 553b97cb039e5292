// ASCII case folding of DOS names: exactly 'a' to 'z' fold, both ends
// included, and the bytes beside the two ranges ('@' '[' '`' '{') never do.
#include <gtest/gtest.h>

#include "dos_layer.h"

namespace {

int sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

TEST(DosNames, CompareIgnoringCaseFoldsExactlyTheLetters)
{
    struct compare_case {
        const char* first;
        const char* second;
        int order; // -1, 0 or 1
    } cases[] = {
        {"zebra.zip", "ZEBRA.ZIP", 0},
        {"Z", "z", 0},
        {"a", "A", 0},
        {"Yz", "yZ", 0},
        {"az", "AY", 1},
        {"z", "{", -1}, // 'Z' below '{': 'z' folds, '{' does not
        {"{", "[", 1},  // '{' is no letter: it does not fold to '['
        {"`", "@", 1},  // nor '`' to '@'
        {"ZZ", "zzz", -1},
    };
    for (const compare_case& c : cases) {
        EXPECT_EQ(sign(compare_ignoring_case(c.first, c.second)), c.order)
            << c.first << " against " << c.second;
        EXPECT_EQ(sign(compare_ignoring_case(c.second, c.first)), -c.order)
            << c.second << " against " << c.first;
    }
}

TEST(DosNames, WildcardMatchFoldsExactlyTheLetters)
{
    struct match_case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"ZIP.ZZZ", "zip.zzz", true}, {"zip.zzz", "ZIP.ZZZ", true}, {"QUIZ.*", "quiz.txt", true},
        {"*.Z", "archive.z", true},   {"A?Z", "abz", true},         {"JAZZ?.TXT", "jazz.txt", true},
        {"ZOO", "zoom", false},       {"{.TXT", "[.txt", false},    {"[.TXT", "{.txt", false},
        {"`.TXT", "@.txt", false},    {"@.TXT", "`.txt", false},
    };
    for (const match_case& c : cases) {
        EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.matches) << c.pattern << " on " << c.name;
        dos_pattern split;
        set_dos_pattern(&split, c.pattern);
        EXPECT_EQ(dos_pattern_matches(split, c.name), c.matches) << c.pattern << " on " << c.name;
    }
}

} // namespace
