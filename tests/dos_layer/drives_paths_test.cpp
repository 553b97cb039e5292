// Drives from DOS_DRIVE_*, the current drive from the working directory, and
// DOS paths resolved to host files.
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "layer_fixture.h"

namespace {

// Opens a DOS path for reading: its content, or "error N".
std::string content_through_layer(const char* path)
{
    int16_t handle = 0;
    int16_t error = dos_open(path, OPEN_FOR_READING, &handle);
    if (error)
        return "error " + std::to_string(error);
    char buffer[256];
    uint16_t moved = 0;
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &moved), 0);
    EXPECT_EQ(dos_close(handle), 0);
    return std::string(buffer, moved);
}

} // namespace

using DrivesTest = LayerTest;

TEST_F(DrivesTest, CurrentDriveIsTheDeepestRootHoldingTheWorkingDirectory)
{
    make_directory("d/e/sub");
    make_directory("other");
    write_file("d/e/sub/HERE.TXT", "here");
    write_file("d/e/ROOT.TXT", "e root");
    struct Case {
        std::vector<std::pair<char, std::string>> drives;
        std::string working;
        uint8_t current;
    } cases[] = {
        {{{'D', "d"}, {'E', "d/e"}}, "d/e/sub", 4},
        {{{'D', "d"}, {'E', "d/e"}}, "d", 3},
        {{{'D', "d"}}, "d/e/sub", 3},
        {{{'D', "d"}}, "other", 2}, // only C:, the host root, holds it
    };
    for (const Case& c : cases) {
        for (char letter = 'A'; letter <= 'Z'; letter++)
            unsetenv((std::string(DRIVE_VARIABLE_PREFIX) + letter).c_str());
        start_layer(c.drives, c.working);
        EXPECT_EQ(dos_get_current_drive(), c.current) << c.working;
    }
    // The current drive's current directory is the working directory; the
    // other drives start at their roots.
    start_layer({{'D', "d"}, {'E', "d/e"}}, "d/e/sub");
    EXPECT_EQ(content_through_layer("HERE.TXT"), "here");
    EXPECT_EQ(content_through_layer("E:HERE.TXT"), "here");
    EXPECT_EQ(content_through_layer("D:E\\ROOT.TXT"), "e root");
    EXPECT_EQ(content_through_layer((std::string("C:") + host("d/e/ROOT.TXT")).c_str()), "e root");
}

TEST_F(DrivesTest, SelectDiskCountsAtLeastFiveDrivesAndKeepsUnknownOnes)
{
    make_directory("d");
    make_directory("g");
    write_file("not_a_directory", "x");
    start_layer({{'D', "d"}}, "d");
    EXPECT_EQ(dos_select_disk(25), 5);
    EXPECT_EQ(dos_get_current_drive(), 3);
    EXPECT_EQ(dos_select_disk(2), 5);
    EXPECT_EQ(dos_get_current_drive(), 2);

    start_layer({{'G', "g"}, {'H', "not_a_directory"}, {'I', "missing"}}, "d");
    EXPECT_EQ(dos_select_disk(6), 7);
    EXPECT_EQ(dos_get_current_drive(), 6);
    EXPECT_EQ(dos_select_disk(7), 7); // H names a file: no such drive
    EXPECT_EQ(dos_get_current_drive(), 6);

    // Without DOS_DRIVE_C the host root is C:; with it, that folder is.
    setenv("DOS_DRIVE_C", host("g").c_str(), 1);
    write_file("g/ON_G.TXT", "g");
    start_layer({}, "d");
    EXPECT_EQ(content_through_layer("C:\\ON_G.TXT"), "g");
}

TEST_F(DrivesTest, PathsResolveLikeDos)
{
    make_directory("d/Sub/deeper");
    write_file("d/Sub/Edit.com", "edit");
    write_file("d/Sub/deeper/x.txt", "x");
    write_file("d/ROOT.TXT", "root");
    write_file("d/both", "lower");
    write_file("d/BOTH", "upper");
    start_layer({{'D', "d"}}, "d/Sub");
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"D:\\SUB\\EDIT.COM", "edit"},
        {"d:/sub/edit.com", "edit"},
        {"D:\\Sub/deeper\\X.TXT", "x"},
        {"EDIT.COM", "edit"},   // current drive, current directory
        {"D:EDIT.COM", "edit"}, // drive-relative
        {"DEEPER\\X.TXT", "x"},
        {"..\\ROOT.TXT", "root"},
        {"D:..\\..\\..\\..\\ROOT.TXT", "root"}, // ".." stops at the root
        {"D:\\..\\SUB\\.\\EDIT.COM", "edit"},
        {"D:\\\\SUB\\\\EDIT.COM", "edit"},
        {"D:\\both", "upper"}, // one name names one file: BOTH
        {"D:\\BOTH", "upper"},
        {"D:\\SUB\\MISSING.COM", "error 2"},
        {"D:\\NODIR\\EDIT.COM", "error 3"},
        {"D:\\SUB\\EDIT.COM\\X", "error 3"},
        {"Q:\\EDIT.COM", "error 3"}, // no such drive
        {"1:\\EDIT.COM", "error 3"},
        {"D:\\SUB", "error 5"}, // a directory cannot be opened
    };
    for (const Case& c : cases)
        EXPECT_EQ(content_through_layer(c.path), c.expected) << c.path;
}

TEST_F(DrivesTest, CreateKeepsTheNameAsGivenAndReusesAnExistingOne)
{
    make_directory("d/Sub");
    write_file("d/Sub/Edit.com", "old contents");
    start_layer({{'D', "d"}}, "d");
    int16_t handle = 0;
    ASSERT_EQ(dos_create("D:\\sub\\NewFile.Txt", 0, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    struct stat status;
    EXPECT_EQ(stat(host("d/Sub/NewFile.Txt").c_str(), &status), 0);

    ASSERT_EQ(dos_create("D:\\SUB\\EDIT.COM", 0, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file("d/Sub/Edit.com"), "");
    EXPECT_NE(stat(host("d/Sub/EDIT.COM").c_str(), &status), 0);

    EXPECT_EQ(dos_create("D:\\NODIR\\NEW.TXT", 0, &handle), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create("D:\\SUB", 0, &handle), DOS_ACCESS_DENIED);
}

TEST_F(DrivesTest, OverlongPathsFailCleanly)
{
    make_directory("d");
    start_layer({{'D', "d"}}, "d");
    std::string path = "D:";
    while (path.size() < 2 * PATH_MAX)
        path += "\\ABCDEFGH";
    int16_t handle = 0;
    EXPECT_EQ(dos_open(path.c_str(), OPEN_FOR_READING, &handle), DOS_PATH_NOT_FOUND);
    EXPECT_EQ(dos_create(path.c_str(), 0, &handle), DOS_PATH_NOT_FOUND);
    file_status status;
    EXPECT_EQ(query_file_status(path.c_str(), &status), -1);
}

// The working directory's names are host names: a '\' in one is part of
// the name, not a separator.
TEST_F(DrivesTest, WorkingDirectoryNamesAreTakenExactly)
{
    make_directory("d/rel\\v2");
    make_directory("d/rel/v2");
    write_file("d/rel\\v2/EDIT.COM", "the right file");
    write_file("d/rel/v2/EDIT.COM", "the wrong file");
    start_layer({{'D', "d"}}, "d/rel\\v2");
    EXPECT_EQ(content_through_layer("EDIT.COM"), "the right file");
    EXPECT_EQ(content_through_layer("D:EDIT.COM"), "the right file");
    EXPECT_EQ(content_through_layer("D:\\REL\\V2\\EDIT.COM"), "the wrong file");
    int16_t handle = 0;
    ASSERT_EQ(dos_create("NEW.TXT", 0, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    struct stat status;
    EXPECT_EQ(stat(host("d/rel\\v2/NEW.TXT").c_str(), &status), 0);
}

// One resolution follows at most 40 links in all, as the kernel does:
// links that each name the one before twice (l5 stands for 2^6 - 1 links)
// fail as fast as a plain chain one link too long.
TEST_F(DrivesTest, FortyLinksInAllPerPath)
{
    enum { TWICE = 30, STRAIGHT = 41 };
    make_directory("d/X");
    write_file("d/X/EDIT.COM", "edit");
    ASSERT_EQ(symlink(".", host("d/l0").c_str()), 0);
    for (int level = 1; level < TWICE; level++) {
        std::string before = "l" + std::to_string(level - 1);
        std::string name = host("d/l" + std::to_string(level));
        ASSERT_EQ(symlink((before + "/" + before).c_str(), name.c_str()), 0);
    }
    ASSERT_EQ(symlink("X", host("d/s1").c_str()), 0);
    for (int level = 2; level <= STRAIGHT; level++) {
        std::string name = host("d/s" + std::to_string(level));
        ASSERT_EQ(symlink(("s" + std::to_string(level - 1)).c_str(), name.c_str()), 0);
    }
    start_layer({{'D', "d"}}, "d");
    // In a child with an alarm: a regression fails instead of hanging.
    int result = in_child([]() {
        alarm(5);
        struct Case {
            const char* path;
            const char* expected;
        } cases[] = {
            {"D:\\l4\\X\\EDIT.COM", "edit"}, // 31 links
            {"D:\\l5\\X\\EDIT.COM", "error 3"},     {"D:\\l29\\X\\EDIT.COM", "error 3"},
            {"D:\\s40\\EDIT.COM", "edit"},          {"D:\\s41\\EDIT.COM", "error 3"},
            {"D:\\l4\\l4\\X\\EDIT.COM", "error 3"}, // 62 in all
        };
        int failed = 0;
        for (const Case& c : cases)
            if (content_through_layer(c.path) != c.expected) {
                fprintf(stderr, "%s: %s\n", c.path, content_through_layer(c.path).c_str());
                failed++;
            }
        find_record record;
        dos_set_transfer_address(&record);
        int16_t error = dos_find_first("D:\\*.*", 0x1E);
        while (error == 0)
            error = dos_find_next();
        return failed + (error == DOS_NO_MORE_FILES ? 0 : 100);
    });
    EXPECT_EQ(result, 0);
}
