// update on a host shared with other users: it writes only into the names
// the user agreed to, never through a link or into another name of the same
// file, keeps permissions, leaves whole files after a kill and misses no
// copy. Each row lists every file of the tree afterwards, inside the drives
// and outside them, with contents, time and, where it matters, mode, owner
// and group.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "afterwards.h"
#include "fixture.h"

namespace {

const host_time OLD_TIME = {"1991-03-15 10:20:30"};
const host_time NEW_TIME = {"2024-12-31 23:59:58", 123456789};
const std::map<char, std::string> C_AND_D = {{'C', "c"}, {'D', "d"}};
// Packs to the 2-second stamp of OLD_TIME; the nanoseconds show a stamp set.
const host_time ALIKE_TIME = {"1991-03-15 10:20:30", 987654321};
const std::string DECLINED_BACKUP = "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\nDestination file "
                                    "exists. Overwrite D:\\X\\EDIT.old ?  y/n:  n\n";
const std::string UPDATED_X =
    "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\nD:\\X\\EDIT.COM\n  1 file copied.\n\n\n";
const int NOBODY = 65534;

// Links in d: l0 -> ".", and each next one names the one before twice
// (l1 -> l0/l0, ...): l29 alone would stand for 2^30 - 1 links.
const int LINK_CHAIN = 30;
std::string make_link_chain(fixture_tree& tree)
{
    tree.add_directory("d");
    std::string failed = made(symlink(".", tree.host("d/l0").c_str()), "link");
    for (int level = 1; level < LINK_CHAIN && failed.empty(); level++) {
        std::string before = "l" + std::to_string(level - 1);
        std::string link = tree.host("d/l" + std::to_string(level));
        failed = made(symlink((before + "/" + before).c_str(), link.c_str()), "link");
    }
    return failed;
}

// The chain's links afterwards: the host reads d through those that stand
// for at most 40 links, and nothing through the others.
std::vector<file_afterwards> with_link_chain(std::vector<file_afterwards> files)
{
    for (int level = 0; level < LINK_CHAIN; level++) {
        std::string before = "l" + std::to_string(level - 1);
        std::string target = level == 0 ? "." : before + "/" + before;
        files.push_back({"d/l" + std::to_string(level), level <= 4 ? "" : "<missing>", {}, target});
    }
    return files;
}

const std::string OVERWRITTEN_BACKUP =
    "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\n"
    "Destination file exists. Overwrite D:\\X\\EDIT.old ?  y/n:  y\n";
const std::string COPIED_X = "\nD:\\X\\EDIT.COM\n  1 file copied.\n\n\n";

void new_file_and_copy(fixture_tree& tree, mode_t mode)
{
    tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
    tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME, mode});
}

run_options as_nobody(run_options options)
{
    options.unprivileged = true;
    return options;
}

// A copy nobody may write through its group, owned by uid 1234, in a
// directory of that mode.
std::string copy_of_another_owner(fixture_tree& tree, mode_t directory_mode)
{
    new_file_and_copy(tree, 0664);
    tree.add_directory("d/X", directory_mode);
    return made(chown(tree.host("d/X/EDIT.COM").c_str(), 1234, NOBODY), "chown");
}

std::vector<file_afterwards> copy_of_another_owner_afterwards(void)
{
    return {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
            {"d/X/EDIT.COM", "the new file", {}, "", 0664, 1234, NOBODY},
            {"d/X/EDIT.old", "the old copy", OLD_TIME, "", 0664, NOBODY, NOBODY}};
}

TEST(UpdateOnASharedHost, WritesOnlyWhatTheUserAgreedTo)
{
    const never_lose_row rows[] = {
        {"an ordinary update",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME, 0640});
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "y"},
         UPDATED_X,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, "", 0644, 0, 0},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, "", 0640, 0, 0},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, "", 0640, 0, 0}}},

        // --- links: the walk neither offers nor enters them, no write follows one
        {"a found copy is a link to another file of the drive",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/ZZ.CFG", "the new file", NEW_TIME});
             tree.add({"d/etc/shadow", "root:secret", OLD_TIME, 0640});
             tree.add({"d/home/bob/ZZ.CFG", "bob's settings", OLD_TIME});
             tree.add_directory("d/home/eve");
             std::string copy = tree.host("d/home/eve/ZZ.CFG");
             return made(symlink("../../etc/shadow", copy.c_str()), "link");
         },
         {{"d:", "zz.cfg"}, C_AND_D, "c/new", "yy"},
         "Update?  D:\\home\\bob\\ZZ.CFG 3-15-91  y/n: y\n"
         "D:\\home\\bob\\ZZ.CFG\n  1 file copied.\n\n\n",
         {{"c/new/ZZ.CFG", "the new file", NEW_TIME, ""},
          {"d/etc/shadow", "root:secret", OLD_TIME, "", 0640, 0, 0},
          {"d/home/bob/ZZ.CFG", "the new file", {NEW_TIME.utc}, ""},
          {"d/home/bob/ZZ.old", "bob's settings", OLD_TIME, ""},
          {"d/home/eve/ZZ.CFG", "root:secret", {}, "../../etc/shadow"}}},
        {"the backup name is a dangling link to a file not made yet",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/ZZ.CFG", "the new file", NEW_TIME});
             tree.add({"d/X/ZZ.CFG", "the old copy", OLD_TIME});
             tree.add_directory("d/etc");
             return made(symlink("../etc/planted", tree.host("d/X/ZZ.old").c_str()), "link");
         },
         {{"d:", "zz.cfg"}, C_AND_D, "c/new", "yy"},
         "Update?  D:\\X\\ZZ.CFG 3-15-91  y/n: yError opening D:\\X\\ZZ.old\n\n",
         {{"c/new/ZZ.CFG", "the new file", NEW_TIME, ""},
          {"d/X/ZZ.CFG", "the old copy", OLD_TIME, ""},
          {"d/X/ZZ.old", "<missing>", {}, "../etc/planted"}}},
        {"a link to a directory of the drive",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
             return made(symlink("X", tree.host("d/L").c_str()), "link");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         UPDATED_X,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""},
          {"d/L", "", {}, "X"}}},
        // Reading the copy goes through the link; the backup's write does
        // not. The marker offers X only.
        {"the copy's directory swapped for a link inside the drive while the question waits",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
             tree.add({"d/X/MARK.ER", "", OLD_TIME});
             tree.add({"d/Y/EDIT.COM", "another copy", OLD_TIME});
             return std::string();
         },
         {{"d:", "edit.com", "mark.er"}, C_AND_D, "c/new", "yy"},
         "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: yError opening D:\\X\\EDIT.old\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/MOVED/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/MOVED/MARK.ER", "", OLD_TIME, ""},
          {"d/X", "", {}, "Y"},
          {"d/Y/EDIT.COM", "another copy", OLD_TIME, ""}},
         "",
         0,
         [](fixture_tree& tree, mounts&) {
             ASSERT_EQ(rename(tree.host("d/X").c_str(), tree.host("d/MOVED").c_str()), 0);
             ASSERT_EQ(symlink("Y", tree.host("d/X").c_str()), 0);
         }},

        // --- hard links, permissions and whole files
        {"backup name hard-linked to a file outside the drive",
         [](fixture_tree& tree, mounts&) {
             new_file_and_copy(tree, 0644);
             tree.add({"outside/KEEP.ME", "outside data", OLD_TIME});
             return made(
                 link(tree.host("outside/KEEP.ME").c_str(), tree.host("d/X/EDIT.old").c_str()),
                 "link");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         OVERWRITTEN_BACKUP + COPIED_X,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, "", 0644, 0, 0},
          {"outside/KEEP.ME", "outside data", OLD_TIME, "", 0644}}},
        {"found copy hard-linked to a file outside the drive",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"outside/EDIT.COM", "the old copy", OLD_TIME});
             tree.add_directory("d/X");
             return made(
                 link(tree.host("outside/EDIT.COM").c_str(), tree.host("d/X/EDIT.COM").c_str()),
                 "link");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "y"},
         UPDATED_X,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""},
          {"outside/EDIT.COM", "the old copy", OLD_TIME, ""}}},
        {"a private copy of another owner: the backup and the new copy stay private and theirs",
         [](fixture_tree& tree, mounts&) {
             new_file_and_copy(tree, 0600);
             return made(chown(tree.host("d/X/EDIT.COM").c_str(), 1234, 1234), "chown");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "y"},
         UPDATED_X,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, "", 0644, 0, 0},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, "", 0600, 1234, 1234},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, "", 0600, 1234, 1234}}},
        {"an older backup of wider mode and another owner takes the copy's",
         [](fixture_tree& tree, mounts&) {
             new_file_and_copy(tree, 0640);
             tree.add({"d/X/EDIT.old", "an older backup", OLD_TIME, 0666});
             return made(chown(tree.host("d/X/EDIT.old").c_str(), 4321, 4321), "chown");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         OVERWRITTEN_BACKUP + COPIED_X,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, "", 0640, 0, 0},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, "", 0640, 0, 0}}},
        // The answer y was given for the file checked, not for the new file
        // that took its name meanwhile.
        {"backup name swapped for a link to the new file while the overwrite question waits",
         [](fixture_tree& tree, mounts&) {
             new_file_and_copy(tree, 0644);
             tree.add({"d/X/EDIT.old", "an older backup", OLD_TIME});
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         OVERWRITTEN_BACKUP + "Error opening D:\\X\\EDIT.old\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/EDIT.old", "the new file", NEW_TIME, ""}},
         "",
         0,
         [](fixture_tree& tree, mounts&) {
             ASSERT_EQ(unlink(tree.host("d/X/EDIT.old").c_str()), 0);
             ASSERT_EQ(link(tree.host("c/new/EDIT.COM").c_str(), tree.host("d/X/EDIT.old").c_str()),
                       0);
         },
         2},
        // A new file could not be given the copy's owner (nor, in a sticky
        // directory, its name): the copy is written in place and keeps its
        // owner and mode; its time cannot be set, and stderr says so.
        {"as nobody: a group-writable copy of another owner",
         [](fixture_tree& tree, mounts&) { return copy_of_another_owner(tree, 0777); },
         as_nobody({{"d:", "edit.com"}, C_AND_D, "c/new", "y"}), UPDATED_X,
         copy_of_another_owner_afterwards(),
         "update: the time of {root}/d/X/EDIT.COM was not kept: Operation not permitted\n"},
        {"as nobody: a group-writable copy of another owner in a sticky directory",
         [](fixture_tree& tree, mounts&) { return copy_of_another_owner(tree, 01777); },
         as_nobody({{"d:", "edit.com"}, C_AND_D, "c/new", "y"}), UPDATED_X,
         copy_of_another_owner_afterwards(),
         "update: the time of {root}/d/X/EDIT.COM was not kept: Operation not permitted\n"},
        // In place only where no other name would change: the backup is
        // written in place, the copy with a second name is refused.
        {"as nobody in a directory it may not write: a copy hard-linked outside",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"outside/EDIT.COM", "the old copy", OLD_TIME, 0666});
             tree.add({"d/X/EDIT.old", "an older backup", OLD_TIME, 0666});
             std::string linked = made(
                 link(tree.host("outside/EDIT.COM").c_str(), tree.host("d/X/EDIT.COM").c_str()),
                 "link");
             return linked.empty()
                        ? made(chown(tree.host("d/X/EDIT.old").c_str(), 65534, 65534), "chown")
                        : linked;
         },
         as_nobody({{"d:", "edit.com"}, C_AND_D, "c/new", "yy"}),
         OVERWRITTEN_BACKUP + "\nD:\\X\\EDIT.COM\nError opening D:\\X\\EDIT.COM\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, "", 0666, 0, 0},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, "", 0666, 65534, 65534},
          {"outside/EDIT.COM", "the old copy", OLD_TIME, "", 0666, 0, 0}}},

        // A backup written in place would land in a file another user
        // planted and may read: refused, and the copy is not updated.
        {"as nobody in a sticky directory: a private copy and a planted backup of another owner",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "a secret", OLD_TIME, 0600});
             tree.add({"d/X/EDIT.old", "planted", OLD_TIME, 0666});
             tree.add_directory("d/X", 01777);
             std::string copy = tree.host("d/X/EDIT.COM");
             std::string planted = tree.host("d/X/EDIT.old");
             std::string owned = made(chown(copy.c_str(), NOBODY, NOBODY), "chown");
             return owned.empty() ? made(chown(planted.c_str(), 1234, 1234), "chown") : owned;
         },
         as_nobody({{"d:", "edit.com"}, C_AND_D, "c/new", "yy"}),
         OVERWRITTEN_BACKUP + "Error opening D:\\X\\EDIT.old\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "a secret", OLD_TIME, "", 0600, NOBODY, NOBODY},
          {"d/X/EDIT.old", "planted", OLD_TIME, "", 0666, 1234, 1234}}},

        // The same with a link planted as the backup name, to a file of the
        // drive everyone may write: nothing is written through it.
        {"as nobody in a sticky directory: a private copy and a planted link as its backup",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "a secret", OLD_TIME, 0600});
             tree.add({"d/Y/GRAB", "open to all", OLD_TIME, 0666});
             tree.add_directory("d/X", 01777);
             std::string planted = tree.host("d/X/EDIT.old");
             std::string linked = made(symlink("../Y/GRAB", planted.c_str()), "link");
             std::string owned =
                 linked.empty() ? made(lchown(planted.c_str(), 1234, 1234), "lchown") : linked;
             return owned.empty()
                        ? made(chown(tree.host("d/X/EDIT.COM").c_str(), NOBODY, NOBODY), "chown")
                        : owned;
         },
         as_nobody({{"d:", "edit.com"}, C_AND_D, "c/new", "yy"}),
         "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: yError accessing file D:\\X\\EDIT.old\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "a secret", OLD_TIME, "", 0600, NOBODY, NOBODY},
          {"d/X/EDIT.old", "open to all", {}, "../Y/GRAB"},
          {"d/Y/GRAB", "open to all", OLD_TIME, "", 0666, 0, 0}},
         "Access denied\n"},

        // --- the same-file check and the probe

        // An existing backup alike to the found copy (size, stamp,
        // attributes), writable by all but owned by root, and the question
        // about it answered no: the identity tells two files apart, so no
        // marker stamp is tried on it (it would fail for nobody, and a
        // byte written behind its end would change its time).
        {"a look-alike backup declined, as nobody",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", ALIKE_TIME, 0666});
             tree.add({"d/X/EDIT.old", "THE OLD COPY", ALIKE_TIME, 0666});
             return std::string();
         },
         [] {
             run_options options({"d:", "edit.com"}, C_AND_D, "c/new", "yn");
             options.unprivileged = true;
             return options;
         }(),
         DECLINED_BACKUP,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, "", 0644, 0, 0},
          {"d/X/EDIT.COM", "the old copy", ALIKE_TIME, "", 0666, 0, 0},
          {"d/X/EDIT.old", "THE OLD COPY", ALIKE_TIME, "", 0666, 0, 0}}},
        // Through an overlay one file shows two identities: the probe finds
        // the found copy to be the new file, and its stamp comes back to the
        // nanosecond.
        {"the found copy is the new file through an overlay",
         [](fixture_tree& tree, mounts& mounted) {
             tree.add({"lower/new/EDIT.COM", "the new file", NEW_TIME});
             return mount_overlay(tree, mounted, "lower", "merged");
         },
         {{"d:", "edit.com"}, {{'C', "merged"}, {'D', "lower"}}, "merged/new", "y"},
         "Update?  D:\\new\\EDIT.COM 12-31-124  y/n: yCannot copy file C:EDIT.COM to itself.\n\n",
         {{"lower/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"lower/new/EDIT.old", "the new file", {NEW_TIME.utc}, ""}}},
        // A backup alike to the new file, which an overlay shows: the probe
        // finds two files, the question is asked, and the declined backup
        // keeps its exact time.
        {"a backup alike to the new file through an overlay, declined",
         [](fixture_tree& tree, mounts& mounted) {
             tree.add({"lower/new/EDIT.COM", "the new file", ALIKE_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
             tree.add({"d/X/EDIT.old", "THE NEW FILE", ALIKE_TIME});
             return mount_overlay(tree, mounted, "lower", "merged");
         },
         {{"d:", "edit.com"}, {{'C', "merged"}, {'D', "d"}}, "merged/new", "yn"},
         DECLINED_BACKUP,
         {{"lower/new/EDIT.COM", "the new file", ALIKE_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/EDIT.old", "THE NEW FILE", ALIKE_TIME, ""}}},

        // --- names, unreadable directories and link chains
        // The working directory's '\\' is part of a host name.
        {"a backslash in the working directory's name",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/rel\\v2/EDIT.COM", "the right file", NEW_TIME});
             tree.add({"c/rel/v2/EDIT.COM", "the wrong file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/rel\\v2", "y"},
         UPDATED_X,
         {{"c/rel\\v2/EDIT.COM", "the right file", NEW_TIME, ""},
          {"c/rel/v2/EDIT.COM", "the wrong file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the right file", {NEW_TIME.utc}, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""}}},
        // A directory nobody may read is passed over, once told; the rest
        // of the drive is searched.
        {"a directory the user may not read",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/A/EDIT.COM", "root's copy", OLD_TIME});
             tree.add({"d/B/EDIT.COM", "the old copy", OLD_TIME});
             tree.add_directory("d/A", 0700);
             for (const char* part : {"d/B", "d/B/EDIT.COM"})
                 if (chown(tree.host(part).c_str(), NOBODY, NOBODY) != 0)
                     return made(-1, "chown");
             return std::string();
         },
         [] {
             run_options options({"d:", "edit.com"}, C_AND_D, "c/new", "yy");
             options.unprivileged = true;
             return options;
         }(),
         "Update?  D:\\B\\EDIT.COM 3-15-91  y/n: y\nD:\\B\\EDIT.COM\n  1 file copied.\n\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/A/EDIT.COM", "root's copy", OLD_TIME, "", 0644, 0, 0},
          {"d/B/EDIT.COM", "the new file", {NEW_TIME.utc}, "", 0644, NOBODY, NOBODY},
          {"d/B/EDIT.old", "the old copy", OLD_TIME, "", 0, NOBODY, NOBODY}},
         "update: cannot read {root}/d/A: Permission denied\n"},
        // Links that name each other twice over cost the walk nothing; the
        // run's time limit fails a walk that follows them.
        {"a chain of links on the drive",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
             return make_link_chain(tree);
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "y"},
         UPDATED_X,
         with_link_chain({{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
                          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
                          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""}})},

        // --- names that cannot take a written file, and names swapped meanwhile
        // The backup cannot take its name (a file is mounted on it): no
        // backup, so the copy is not replaced.
        {"a file mounted on the backup name",
         [](fixture_tree& tree, mounts& mounted) {
             new_file_and_copy(tree, 0644);
             tree.add({"d/X/EDIT.old", "", OLD_TIME});
             tree.add({"outside/KEEP.ME", "outside data", OLD_TIME});
             std::string place = tree.host("d/X/EDIT.old");
             if (mount(tree.host("outside/KEEP.ME").c_str(), place.c_str(), nullptr, MS_BIND,
                       nullptr) != 0)
                 return made(-1, "bind mount");
             mounted.paths.push_back(place);
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         OVERWRITTEN_BACKUP + "Error writing file\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/EDIT.old", "", OLD_TIME, ""},
          {"outside/KEEP.ME", "outside data", OLD_TIME, ""}},
         "update: {root}/d/X/EDIT.old was left as it was: Device or resource busy\n"
         "Access denied\n"},
        // The backup holds the copy as it was read; a file moved onto the
        // copy's name meanwhile is in no backup, so it is not replaced.
        {"the copy swapped for another file while the overwrite question waits",
         [](fixture_tree& tree, mounts&) {
             new_file_and_copy(tree, 0644);
             tree.add({"d/X/EDIT.old", "an older backup", OLD_TIME});
             tree.add({"d/SWAPPED", "moved in meanwhile", OLD_TIME});
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         OVERWRITTEN_BACKUP + "Error accessing file D:\\X\\EDIT.COM\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "moved in meanwhile", OLD_TIME, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""}},
         "Access denied\n",
         0,
         [](fixture_tree& tree, mounts&) {
             ASSERT_EQ(rename(tree.host("d/SWAPPED").c_str(), tree.host("d/X/EDIT.COM").c_str()),
                       0);
         },
         2},
    };
    run_rows(rows, sizeof rows / sizeof rows[0]);
}

} // namespace
