// update on a host shared with other users: it writes only into the names
// the user agreed to, never through a link or into another name of the same
// file, keeps permissions, leaves whole files after a kill and misses no
// copy. Each row lists every file of the tree afterwards, inside the drives
// and outside them, with contents, time and, where it matters, mode, owner
// and group.
#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "afterwards.h"
#include "fixture.h"

namespace {

const host_time OLD_TIME = {"1991-03-15 10:20:30"};
const host_time NEW_TIME = {"2024-12-31 23:59:58", 123456789};
const std::map<char, std::string> C_AND_D = {{'C', "c"}, {'D', "d"}};
const std::string UPDATED_X = "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\nD:\\X\\EDIT.COM\n  1 file copied.\n\n\n";
const std::string OVERWRITTEN_BACKUP =
    "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\n"
    "Destination file exists. Overwrite D:\\X\\EDIT.old ?  y/n:  y\n";
const std::string COPIED_X = "\nD:\\X\\EDIT.COM\n  1 file copied.\n\n\n";
const int NOBODY = 65534;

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

        // --- the same-file check and the probe

        // --- names, unreadable directories and link chains
    };
    run_rows(rows, sizeof rows / sizeof rows[0]);
}

} // namespace
