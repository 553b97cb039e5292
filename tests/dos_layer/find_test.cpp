// Find First / Find Next: DOS wildcards, attribute masks, "." and "..", no
// links, unreadable directories, many searches in progress at once; the
// file status query.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <map>
#include <set>
#include <vector>

#include "layer_fixture.h"
#include "older_kernel.h"

namespace {

// Every entry a search returns: name and attribute byte.
std::map<std::string, uint8_t> find_all(const char* pattern, uint16_t mask,
                                        int16_t* first_error = nullptr)
{
    find_record record;
    memset(&record, 0, sizeof record);
    std::map<std::string, uint8_t> found;
    dos_set_transfer_address(&record);
    int16_t error = dos_find_first(pattern, mask);
    if (first_error)
        *first_error = error;
    while (error == 0) {
        EXPECT_EQ(found.count(record.name), 0u) << record.name;
        found[record.name] = record.attribute;
        error = dos_find_next();
    }
    EXPECT_TRUE(error == DOS_NO_MORE_FILES || (first_error && found.empty())) << error;
    return found;
}

std::set<std::string> names_of(const std::map<std::string, uint8_t>& found)
{
    std::set<std::string> names;
    for (const auto& entry : found)
        names.insert(entry.first);
    return names;
}

// A child's exit code: it could not stand in for an older kernel.
const int CANNOT_FILTER = 10;

int open_descriptors(void)
{
    int count = 0;
    DIR* listing = opendir("/proc/self/fd");
    while (listing && readdir(listing))
        count++;
    if (listing)
        closedir(listing);
    return count;
}

} // namespace

TEST(NameMatchingTest, DosWildcardsOnNameAndExtension)
{
    struct Case {
        const char* pattern;
        const char* name;
        bool matches;
    } cases[] = {
        {"EDIT.COM", "edit.com", true},
        {"EDIT.COM", "EDIT.COMX", false},
        {"EDIT.COM", "EDIT", false},
        {"*.*", "anything.at.all", true},
        {"*.*", "noextension", true},
        {"*.*", ".", true},
        {"*.*", "..", true},
        {"*.*", ".profile", true},
        {"*", "noextension", true},
        {"*", "with.extension", false}, // no extension in the pattern
        {"*.COM", "a.com", true},
        {"*.COM", "a.exe", false},
        {"E*.COM", "editor.com", true},
        {"E*T.COM", "eXYZ.com", true}, // '*' takes the rest of its part
        {"ED?T.*", "edit.txt", true},
        {"ED?T.*", "edt.txt", false},
        {"EDIT?.COM", "edit.com", true}, // '?' at the end takes nothing too
        {"EDIT.C?M", "edit.cm", false},
        {"EDIT.C??", "edit.c", true},
        {"A.B.C", "a.b.c", true},
        {"*.C", "a.b.c", true}, // the extension is behind the last '.'
        {"LONGFILENAME.TEXT", "LongFileName.text", true},
        {"..", "..", true},
        {".", "..", false},
        {"", "x", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_name_matches(c.pattern, c.name), c.matches) << c.pattern << " ~ " << c.name;
}

using FindTest = LayerTest;

TEST_F(FindTest, AttributeMaskSelectsHiddenSystemAndDirectories)
{
    make_directory("d/SUB/INNER");
    write_file("d/SUB/PLAIN.TXT", "plain");
    write_file("d/SUB/READONLY.TXT", "r");
    chmod(host("d/SUB/READONLY.TXT").c_str(), 0444);
    write_file("d/SUB/HIDDEN.TXT", "h");
    write_file("d/SUB/SYSTEM.TXT", "s");
    start_layer({{'D', "d"}}, "d");
    if (!user_xattrs_supported(host("")))
        GTEST_SKIP() << "no user xattrs here";
    ASSERT_EQ(dos_set_attributes("D:\\SUB\\HIDDEN.TXT", ATTRIBUTE_HIDDEN), 0);
    ASSERT_EQ(dos_set_attributes("D:\\SUB\\SYSTEM.TXT", ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE), 0);

    std::set<std::string> plain = {"PLAIN.TXT", "READONLY.TXT"};
    struct Case {
        uint16_t mask;
        std::set<std::string> extra;
    } cases[] = {
        {0, {}},
        {ATTRIBUTE_HIDDEN, {"HIDDEN.TXT"}},
        {ATTRIBUTE_SYSTEM, {"SYSTEM.TXT"}},
        {ATTRIBUTE_DIRECTORY, {".", "..", "INNER"}},
        {0x1E, {"HIDDEN.TXT", "SYSTEM.TXT", ".", "..", "INNER"}},
    };
    for (const Case& c : cases) {
        std::set<std::string> expected = plain;
        expected.insert(c.extra.begin(), c.extra.end());
        EXPECT_EQ(names_of(find_all("D:\\SUB\\*.*", c.mask)), expected) << c.mask;
    }
    std::map<std::string, uint8_t> all = find_all("D:\\SUB\\*.*", 0x1E);
    EXPECT_EQ(all["PLAIN.TXT"], ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(all["READONLY.TXT"], ATTRIBUTE_ARCHIVE | ATTRIBUTE_READ_ONLY);
    EXPECT_EQ(all["HIDDEN.TXT"], ATTRIBUTE_HIDDEN);
    EXPECT_EQ(all["SYSTEM.TXT"], ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE);
    EXPECT_EQ(all["INNER"], ATTRIBUTE_DIRECTORY);
}

// Where the kernel has no getxattrat, attributes are read by name from
// each directory in turn, and the process is back in its own working
// directory after a reset.
TEST_F(FindTest, AttributesReadAlikeWithoutGetxattrat)
{
    make_directory("d/SUB/INNER");
    write_file("d/SUB/HIDDEN.TXT", "h");
    write_file("d/SUB/PLAIN.TXT", "p");
    write_file("d/SUB/INNER/SYSTEM.TXT", "s");
    write_file("d/SUB/INNER/PLAIN.TXT", "p");
    start_layer({{'D', "d"}}, "d");
    if (!user_xattrs_supported(host("")))
        GTEST_SKIP() << "no user xattrs here";
    ASSERT_EQ(dos_set_attributes("D:\\SUB\\HIDDEN.TXT", ATTRIBUTE_HIDDEN), 0);
    ASSERT_EQ(dos_set_attributes("D:\\SUB\\INNER\\SYSTEM.TXT", ATTRIBUTE_SYSTEM), 0);
    int result = in_child([]() {
        char before[4096], after[4096];
        if (!getcwd(before, sizeof before))
            return 1;
        if (refuse_getxattrat() != 0)
            return CANNOT_FILTER;
        const std::map<std::string, uint8_t> outer = {{".", ATTRIBUTE_DIRECTORY},
                                                      {"..", ATTRIBUTE_DIRECTORY},
                                                      {"INNER", ATTRIBUTE_DIRECTORY},
                                                      {"HIDDEN.TXT", ATTRIBUTE_HIDDEN},
                                                      {"PLAIN.TXT", ATTRIBUTE_ARCHIVE}};
        const std::map<std::string, uint8_t> inner = {{".", ATTRIBUTE_DIRECTORY},
                                                      {"..", ATTRIBUTE_DIRECTORY},
                                                      {"SYSTEM.TXT", ATTRIBUTE_SYSTEM},
                                                      {"PLAIN.TXT", ATTRIBUTE_ARCHIVE}};
        // Back and forth between the two directories.
        for (int round = 0; round < 2; round++)
            if (find_all("D:\\SUB\\*.*", 0x1E) != outer ||
                find_all("D:\\SUB\\INNER\\*.*", 0x1E) != inner)
                return 2 + round;
        dos_layer_reset();
        return getcwd(after, sizeof after) && strcmp(before, after) == 0 ? 0 : 4;
    });
    if (result == CANNOT_FILTER)
        GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(result, 0);
}

TEST_F(FindTest, DotEntriesEverywhereButInADriveRoot)
{
    make_directory("d/SUB");
    make_directory("e");
    start_layer({{'D', "d"}, {'E', "d/SUB"}}, "d");
    EXPECT_EQ(names_of(find_all("D:\\*.*", 0x1E)), std::set<std::string>({"SUB"}));
    EXPECT_EQ(names_of(find_all("D:\\SUB\\*.*", 0x1E)), std::set<std::string>({".", ".."}));
    // The same folder as the root of E: has none.
    int16_t error = 0;
    EXPECT_TRUE(find_all("E:\\*.*", 0x1E, &error).empty());
    EXPECT_EQ(error, DOS_NO_MORE_FILES);
    EXPECT_TRUE(find_all("E:..\\*.*", 0x1E, &error).empty());
}

// Searched first as the root of E:, the folder has nothing under D:, while
// D:'s root, which E: does not hold, shows it.
TEST_F(FindTest, FolderOfTwoDrivesIsSearchedUnderTheFirstOnly)
{
    make_directory("d/SUB/DEEPER");
    start_layer({{'D', "d"}, {'E', "d/SUB"}}, "d");
    EXPECT_EQ(names_of(find_all("E:\\*.*", 0x1E)), std::set<std::string>({"DEEPER"}));
    EXPECT_EQ(names_of(find_all("D:\\*.*", 0x1E)), std::set<std::string>({"SUB"}));
    int16_t error = 0;
    EXPECT_TRUE(find_all("D:\\SUB\\*.*", 0x1E, &error).empty());
    EXPECT_EQ(error, DOS_NO_MORE_FILES);
}

// A directory searched again shows what changed since: at once for files
// the layer created, after a moment for changes made by anyone else.
TEST_F(FindTest, SearchAgainSeesChanges)
{
    make_directory("d/SUB");
    write_file("d/SUB/OLD.TXT", "");
    start_layer({{'D', "d"}}, "d");
    EXPECT_EQ(names_of(find_all("D:\\SUB\\*.TXT", 0)), std::set<std::string>({"OLD.TXT"}));
    int16_t handle = 0;
    ASSERT_EQ(dos_create("D:\\SUB\\NEW.TXT", 0, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(names_of(find_all("D:\\SUB\\*.TXT", 0)),
              std::set<std::string>({"OLD.TXT", "NEW.TXT"}));
    write_file("d/SUB/OTHER.TXT", "");
    usleep(60 * 1000);
    EXPECT_EQ(names_of(find_all("D:\\SUB\\*.TXT", 0)),
              std::set<std::string>({"OLD.TXT", "NEW.TXT", "OTHER.TXT"}));
    unlink(host("d/SUB/OLD.TXT").c_str());
    usleep(60 * 1000);
    EXPECT_EQ(names_of(find_all("D:\\SUB\\*.TXT", 0)),
              std::set<std::string>({"NEW.TXT", "OTHER.TXT"}));
}

TEST_F(FindTest, RecordCarriesTheHostEntry)
{
    make_directory("d");
    std::string long_name = "A Rather Long Host File Name.with-extension";
    write_file("d/" + long_name, std::string(12345, 'x'));
    struct timespec times[2] = {{0, UTIME_OMIT}, {0, 0}};
    // 15 March 1991 10:20:31 at UTC+3.
    times[1].tv_sec = 669032431 - 3 * 3600;
    ASSERT_EQ(utimensat(AT_FDCWD, host("d/" + long_name).c_str(), times, 0), 0);
    start_layer({{'D', "d"}}, "d");
    find_record record;
    dos_set_transfer_address(&record);
    ASSERT_EQ(dos_find_first("D:\\*.WITH-EXTENSION", 0), 0);
    EXPECT_EQ(std::string(record.name), long_name);
    EXPECT_EQ(record.size, 12345u);
    EXPECT_EQ(record.date, (11 << 9) | (3 << 5) | 15);
    EXPECT_EQ(record.time, (10 << 11) | (20 << 5) | 15);
    EXPECT_EQ(dos_find_next(), DOS_NO_MORE_FILES);
    EXPECT_EQ(dos_find_next(), DOS_NO_MORE_FILES);
}

// A search shows no link, to a file or a directory, dangling or not, nor
// finds one by its name; a path through a link still reads.
TEST_F(FindTest, LinksAreNotShown)
{
    make_directory("d/real/below");
    write_file("d/real/FILE.TXT", "12345");
    ASSERT_EQ(symlink(host("d/real").c_str(), host("d/loop").c_str()), 0);
    ASSERT_EQ(symlink("real/FILE.TXT", host("d/FILELINK.TXT").c_str()), 0);
    ASSERT_EQ(symlink(host("d/gone").c_str(), host("d/DANGLING").c_str()), 0);
    start_layer({{'D', "d"}}, "d");
    std::map<std::string, uint8_t> found = find_all("D:\\*.*", 0x1E);
    EXPECT_EQ(names_of(found), std::set<std::string>({"real"}));
    EXPECT_EQ(found["real"] & ATTRIBUTE_DIRECTORY, ATTRIBUTE_DIRECTORY);
    find_record record;
    dos_set_transfer_address(&record);
    for (const char* pattern : {"D:\\FILELINK.TXT", "D:\\LOOP", "D:\\DANGLING"})
        EXPECT_EQ(dos_find_first(pattern, 0x1E), DOS_NO_MORE_FILES) << pattern;
    EXPECT_EQ(names_of(find_all("D:\\LOOP\\*.TXT", 0)), std::set<std::string>({"FILE.TXT"}));
    file_status status;
    EXPECT_EQ(query_file_status("D:\\FILELINK.TXT", &status), 0);
}

TEST_F(FindTest, ErrorsAndEmptySearches)
{
    make_directory("d/SUB");
    write_file("d/SUB/FILE.TXT", "x");
    start_layer({{'D', "d"}}, "d");
    struct Case {
        const char* pattern;
        int16_t error;
    } cases[] = {
        {"D:\\SUB\\NOTHING.*", DOS_NO_MORE_FILES},
        {"D:\\MISSING\\*.*", DOS_PATH_NOT_FOUND},
        {"D:\\SUB\\FILE.TXT\\*.*", DOS_PATH_NOT_FOUND},
        {"Q:\\*.*", DOS_PATH_NOT_FOUND},
        {":\\*.*", DOS_PATH_NOT_FOUND},
    };
    find_record record;
    dos_set_transfer_address(&record);
    for (const Case& c : cases)
        EXPECT_EQ(dos_find_first(c.pattern, 0x1E), c.error) << c.pattern;
}

// A directory the user may not list, or not even enter, is searched as an
// empty one; the user is told once per directory on the error stream, and
// the rest of the drive is searched.
TEST_F(FindTest, UnreadableDirectoryIsSearchedAsEmpty)
{
    make_directory("d/LOCKED/INNER");
    make_directory("d/NOLIST");
    make_directory("d/OPEN");
    write_file("d/NOLIST/FILE.TXT", "x");
    write_file("d/OPEN/FILE.TXT", "x");
    chmod(host("").c_str(), 0755);
    chmod(host("d/LOCKED").c_str(), 0);
    chmod(host("d/NOLIST").c_str(), 0311);
    start_layer({{'D', "d"}}, "d");
    std::string errors = host("errors");
    int errors_fd = open(errors.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(errors_fd, 0);
    // As an unprivileged user, even when the tests run as root.
    static int child_errors;
    child_errors = errors_fd;
    int result = in_child([]() {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 100;
        dup2(child_errors, 2);
        const char* const empty[] = {"D:\\LOCKED\\*.*", "D:\\LOCKED\\*.*", "D:\\LOCKED\\INNER\\*.*",
                                     "D:\\NOLIST\\*.*", "D:\\NOLIST\\*.*"};
        find_record record;
        dos_set_transfer_address(&record);
        for (const char* pattern : empty)
            if (dos_find_first(pattern, 0x1E) != DOS_NO_MORE_FILES)
                return 1;
        if (dos_find_first("D:\\OPEN\\*.TXT", 0x1E) != 0 || strcmp(record.name, "FILE.TXT") != 0)
            return 2;
        return 0;
    });
    close(errors_fd);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(read_file("errors"), "update: cannot read " + host("d/LOCKED") +
                                       ": Permission denied\n" + "update: cannot read " +
                                       host("d/NOLIST") + ": Permission denied\n");
}

// The walk holds one search per directory level, thousands at once, and
// leaves some unfinished: each must go on where it stopped, without an open
// directory per search, also when more directories are searched at once
// than the layer keeps listings of.
TEST_F(FindTest, ThousandsOfSearchesInterleaved)
{
    enum { DIRECTORIES = 100, FILES = 7, SEARCHES = 2100, FEW_DESCRIPTORS = 100 };
    for (int directory = 0; directory < DIRECTORIES; directory++) {
        std::string folder = "d/D" + std::to_string(directory);
        make_directory(folder);
        for (int file = 0; file < FILES; file++)
            write_file(folder + "/F" + std::to_string(file), "");
    }
    start_layer({{'D', "d"}}, "d");
    int descriptors_before = open_descriptors();
    std::vector<find_record> records(SEARCHES);
    std::vector<std::set<std::string>> seen(SEARCHES);
    for (int index = 0; index < SEARCHES; index++) {
        dos_set_transfer_address(&records[index]);
        std::string pattern = "D:\\D" + std::to_string(index % DIRECTORIES) + "\\*";
        ASSERT_EQ(dos_find_first(pattern.c_str(), 0), 0);
        seen[index].insert(records[index].name);
    }
    EXPECT_LE(open_descriptors(), descriptors_before + FEW_DESCRIPTORS);
    for (int round = 1; round < FILES; round++) {
        for (int index = 0; index < SEARCHES; index++) {
            dos_set_transfer_address(&records[index]);
            ASSERT_EQ(dos_find_next(), 0) << index;
            seen[index].insert(records[index].name);
        }
    }
    for (int index = 0; index < SEARCHES; index++) {
        dos_set_transfer_address(&records[index]);
        EXPECT_EQ(dos_find_next(), DOS_NO_MORE_FILES);
        EXPECT_EQ(seen[index].size(), (size_t)FILES);
    }
    EXPECT_LE(open_descriptors(), descriptors_before + FEW_DESCRIPTORS);

    // A record used again for a new search forgets the old one.
    dos_set_transfer_address(&records[0]);
    ASSERT_EQ(dos_find_first("D:\\D0\\*", 0), 0);
    ASSERT_EQ(dos_find_first("D:\\D1\\F3", 0), 0);
    EXPECT_STREQ(records[0].name, "F3");
    EXPECT_EQ(dos_find_next(), DOS_NO_MORE_FILES);
}

TEST_F(FindTest, FileStatusQuery)
{
    make_directory("d/SUB");
    write_file("d/SUB/EDIT.COM", "12345678");
    start_layer({{'D', "d"}}, "d/SUB");
    struct Case {
        const char* path;
        int16_t result;
        uint8_t is_directory;
        uint32_t size;
    } cases[] = {
        {"D:\\SUB\\EDIT.COM", 0, 0, 8},
        {"d:edit.com", 0, 0, 8},
        {"D:\\SUB", 0, 1, 0},
        {"D:\\", 0, 1, 0},
        {"D:.", 0, 1, 0},
        {"D:", -1, 0, 0}, // a bare drive name has no entry
        {"D:\\SUB\\*.COM", -1, 0, 0},
        {"D:\\SUB\\EDIT.CO?", -1, 0, 0},
        {"D:\\SUB\\MISSING", -1, 0, 0},
        {"", -1, 0, 0},
    };
    for (const Case& c : cases) {
        file_status status = {0xDEAD, 7};
        EXPECT_EQ(query_file_status(c.path, &status), c.result) << c.path;
        if (c.result == 0) {
            EXPECT_EQ(status.is_directory, c.is_directory) << c.path;
            EXPECT_EQ(status.size, c.size) << c.path;
        }
    }
    // It leaves the transfer address on a record of its own.
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_transfer_address(&record);
    file_status status;
    ASSERT_EQ(query_file_status("D:\\SUB\\EDIT.COM", &status), 0);
    EXPECT_EQ(dos_find_next(), DOS_NO_MORE_FILES);
    EXPECT_EQ(record.name[0], 0);
}

// What a drive shows: one host name of those equal but for case (upper case
// first, else the first in byte order), no names DOS cannot express, no
// FIFO, socket or link; and every service acts on the name shown.
TEST_F(FindTest, OnlyFilesAndDirectoriesOneNameEach)
{
    make_directory("outside");
    make_directory("d");
    write_file("outside/SECRET.TXT", "outside");
    write_file("d/EDIT.COM", "upper");
    write_file("d/Edit.com", "mixed");
    write_file("d/edit.com", "lower");
    write_file("d/Read.me", "mixed first");
    write_file("d/read.me", "lower second");
    write_file("d/A*B", "star");
    write_file("d/CTL\x01.TXT", "control");
    write_file("d/BACK\\SL.TXT", "backslash");
    ASSERT_EQ(mkfifo(host("d/PIPE.TXT").c_str(), 0644), 0);
    ASSERT_EQ(symlink("../outside/SECRET.TXT", host("d/OUT.TXT").c_str()), 0);
    ASSERT_EQ(symlink(host("outside").c_str(), host("d/OUTDIR").c_str()), 0);
    ASSERT_EQ(symlink("EDIT.COM", host("d/IN.TXT").c_str()), 0);
    start_layer({{'D', "d"}}, "d");
    EXPECT_EQ(names_of(find_all("D:\\*.*", 0x1E)), std::set<std::string>({"EDIT.COM", "Read.me"}));

    struct Case {
        const char* path;
        const char* expected; // what a read through the layer gives
    } cases[] = {
        {"D:\\edit.com", "upper"},
        {"D:\\Edit.Com", "upper"},
        {"D:\\READ.ME", "mixed first"},
        {"D:\\read.me", "mixed first"},
        {"D:\\IN.TXT", "upper"},
        {"D:\\OUT.TXT", "error 2"},
        {"D:\\OUTDIR\\SECRET.TXT", "error 3"},
        {"D:\\PIPE.TXT", "error 2"},
        {"D:\\..\\outside\\SECRET.TXT", "error 3"},
    };
    for (const Case& c : cases) {
        int16_t handle = 0;
        int16_t error = dos_open(c.path, OPEN_FOR_READING, &handle);
        std::string got = "error " + std::to_string(error);
        if (error == 0) {
            char buffer[32];
            uint16_t moved = 0;
            dos_read(handle, buffer, sizeof buffer, &moved);
            dos_close(handle);
            got.assign(buffer, moved);
        }
        EXPECT_EQ(got, c.expected) << c.path;
    }
    // Nothing is made over a FIFO, or through a link out of the drive.
    int16_t handle = 0;
    EXPECT_EQ(dos_create("D:\\PIPE.TXT", 0, &handle), DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_create("D:\\OUT.TXT", 0, &handle), DOS_ACCESS_DENIED);
    EXPECT_EQ(read_file("outside/SECRET.TXT"), "outside");
    file_status status;
    EXPECT_NE(query_file_status("D:\\OUT.TXT", &status), 0);
    EXPECT_NE(query_file_status("D:\\PIPE.TXT", &status), 0);
    EXPECT_EQ(dos_same_file("D:\\edit.com", "D:\\IN.TXT"), 1);
}

// With no descriptor left, a search of a directory not yet entered fails
// with "Too many open files" (4), not "Path not found".
TEST_F(FindTest, NoDescriptorLeftIsTooManyOpenFiles)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open descriptors (a pipe to probe memory)
    // and report false faults when none is left.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    make_directory("d/A/B");
    start_layer({{'D', "d"}}, "d");
    int result = in_child([]() {
        find_record record = {};
        dos_set_transfer_address(&record);
        std::vector<int> taken;
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
            taken.push_back(fd);
        int error = dos_find_first("D:\\A\\B\\*.*", 0x16);
        for (int fd : taken)
            close(fd);
        return error;
    });
    EXPECT_EQ(result, DOS_TOO_MANY_OPEN_FILES);
}
