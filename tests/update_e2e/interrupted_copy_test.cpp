// update killed (SIGKILL) at moments spread over a run that backs up and
// replaces copies of a few MiB: every name holds its old contents or its
// new ones, never a part, and no other file is left behind but, where the
// kill falls between a link and a rename, one whole new file.
#include <dirent.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>

#include "fixture.h"

namespace {

const host_time OLD_TIME = {"1991-03-15 10:20:30"};
const host_time NEW_TIME = {"2024-12-31 23:59:58"};
const int KILLS = 10;
const int KILLED = 128 + SIGKILL;

// Contents of that size, each a repeated pattern of its own.
std::string contents(size_t size, const char* pattern)
{
    std::string data;
    data.reserve(size);
    while (data.size() < size)
        data += pattern;
    data.resize(size);
    return data;
}

const std::string NEW_DATA = contents(3 << 20, "the new file ");
const std::string OLD_DATA = contents(2 << 20, "the old copy ");
const std::string OLDER_DATA = contents(1 << 20, "an older backup ");

const mode_t COPY_MODE = 0640;
const uid_t NOBODY = 65534;

// The copies are private to their owner: root's, or (unprivileged) the
// unprivileged user's, who may then write their folder.
void build(fixture_tree& tree, bool unprivileged)
{
    tree.add({"c/new/EDIT.COM", NEW_DATA, NEW_TIME});
    tree.add({"d/X/EDIT.COM", OLD_DATA, OLD_TIME, COPY_MODE});
    tree.add({"d/X/EDIT.old", OLDER_DATA, OLD_TIME, COPY_MODE});
    if (unprivileged) {
        for (const char* path : {"d/X", "d/X/EDIT.COM", "d/X/EDIT.old"})
            ASSERT_EQ(chown(tree.host(path).c_str(), NOBODY, NOBODY), 0) << path;
    }
}

std::set<std::string> names_in(const std::string& directory)
{
    std::set<std::string> names;
    DIR* listing = opendir(directory.c_str());
    for (struct dirent* entry; listing && (entry = readdir(listing));)
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.insert(entry->d_name);
    if (listing)
        closedir(listing);
    return names;
}

// Each name holds one of its whole contents, with the copy's mode and
// owner; the backup is made before the copy is replaced; no other name is
// there.
void expect_whole(const fixture_tree& tree, uid_t owner)
{
    for (const char* path : {"d/X/EDIT.COM", "d/X/EDIT.old"}) {
        struct stat status = status_of(tree.host(path));
        EXPECT_EQ(status.st_mode & 07777, COPY_MODE) << path;
        EXPECT_EQ(status.st_uid, owner) << path;
    }
    std::string copy = read_file(tree.host("d/X/EDIT.COM"));
    std::string backup = read_file(tree.host("d/X/EDIT.old"));
    EXPECT_TRUE(copy == OLD_DATA || copy == NEW_DATA) << "copy of " << copy.size() << " bytes";
    EXPECT_TRUE(backup == OLDER_DATA || backup == OLD_DATA)
        << "backup of " << backup.size() << " bytes";
    EXPECT_FALSE(copy == NEW_DATA && backup != OLD_DATA) << "replaced before its backup was made";
    EXPECT_EQ(read_file(tree.host("c/new/EDIT.COM")), NEW_DATA);
    // A kill between the link of a whole new file under its temporary name
    // and its rename over the name leaves that whole file behind as well;
    // nothing else may be there.
    std::set<std::string> names = names_in(tree.host("d/X"));
    for (const std::string& name : names) {
        if (name.compare(0, 8, ".update?") != 0)
            continue;
        std::string stray = read_file(tree.host("d/X/" + name));
        EXPECT_TRUE(stray == OLD_DATA || stray == NEW_DATA) << name << " of " << stray.size();
        EXPECT_EQ(names.size(), 3u) << "one stray file at most";
        names.erase(name);
        break;
    }
    EXPECT_EQ(names, (std::set<std::string>{"EDIT.COM", "EDIT.old"}));
    EXPECT_EQ(names_in(tree.host("d")), std::set<std::string>{"X"});
    EXPECT_EQ(names_in(tree.host("c/new")), std::set<std::string>{"EDIT.COM"});
}

// A run; a run that ended by itself shortens the shortest run time seen.
run_result timed_run(const fixture_tree& tree, const run_options& options, long* shortest)
{
    auto start = std::chrono::steady_clock::now();
    run_result result = tree.run(options);
    auto took = std::chrono::steady_clock::now() - start;
    if (result.exit_code != KILLED)
        *shortest = std::min(
            *shortest, (long)std::chrono::duration_cast<std::chrono::microseconds>(took).count());
    return result;
}

// As root and as an ordinary user, whose fresh files are linked through
// /proc rather than by their descriptor.
void kill_at_moments(bool unprivileged)
{
    run_options options = {{"d:", "edit.com"}, {{'C', "c"}, {'D', "d"}}, "c/new", "yy"};
    options.unprivileged = unprivileged;
    uid_t owner = unprivileged ? NOBODY : 0;
    // The moments spread over the shortest run seen that was not killed,
    // so that most kills land before the run ends on a busy machine too.
    long run_time = LONG_MAX;
    for (int whole_run = 0; whole_run < 2; whole_run++) {
        fixture_tree tree;
        build(tree, unprivileged);
        run_result whole = timed_run(tree, options, &run_time);
        ASSERT_EQ(whole.exit_code, 0) << whole.output << whole.errors;
        expect_file(tree, {"d/X/EDIT.COM", NEW_DATA, NEW_TIME, COPY_MODE});
        expect_file(tree, {"d/X/EDIT.old", OLD_DATA, OLD_TIME, COPY_MODE});
        expect_whole(tree, owner);
    }
    int killed = 0;
    for (int kill = 1; kill <= KILLS; kill++) {
        options.kill_after_microseconds = run_time * kill / (KILLS + 1);
        SCOPED_TRACE("killed after " + std::to_string(options.kill_after_microseconds) + " µs");
        fixture_tree tree;
        build(tree, unprivileged);
        run_result result = timed_run(tree, options, &run_time);
        killed += result.exit_code == KILLED;
        expect_whole(tree, owner);
    }
    EXPECT_GE(killed, KILLS / 3) << "kills land before the run ends";
}

TEST(UpdateInterrupted, AKillLeavesWholeFilesAndNoPartialFile)
{
    {
        SCOPED_TRACE("as root");
        kill_at_moments(false);
    }
    {
        SCOPED_TRACE("as an ordinary user");
        kill_at_moments(true);
    }
}

} // namespace
