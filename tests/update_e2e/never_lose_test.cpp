// update never loses a byte of a user's file. Each row builds a tree, runs
// update on it and lists every file the tree holds afterwards, with its
// contents and time: no step of an update writes into the file it copies
// from or into the run's new file, under any name.
#include <errno.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "fixture.h"

namespace {

const host_time OLD_TIME = {"1991-03-15 10:20:30"};
const host_time NEW_TIME = {"2024-12-31 23:59:58", 123456789};
// Packs to the probe's marker stamp (date word 0, 00:01:02); TZ is UTC.
const host_time MARKER_TIME = {"1979-12-31 00:01:02"};
const std::map<char, std::string> C_AND_D = {{'C', "c"}, {'D', "d"}};

// One file or symbolic link in the tree afterwards, below its root.
struct file_afterwards {
    std::string path;
    std::string data;    // read through a link
    host_time time;      // to the nanosecond; not checked for a link
    std::string link_to; // a symbolic link's target text, or empty for a file
};

// What a row's setup mounted; undone, last first, right after the run.
struct mounts {
    std::vector<std::string> paths;
    void undo()
    {
        for (; !paths.empty(); paths.pop_back())
            EXPECT_EQ(umount(paths.back().c_str()), 0) << paths.back() << ": " << strerror(errno);
    }
    ~mounts() { undo(); }
};

struct never_lose_row {
    const char* name;
    // Builds the tree; returns why the row cannot run here, or "".
    std::function<std::string(fixture_tree&, mounts&)> setup;
    run_options options;
    std::string output;
    std::vector<file_afterwards> files; // every file and link in the tree
};

// Every file and symbolic link below root, as paths below it.
std::set<std::string> listing;
std::string listing_root;
int list_entry(const char* path, const struct stat*, int type, struct FTW*)
{
    if (type == FTW_F || type == FTW_SL || type == FTW_SLN)
        listing.insert(std::string(path).substr(listing_root.size() + 1));
    return 0;
}

std::set<std::string> files_below(const std::string& root)
{
    listing.clear();
    listing_root = root;
    nftw(root.c_str(), list_entry, 16, FTW_PHYS);
    return listing;
}

std::string link_target(const std::string& path)
{
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    return length < 0 ? "<no link>" : std::string(target, static_cast<size_t>(length));
}

void expect_files(const fixture_tree& tree, const std::vector<file_afterwards>& files)
{
    std::set<std::string> expected;
    for (const file_afterwards& file : files) {
        expected.insert(file.path);
        std::string path = tree.host(file.path);
        SCOPED_TRACE(file.path);
        EXPECT_EQ(read_file(path), file.data);
        if (!file.link_to.empty()) {
            EXPECT_EQ(link_target(path), file.link_to);
            continue;
        }
        struct stat status = status_of(path);
        struct timespec time = time_of(file.time);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mtim.tv_sec, time.tv_sec);
        EXPECT_EQ(status.st_mtim.tv_nsec, time.tv_nsec);
    }
    EXPECT_EQ(files_below(tree.root()), expected);
}

// The backup name D:\X\EDIT.old is another name for the new file.
std::string backup_links_to_new_file(fixture_tree& tree, bool symbolic)
{
    tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
    tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
    std::string backup = tree.host("d/X/EDIT.old");
    int made = symbolic ? symlink("../../c/new/EDIT.COM", backup.c_str())
                        : link(tree.host("c/new/EDIT.COM").c_str(), backup.c_str());
    return made == 0 ? "" : std::string("link not made: ") + strerror(errno);
}

// Drive D: is the lower directory of an overlay mount and the working
// drive C: its merged view: one file whose two names the host identity
// tells apart (each name has its own device number).
std::string overlay_of_drive_d(fixture_tree& tree, mounts& mounted)
{
    tree.add({"lower/new/EDIT.COM", "the new file", MARKER_TIME});
    for (const char* directory : {"upper", "work", "merged"})
        tree.add_directory(directory);
    std::string options = "lowerdir=" + tree.host("lower") + ",upperdir=" + tree.host("upper") +
                          ",workdir=" + tree.host("work");
    if (mount("overlay", tree.host("merged").c_str(), "overlay", 0, options.c_str()) != 0)
        return std::string("the kernel refused an overlay mount: ") + strerror(errno);
    mounted.paths.push_back(tree.host("merged"));
    return "";
}

TEST(UpdateNeverLoses, AnyFileUnderAnyName)
{
    const std::string refused_backup = "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\n";
    const never_lose_row rows[] = {
        // The answer to a question about overwriting the backup would be y;
        // the backup's copy is refused before it is asked.
        // Drive D: holds the whole tree, so that the link stays on it (a
        // link out of the drive is a dangling link); the marker picks X.
        {"backup is a symbolic link to the new file",
         [](fixture_tree& tree, mounts&) {
             tree.add({"d/X/MARK.ER", "", OLD_TIME});
             return backup_links_to_new_file(tree, true);
         },
         {{"d:", "edit.com", "mark.er"}, {{'C', "c"}, {'D', ""}}, "c/new", "yy"},
         "Update?  D:\\d\\X\\EDIT.COM 3-15-91  y/n: y\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/MARK.ER", "", OLD_TIME, ""},
          {"d/X/EDIT.old", "the new file", {}, "../../c/new/EDIT.COM"}}},
        {"backup is a hard link to the new file",
         [](fixture_tree& tree, mounts&) { return backup_links_to_new_file(tree, false); },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         refused_backup,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/EDIT.old", "the new file", NEW_TIME, ""}}},
        // The file carries the first marker already; identity sees two files.
        {"found copy is the new file through an overlay, carrying the marker stamp",
         overlay_of_drive_d,
         {{"d:", "edit.com"}, {{'C', "merged"}, {'D', "lower"}}, "merged/new", "y"},
         "Update?  D:\\new\\EDIT.COM 0-0-80  y/n: yCannot copy file C:EDIT.COM to itself.\n\n",
         {{"lower/new/EDIT.COM", "the new file", MARKER_TIME, ""},
          {"lower/new/EDIT.old", "the new file", MARKER_TIME, ""}}},
    };
    std::string skipped;
    for (const never_lose_row& row : rows) {
        SCOPED_TRACE(row.name);
        fixture_tree tree;
        mounts mounted;
        std::string cannot_run = row.setup(tree, mounted);
        if (!cannot_run.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + row.name + ": " + cannot_run;
            continue;
        }
        run_result result = tree.run(row.options);
        mounted.undo();
        EXPECT_EQ(result.output, row.output);
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exit_code, 0);
        expect_files(tree, row.files);
    }
    if (!skipped.empty())
        GTEST_SKIP() << "rows not run here: " << skipped;
}

} // namespace
