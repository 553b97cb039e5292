/*
 * Checks the state of a fixture tree after a run and drives table-driven rows through that check.
 * expect_files compares each expected file's bytes, link target or special type, modification
 * time, mode and owner, then demands that the files below the root are exactly the listed ones.
 * run_rows gives each row a fresh tree and mount list, runs its setup, optional question hook and
 * the program, unmounts, then compares output, errors, exit code and files. mount_at and
 * mount_overlay create their directories, mount, and record the mount point so mounts::undo can
 * remove it.
 */
#include "afterwards.h"

#include <errno.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

// Marker values for link_to: the path must be a FIFO or a character device, and its bytes are not
// read.
const char FIFO[] = "|fifo|";
const char DEVICE[] = "|device|";

void mounts::undo()
{
    // Popping from the back unmounts in reverse order, so a mount made inside an earlier one is
    // removed first.
    for (; !paths.empty(); paths.pop_back())
        EXPECT_EQ(umount(paths.back().c_str()), 0) << paths.back() << ": " << strerror(errno);
}

namespace {

// Every file and symbolic link below root, as paths below it.
std::set<std::string> listing;
// nftw passes no user data to its callback, so the root reaches list_entry through these globals.
std::string listing_root;
int list_entry(const char* path, const struct stat*, int type, struct FTW*)
{
    // Directories are left out; FTW_SLN keeps dangling links in the listing.
    if (type == FTW_F || type == FTW_SL || type == FTW_SLN)
        listing.insert(std::string(path).substr(listing_root.size() + 1));
    return 0;
}

std::set<std::string> files_below(const std::string& root)
{
    listing.clear();
    listing_root = root;
    // FTW_PHYS reports links as links rather than following them; 16 caps the descriptors nftw
    // holds open.
    nftw(root.c_str(), list_entry, 16, FTW_PHYS);
    return listing;
}

std::string link_target(const std::string& path)
{
    char target[4096];
    ssize_t length = readlink(path.c_str(), target, sizeof target);
    // readlink does not terminate the text, so length bounds it; a failure yields a marker that
    // shows up as a mismatch.
    return length < 0 ? "<no link>" : std::string(target, static_cast<size_t>(length));
}

std::string with_root(std::string text, const std::string& root)
{
    for (size_t at; (at = text.find("{root}")) != std::string::npos;)
        text.replace(at, 6, root);
    return text;
}

} // namespace

void expect_files(const fixture_tree& tree, const std::vector<file_afterwards>& files)
{
    std::set<std::string> expected;
    for (const file_afterwards& file : files) {
        expected.insert(file.path);
        std::string path = tree.host(file.path);
        SCOPED_TRACE(file.path);
        struct stat status = status_of(path);
        if (file.link_to == FIFO || file.link_to == DEVICE) {
            EXPECT_TRUE(file.link_to == FIFO ? S_ISFIFO(status.st_mode) : S_ISCHR(status.st_mode));
            continue;
        }
        EXPECT_EQ(read_file(path), file.data);
        if (!file.link_to.empty()) {
            EXPECT_EQ(link_target(path), file.link_to);
            continue;
        }
        EXPECT_TRUE(S_ISREG(status.st_mode));
        // A zero utc, zero mode and negative owner or group each mean that property is not
        // checked.
        if (file.time.utc) {
            struct timespec time = time_of(file.time);
            EXPECT_EQ(status.st_mtim.tv_sec, time.tv_sec);
            EXPECT_EQ(status.st_mtim.tv_nsec, time.tv_nsec);
        }
        if (file.mode) {
            EXPECT_EQ(status.st_mode & 07777, file.mode);
        }
        if (file.owner >= 0) {
            EXPECT_EQ(static_cast<int>(status.st_uid), file.owner);
        }
        if (file.group >= 0) {
            EXPECT_EQ(static_cast<int>(status.st_gid), file.group);
        }
    }
    // Set equality also fails on extra files left in the tree, not only on missing ones.
    EXPECT_EQ(files_below(tree.root()), expected);
}

void run_rows(const never_lose_row* rows, size_t count)
{
    std::string skipped;
    for (const never_lose_row* row = rows; row < rows + count; row++) {
        SCOPED_TRACE(row->name);
        fixture_tree tree;
        mounts mounted;
        // An empty string means the row can run; anything else is the reason it cannot.
        std::string cannot_run = row->setup(tree, mounted);
        if (!cannot_run.empty()) {
            skipped += std::string(skipped.empty() ? "" : "; ") + row->name + ": " + cannot_run;
            continue;
        }
        run_options options = row->options;
        if (row->at_first_question) {
            // The hook captures tree and mounted by reference; both live until the end of this
            // iteration, after the run has finished.
            options.at_first_question = [row, &tree, &mounted]() {
                row->at_first_question(tree, mounted);
            };
            options.acting_question = row->acting_question;
        }
        run_result result = tree.run(options);
        // Unmounting before the checks means the listing sees the tree's own directories, not what
        // was mounted over them.
        mounted.undo();
        EXPECT_EQ(result.output, with_root(row->output, tree.root()));
        EXPECT_EQ(result.errors, with_root(row->errors, tree.root()));
        EXPECT_EQ(result.exit_code, row->exit_code);
        expect_files(tree, row->files);
    }
    if (skipped.empty())
        return;
    // CI runs as root where mounts are allowed: there every row must run.
    const char* ci = getenv("CI");
    // Skipped rows fail the test only when CI is "true" and the effective user is root.
    if (ci && strcmp(ci, "true") == 0 && geteuid() == 0)
        FAIL() << "rows not run on CI: " << skipped;
    GTEST_SKIP() << "rows not run here: " << skipped;
}

std::string made(int result, const char* what)
{
    return result == 0 ? "" : std::string(what) + ": " + strerror(errno);
}

std::string mount_at(fixture_tree& tree, mounts& mounted, const char* source, const char* type,
                     unsigned long flags, const std::string& place)
{
    tree.add_directory(place);
    // The mount point is created first, since mount needs an existing directory.
    if (mount(source, tree.host(place).c_str(), type, flags, nullptr) != 0)
        return std::string("the kernel refused to mount ") + type + ": " + strerror(errno);
    mounted.paths.push_back(tree.host(place));
    return "";
}

std::string mount_overlay(fixture_tree& tree, mounts& mounted, const std::string& lower,
                          const std::string& place)
{
    // The upper and work directories sit beside the mount point as place.upper and place.work,
    // inside the same tree.
    for (const std::string& directory : {lower, place + ".upper", place + ".work", place})
        tree.add_directory(directory);
    std::string options = "lowerdir=" + tree.host(lower) +
                          ",upperdir=" + tree.host(place + ".upper") +
                          ",workdir=" + tree.host(place + ".work");
    if (mount("overlay", tree.host(place).c_str(), "overlay", 0, options.c_str()) != 0)
        return std::string("the kernel refused an overlay mount: ") + strerror(errno);
    mounted.paths.push_back(tree.host(place));
    return "";
}
