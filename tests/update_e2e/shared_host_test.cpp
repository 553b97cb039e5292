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

        // --- the same-file check and the probe

        // --- names, unreadable directories and link chains
    };
    run_rows(rows, sizeof rows / sizeof rows[0]);
}

} // namespace
