// Searches over the directory listings the layer keeps: what they return
// must be what each entry's own query says at that moment, through the
// layer's own changes, others' changes made a moment before, a fork and
// listings dropped and read again.
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "layer_fixture.h"

namespace {

// What a search says of an entry.
struct seen_entry {
    uint8_t attribute;
    uint32_t size;
    uint16_t date;
    uint16_t time;

    bool operator==(const seen_entry& other) const
    {
        return attribute == other.attribute && size == other.size && date == other.date &&
               time == other.time;
    }
};

std::ostream& operator<<(std::ostream& out, const seen_entry& entry)
{
    return out << "attribute " << (int)entry.attribute << " size " << entry.size << " date "
               << entry.date << " time " << entry.time;
}

// Walks as update does: a search for a name that is nowhere, then every
// entry, going into each subdirectory on the way. Dot entries left out.
void walk(const std::string& directory, std::map<std::string, seen_entry>* seen)
{
    find_record record;
    memset(&record, 0, sizeof record);
    dos_set_transfer_address(&record);
    EXPECT_EQ(dos_find_first((directory + "\\NOWHERE.XYZ").c_str(), 0x1E), DOS_NO_MORE_FILES);
    for (int16_t error = dos_find_first((directory + "\\*.*").c_str(), 0x1E); error == 0;
         error = dos_find_next()) {
        std::string name = record.name;
        if (name == "." || name == "..")
            continue;
        (*seen)[directory + "\\" + name] =
            seen_entry{record.attribute, record.size, record.date, record.time};
        if (record.attribute & ATTRIBUTE_DIRECTORY) {
            walk(directory + "\\" + name, seen);
            dos_set_transfer_address(&record);
        }
    }
}

// The same entry as the layer's single queries and the host show it.
seen_entry queried(const std::string& dos_path, const std::string& host_path)
{
    uint16_t attribute = 0;
    EXPECT_EQ(dos_get_attributes(dos_path.c_str(), &attribute), 0) << dos_path;
    struct stat status;
    EXPECT_EQ(stat(host_path.c_str(), &status), 0) << host_path;
    file_stamp stamp = stamp_from_time(status.st_mtim);
    uint32_t size = S_ISREG(status.st_mode) ? (uint32_t)status.st_size : 0;
    return seen_entry{(uint8_t)attribute, size, stamp.date, stamp.time};
}

class ExactnessTest : public LayerTest {
protected:
    enum { TOPS = 3, MIDDLES = 4, FILES = 15 };

    // TOPS x MIDDLES directories with FILES files each, of varied sizes,
    // times and attributes; their DOS paths and host paths.
    void make_tree(void)
    {
        for (int top = 0; top < TOPS; top++) {
            for (int middle = 0; middle < MIDDLES; middle++) {
                std::string folder = "d/T" + std::to_string(top) + "/M" + std::to_string(middle);
                make_directory(folder);
                for (int file = 0; file < FILES; file++) {
                    std::string name = "F" + std::to_string(file) + ".DAT";
                    std::string path = folder + "/" + name;
                    write_file(path, std::string((size_t)(file * 37 + top), 'x'));
                    struct timespec times[2] = {{0, UTIME_OMIT},
                                                {600000000 + file * 86400 + middle * 7, 0}};
                    utimensat(AT_FDCWD, host(path).c_str(), times, 0);
                    if (file % 4 == 1)
                        chmod(host(path).c_str(), 0444);
                    if (file % 5 == 2)
                        setxattr(host(path).c_str(), DOS_ATTRIBUTE_XATTR, "0x6", 3, 0);
                    files_[dos_path(folder + "/" + name)] = host(path);
                }
                files_[dos_path(folder)] = host(folder);
            }
            files_[dos_path("d/T" + std::to_string(top))] = host("d/T" + std::to_string(top));
        }
    }

    static std::string dos_path(std::string relative)
    {
        std::string path = "D:" + relative.substr(1);
        for (char& c : path)
            if (c == '/')
                c = '\\';
        return path;
    }

    void expect_walk_agrees(void)
    {
        std::map<std::string, seen_entry> seen;
        walk("D:", &seen);
        ASSERT_EQ(seen.size(), files_.size());
        for (const auto& file : files_)
            EXPECT_EQ(seen[file.first], queried(file.first, file.second)) << file.first;
    }

    // D:\SUB with COUNT empty files, and a search in it that has returned
    // its first entry.
    enum { COUNT = 40 };
    void start_search_read_ahead(find_record* record)
    {
        make_directory("d/SUB");
        for (int file = 0; file < COUNT; file++)
            write_file("d/SUB/F" + std::to_string(file), "");
        start_layer({{'D', "d"}}, "d");
        dos_set_transfer_address(record);
        ASSERT_EQ(dos_find_first("D:\\SUB\\F*", 0), 0);
    }

    std::map<std::string, std::string> files_; // DOS path -> host path
};

} // namespace

// Walks again and again, over kept listings and listings read anew: every
// entry as its own query shows it.
TEST_F(ExactnessTest, WalksAgreeWithSingleQueries)
{
    make_tree();
    start_layer({{'D', "d"}}, "d");
    for (int round = 0; round < 3; round++)
        expect_walk_agrees();
    // Listings dropped in between, as when descriptors run out.
    release_search_descriptors();
    expect_walk_agrees();
}

// Entries changed by the layer during a search show their new facts.
TEST_F(ExactnessTest, SearchSeesTheLayersOwnChangesAtOnce)
{
    find_record record;
    ASSERT_NO_FATAL_FAILURE(start_search_read_ahead(&record));
    for (int file = 0; file < COUNT; file++) {
        std::string path = "D:\\SUB\\F" + std::to_string(file);
        int16_t handle = 0;
        uint16_t moved = 0;
        ASSERT_EQ(dos_open(path.c_str(), OPEN_FOR_WRITING, &handle), 0);
        ASSERT_EQ(dos_write(handle, "12345", 5, &moved), 0);
        ASSERT_EQ(dos_close(handle), 0);
        ASSERT_EQ(dos_set_attributes(path.c_str(), ATTRIBUTE_READ_ONLY), 0);
    }
    uint16_t changed = 0;
    ASSERT_EQ(dos_get_attributes("D:\\SUB\\F0", &changed), 0);
    ASSERT_TRUE(changed & ATTRIBUTE_READ_ONLY);
    dos_set_transfer_address(&record);
    int returned = 0;
    while (dos_find_next() == 0) {
        returned++;
        EXPECT_EQ(record.size, 5u) << record.name;
        EXPECT_EQ(record.attribute, changed) << record.name;
    }
    EXPECT_EQ(returned, COUNT - 1);
}

// Changes by others show at once, with no pause in between.
TEST_F(ExactnessTest, SearchSeesOthersChangesAtOnce)
{
    find_record record;
    ASSERT_NO_FATAL_FAILURE(start_search_read_ahead(&record));
    for (int file = 0; file < COUNT; file++) {
        write_file("d/SUB/F" + std::to_string(file), "abc");
        chmod(host("d/SUB/F" + std::to_string(file)).c_str(), 0444);
    }
    int returned = 0;
    while (dos_find_next() == 0) {
        returned++;
        EXPECT_EQ(record.size, 3u) << record.name;
        EXPECT_EQ(record.attribute, ATTRIBUTE_ARCHIVE | ATTRIBUTE_READ_ONLY) << record.name;
    }
    EXPECT_EQ(returned, COUNT - 1);
}

// A forked child walks on its own, and its searches take nothing from
// its parent's.
TEST_F(ExactnessTest, ForkedChildWalks)
{
    make_tree();
    start_layer({{'D', "d"}}, "d");
    std::map<std::string, seen_entry> seen;
    walk("D:", &seen);
    static size_t expected;
    expected = seen.size();
    find_record record;
    dos_set_transfer_address(&record);
    ASSERT_EQ(dos_find_first("D:\\T0\\M0\\*.*", 0x1E), 0); // a listing kept
    int result = in_child([]() {
        std::map<std::string, seen_entry> in_child_seen;
        walk("D:", &in_child_seen);
        dos_layer_reset();
        walk("D:", &in_child_seen);
        return in_child_seen.size() == expected ? 0 : 1;
    });
    EXPECT_EQ(result, 0);
}

// Names of D:\SUB found by a search for every entry.
std::set<std::string> listed_names(const char* pattern)
{
    std::set<std::string> names;
    find_record record;
    dos_set_transfer_address(&record);
    for (int16_t error = dos_find_first(pattern, 0x1E); error == 0; error = dos_find_next())
        names.insert(record.name);
    return names;
}

// Entries made, renamed and removed by another program between two
// searches, with no pause at all: the second search sees each change, and
// a path whose directory was renamed away leads where the name leads now.
TEST_F(ExactnessTest, EveryFindFirstSeesTheDirectoryAsItIsNow)
{
    make_directory("d/SUB/INNER");
    write_file("d/SUB/KEEP.TXT", "k");
    write_file("d/SUB/GONE.TXT", "g");
    write_file("d/SUB/OLD.TXT", "o");
    write_file("d/SUB/INNER/A.TXT", "a");
    start_layer({{'D', "d"}}, "d");
    EXPECT_EQ(listed_names("D:\\SUB\\*.*"),
              std::set<std::string>({".", "..", "INNER", "KEEP.TXT", "GONE.TXT", "OLD.TXT"}));
    EXPECT_EQ(listed_names("D:\\SUB\\INNER\\*.*"), std::set<std::string>({".", "..", "A.TXT"}));
    ASSERT_EQ(unlink(host("d/SUB/GONE.TXT").c_str()), 0);
    ASSERT_EQ(rename(host("d/SUB/OLD.TXT").c_str(), host("d/SUB/NEW.TXT").c_str()), 0);
    write_file("d/SUB/MADE.TXT", "m");
    ASSERT_EQ(rename(host("d/SUB/INNER").c_str(), host("d/SUB/OUTER").c_str()), 0);
    make_directory("d/SUB/INNER");
    write_file("d/SUB/INNER/B.TXT", "b");
    EXPECT_EQ(
        listed_names("D:\\SUB\\*.*"),
        std::set<std::string>({".", "..", "INNER", "OUTER", "KEEP.TXT", "NEW.TXT", "MADE.TXT"}));
    EXPECT_EQ(listed_names("D:\\SUB\\INNER\\*.*"), std::set<std::string>({".", "..", "B.TXT"}));
    // A change inside a directory some levels down, and a file that
    // becomes a directory.
    ASSERT_EQ(unlink(host("d/SUB/KEEP.TXT").c_str()), 0);
    make_directory("d/SUB/KEEP.TXT");
    write_file("d/SUB/INNER/C.TXT", "c");
    EXPECT_EQ(listed_names("D:\\SUB\\INNER\\*.TXT"), std::set<std::string>({"B.TXT", "C.TXT"}));
    find_record record;
    dos_set_transfer_address(&record);
    ASSERT_EQ(dos_find_first("D:\\SUB\\KEEP.TXT", 0x10), 0);
    EXPECT_EQ(record.attribute & ATTRIBUTE_DIRECTORY, ATTRIBUTE_DIRECTORY);
}

// "." carries the directory's time as it is at each Find First, whether
// another program set that time or made an entry, with no pause between.
TEST_F(ExactnessTest, DotEntryCarriesTheDirectorysTimeAsItIsNow)
{
    make_directory("d/SUB");
    start_layer({{'D', "d"}}, "d");
    auto dot_stamp = [](uint16_t* date, uint16_t* time) {
        find_record record;
        dos_set_transfer_address(&record);
        ASSERT_EQ(dos_find_first("D:\\SUB\\*.*", ATTRIBUTE_DIRECTORY), 0);
        ASSERT_STREQ(record.name, ".");
        *date = record.date;
        *time = record.time;
    };
    std::function<void(void)> changes[] = {
        [this] {
            struct timespec times[2] = {{0, UTIME_OMIT}, {600000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, host("d/SUB").c_str(), times, 0), 0);
        },
        [this] { write_file("d/SUB/NEW.TXT", "n"); },
        [this] {
            struct timespec times[2] = {{0, UTIME_OMIT}, {700000000, 0}};
            ASSERT_EQ(utimensat(AT_FDCWD, host("d/SUB").c_str(), times, 0), 0);
        },
    };
    for (auto& change : changes) {
        uint16_t date = 0, time = 0;
        ASSERT_NO_FATAL_FAILURE(dot_stamp(&date, &time)); // the time is known now
        change();
        struct stat status;
        ASSERT_EQ(stat(host("d/SUB").c_str(), &status), 0);
        file_stamp now = stamp_from_time(status.st_mtim);
        ASSERT_NO_FATAL_FAILURE(dot_stamp(&date, &time));
        EXPECT_EQ(date, now.date);
        EXPECT_EQ(time, now.time);
    }
}
