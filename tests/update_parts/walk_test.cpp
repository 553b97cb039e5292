// The walk on a fake tree: the order of searches and offers, and how far
// each failure of a search reaches. Every offer is answered 'n'.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_dos.h"
#include "fake_find.h"
#include "update_main.h"
#include "walk.h"

namespace {

uint16_t date_1991(int month) { return (11 << 9) | (month << 5) | month; }

fake_entry file(const char* name, int month) { return {name, ATTRIBUTE_ARCHIVE, date_1991(month)}; }
fake_entry directory(const char* name, uint8_t more = 0)
{
    return {name, static_cast<uint8_t>(ATTRIBUTE_DIRECTORY | more), 0};
}

// D:\ holds EDIT.COM, a file that is no directory, A and a hidden B. A
// holds A1 (with DEEP below) and then A2; B has no EDIT.COM, only B1.
void make_tree()
{
    fake_reset();
    fake_tree_reset();
    auto& listing = tree().directories;
    listing["D:\\"] = {file("EDIT.COM", 1), file("README.TXT", 9), directory("A"),
                       directory("B", ATTRIBUTE_HIDDEN)};
    listing["D:\\A"] = {file("EDIT.COM", 2), directory("A1"), directory("A2")};
    listing["D:\\A\\A1"] = {file("EDIT.COM", 3), directory("DEEP")};
    listing["D:\\A\\A1\\DEEP"] = {file("EDIT.COM", 4)};
    listing["D:\\A\\A2"] = {file("EDIT.COM", 5)};
    listing["D:\\B"] = {directory("B1")};
    listing["D:\\B\\B1"] = {file("EDIT.COM", 6)};
    disk().keys = std::string(20, 'n');
    settings.file_name = "EDIT.COM";
    settings.search_file = "EDIT.COM";
    settings.start_drive_letter = 'C';
}

// The offer's dialogue for the copy, as the date of its month and day.
std::string offered(const std::string& path, const std::string& date)
{
    return "Update?  " + path + " " + date + "-91  y/n: n\nFile not copied.\n\n";
}

const std::string ROOT = offered("D:\\EDIT.COM", "1-1");
const std::string A = offered("D:\\A\\EDIT.COM", "2-2");
const std::string A1 = offered("D:\\A\\A1\\EDIT.COM", "3-3");
const std::string DEEP = offered("D:\\A\\A1\\DEEP\\EDIT.COM", "4-4");
const std::string A2 = offered("D:\\A\\A2\\EDIT.COM", "5-5");
const std::string B1 = offered("D:\\B\\B1\\EDIT.COM", "6-6");

// Each directory is searched twice, matches first, then all entries for its
// subdirectories, which are walked depth first in the order found; "." and
// ".." and entries that are no directory are not followed.
TEST(WalkDirectory, BothPassesOfEachDirectoryInOrder)
{
    make_tree();
    EXPECT_EQ(walk_directory("D:\\"), 0);
    EXPECT_EQ(disk().output, ROOT + A + A1 + DEEP + A2 + B1);
    const std::vector<std::string> searches = {
        "D:\\EDIT.COM",
        "D:\\*.*",
        "D:\\A\\EDIT.COM",
        "D:\\A\\*.*",
        "D:\\A\\A1\\EDIT.COM",
        "D:\\A\\A1\\*.*",
        "D:\\A\\A1\\DEEP\\EDIT.COM",
        "D:\\A\\A1\\DEEP\\*.*",
        "D:\\A\\A2\\EDIT.COM",
        "D:\\A\\A2\\*.*",
        "D:\\B\\EDIT.COM",
        "D:\\B\\*.*",
        "D:\\B\\B1\\EDIT.COM",
        "D:\\B\\B1\\*.*",
    };
    EXPECT_EQ(tree().searches, searches);
    EXPECT_TRUE(disk().faults.empty());
}

// A search file with wildcards: the file name is offered once for every
// matching entry, each time with that entry's date.
TEST(WalkDirectory, EveryMatchOfAWildcardIsOffered)
{
    make_tree();
    tree().directories["D:\\A\\A2"] = {file("X.COM", 7), file("X.TXT", 8), file("Y.COM", 9)};
    settings.search_file = "*.COM";
    walk_directory("D:\\A\\A2");
    EXPECT_EQ(disk().output,
              offered("D:\\A\\A2\\EDIT.COM", "7-7") + offered("D:\\A\\A2\\EDIT.COM", "9-9"));
}

// A failure in a directory's first pass skips its subdirectories; any
// failure of a subdirectory's walk ends its parent's second pass (A2, the
// sibling after A1, is skipped) and no more: the grandparent goes on to B.
TEST(WalkDirectory, HowFarEachFailureReaches)
{
    const int16_t FIRST = -1; // fails_after: the Find First fails
    const std::string FIRST_3 = "Error on Find 1st call, Return = 3\n";
    const std::string FIRST_5 = "Error on Find 1st call, Return = 5\n";
    const std::string NEXT_5 = "Error on Find Nxt call, Return = 5\n";
    struct failure_case {
        const char* what;
        const char* pattern; // the search that fails
        int16_t fails_after; // entries found before the failing Find Next
        int16_t code;
        std::string output;
        int16_t result;
    } cases[] = {
        {"A1 first pass, Find First", "D:\\A\\A1\\EDIT.COM", FIRST, 5, ROOT + A + FIRST_5 + B1, 0},
        {"A1 first pass, Find Next", "D:\\A\\A1\\EDIT.COM", 1, 5, ROOT + A + A1 + NEXT_5 + B1, 0},
        {"A1 second pass, Find First", "D:\\A\\A1\\*.*", FIRST, 3, ROOT + A + A1 + FIRST_3 + B1, 0},
        {"A1 second pass before DEEP", "D:\\A\\A1\\*.*", 3, 5, ROOT + A + A1 + NEXT_5 + B1, 0},
        {"DEEP", "D:\\A\\A1\\DEEP\\EDIT.COM", FIRST, 5, ROOT + A + A1 + FIRST_5 + A2 + B1, 0},
        {"root first pass", "D:\\EDIT.COM", FIRST, 3, FIRST_3, 3},
        {"root second pass before B", "D:\\*.*", 3, 5, ROOT + A + A1 + DEEP + A2 + NEXT_5, 5},
        {"A1 without a match", "D:\\A\\A1\\EDIT.COM", FIRST, 18, ROOT + A + DEEP + A2 + B1, 0},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.what);
        make_tree();
        if (c.fails_after == FIRST)
            tree().failing_first[c.pattern] = c.code;
        else
            tree().failing_next[c.pattern] = {c.fails_after, c.code};
        EXPECT_EQ(walk_directory("D:\\"), c.result);
        EXPECT_EQ(disk().output, c.output);
    }
}

// A target drive that does not exist: its root cannot be searched.
TEST(WalkDirectory, MissingDriveIsSearchedOnce)
{
    make_tree();
    tree().directories.clear();
    EXPECT_EQ(walk_directory("Q:\\"), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(disk().output, "Error on Find 1st call, Return = 3\n");
    EXPECT_EQ(tree().searches, std::vector<std::string>{"Q:\\EDIT.COM"});
}

} // namespace
