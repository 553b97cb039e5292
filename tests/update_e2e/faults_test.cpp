// Faults with real causes: a full disk, entries the user may not read,
// symbolic-link loops, a very deep tree and paths longer than the buffers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "fixture.h"

namespace {

const host_time OLD_TIME = {"1991-03-15 10:20:30"};
const host_time NEW_TIME = {"2024-12-31 23:59:58"};
const std::map<char, std::string> C_AND_D = {{'C', "c"}, {'D', "d"}};

// Unmounted when the test leaves, before its tree is removed.
struct mount_point {
    std::string path;
    ~mount_point()
    {
        if (!path.empty())
            umount(path.c_str());
    }
};

// The update runs out of room: the found copy is left empty, the backup
// made before it stays whole, and the message names the copy.
TEST(UpdateFaults, FullDiskLeavesTheBackupWhole)
{
    const std::string old_data(3000, 'o');
    const std::string new_data(300000, 'n');
    for (bool small_file_system : {true, false}) {
        SCOPED_TRACE(small_file_system ? "small tmpfs" : "file size limit");
        fixture_tree tree;
        tree.add({"c/new/EDIT.COM", new_data, NEW_TIME});
        tree.add_directory("d");
        long size_limit = 0;
        mount_point small_disk;
        if (small_file_system) {
            if (mount("tmpfs", tree.host("d").c_str(), "tmpfs", 0, "size=64k,mode=0755") != 0) {
                ADD_FAILURE() << "tmpfs not mounted (" << errno
                              << "); only the size limit is tested";
                continue;
            }
            small_disk.path = tree.host("d");
        } else {
            size_limit = 65536;
        }
        tree.add({"d/EDIT.COM", old_data, OLD_TIME});
        run_options options = {{"d:", "edit.com"}, C_AND_D, "c/new", "y"};
        options.file_size_limit = size_limit;
        run_result result = tree.run(options);
        EXPECT_EQ(result.output, "Update?  D:\\EDIT.COM 3-15-91  y/n: y\nD:\\EDIT.COM\n"
                                 "Insufficient space to write file D:\\EDIT.COM\n\n");
        expect_file(tree, {"d/EDIT.old", old_data, OLD_TIME});
        EXPECT_EQ(read_file(tree.host("d/EDIT.COM")), "");
    }
}

// Run as an unprivileged user: a file it may not read is not backed up
// (and so not updated); a directory it may not read is searched as an empty
// one, and the user is told on the error stream.
TEST(UpdateFaults, EntriesTheUserMayNotRead)
{
    {
        SCOPED_TRACE("unreadable file");
        fixture_tree tree;
        tree.add({"c/new/EDIT.COM", "new", NEW_TIME});
        tree.add({"d/EDIT.COM", "secret", OLD_TIME, 0600});
        run_options options = {{"d:", "edit.com"}, C_AND_D, "c/new", "y"};
        options.unprivileged = true;
        run_result result = tree.run(options);
        EXPECT_EQ(result.output,
                  "Update?  D:\\EDIT.COM 3-15-91  y/n: yCould not access file D:\\EDIT.COM\n\n");
        EXPECT_EQ(result.errors, "Access denied\n");
        expect_file(tree, {"d/EDIT.COM", "secret", OLD_TIME, 0600});
        EXPECT_EQ(status_of(tree.host("d/EDIT.old")).st_mode, 0u);
    }
    {
        SCOPED_TRACE("unreadable directory");
        fixture_tree tree;
        tree.add({"c/new/EDIT.COM", "new", NEW_TIME});
        tree.add({"d/A/LOCKED/EDIT.COM", "hidden away", OLD_TIME});
        tree.add({"d/B/EDIT.COM", "old", OLD_TIME});
        tree.add_directory("d/A/LOCKED", 0700);
        run_options options = {{"d:", "edit.com"}, C_AND_D, "c/new", "n"};
        options.unprivileged = true;
        run_result result = tree.run(options);
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_EQ(result.output, "Update?  D:\\B\\EDIT.COM 3-15-91  y/n: n\nFile not copied.\n\n");
        EXPECT_EQ(result.errors,
                  "update: cannot read " + tree.host("d/A/LOCKED") + ": Permission denied\n");
        expect_file(tree, {"d/A/LOCKED/EDIT.COM", "hidden away", OLD_TIME});
    }
}

// Symbolic links to directories are never walked: a loop ends, and a link
// to itself is only an entry that cannot be read.
TEST(UpdateFaults, SymbolicLinkLoopsAreNotWalked)
{
    fixture_tree tree;
    tree.add({"c/new/EDIT.COM", "new", NEW_TIME});
    tree.add({"d/A/EDIT.COM", "old", OLD_TIME});
    ASSERT_EQ(symlink("..", tree.host("d/A/UP").c_str()), 0);
    ASSERT_EQ(symlink(tree.host("d/A").c_str(), tree.host("d/A/AGAIN").c_str()), 0);
    ASSERT_EQ(symlink("SELF", tree.host("d/SELF").c_str()), 0);
    run_result result = tree.run({{"d:", "edit.com"}, C_AND_D, "c/new", "n"});
    EXPECT_EQ(result.output, "Update?  D:\\A\\EDIT.COM 3-15-91  y/n: n\nFile not copied.\n\n");
    EXPECT_EQ(result.exit_code, 0);
}

// Builds depth directories named "a", each in the last, and returns the
// deepest one's descriptor.
int make_deep_tree(const std::string& top, int depth)
{
    int directory = open(top.c_str(), O_RDONLY | O_DIRECTORY);
    for (int level = 0; level < depth; ++level) {
        mkdirat(directory, "a", 0755);
        int next = openat(directory, "a", O_RDONLY | O_DIRECTORY);
        close(directory);
        directory = next;
    }
    return directory;
}

std::string deep_dos_path(int depth)
{
    std::string path = "D:";
    for (int level = 0; level < depth; ++level)
        path += "\\a";
    return path;
}

// 2,000 levels, each holding three path buffers of the host's size: the walk
// reaches the bottom without running out of stack.
TEST(UpdateFaults, WalksATreeTwoThousandLevelsDeep)
{
    const int depth = 2000;
    fixture_tree tree;
    tree.add({"c/new/EDIT.COM", "new", NEW_TIME});
    tree.add_directory("d");
    int bottom = make_deep_tree(tree.host("d"), depth);
    int file = openat(bottom, "EDIT.COM", O_WRONLY | O_CREAT, 0644);
    struct timespec times[2] = {time_of(OLD_TIME), time_of(OLD_TIME)};
    futimens(file, times);
    close(file);
    close(bottom);
    run_result result = tree.run({{"d:", "edit.com"}, C_AND_D, "c/new", "n"});
    EXPECT_EQ(result.output, "Update?  " + deep_dos_path(depth) +
                                 "\\EDIT.COM 3-15-91  y/n: n\nFile not copied.\n\n");
    EXPECT_EQ(result.exit_code, 0);
}

// A file name too long for the path buffers: each path that would not fit
// is named and skipped, and the walk goes on to the next directory.
TEST(UpdateFaults, PathsLongerThanTheBuffersAreSkipped)
{
    const std::string long_name(5000, 'X');
    struct long_case {
        const char* what;
        std::vector<std::string> arguments;
    } cases[] = {
        {"search pattern", {"d:", long_name}},
        {"destination beside a marker", {"d:", long_name, "marker.dat"}},
    };
    for (const long_case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_tree tree;
        tree.add({"d/MARKER.DAT", "", OLD_TIME});
        tree.add({"d/SUB/MARKER.DAT", "", OLD_TIME});
        tree.add_directory("c/new");
        run_result result = tree.run({c.arguments, C_AND_D});
        EXPECT_EQ(result.output, "Path too long, skipped: D:\\" + long_name +
                                     "\n"
                                     "Path too long, skipped: D:\\SUB\\" +
                                     long_name + "\n");
        EXPECT_EQ(result.exit_code, 0);
    }
}

} // namespace
