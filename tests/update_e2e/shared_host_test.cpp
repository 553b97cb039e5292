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
// Packs to the 2-second stamp of OLD_TIME; the nanoseconds show a stamp set.
const host_time ALIKE_TIME = {"1991-03-15 10:20:30", 987654321};
const std::string DECLINED_BACKUP = "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\nDestination file "
                                    "exists. Overwrite D:\\X\\EDIT.old ?  y/n:  n\n";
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
    };
    run_rows(rows, sizeof rows / sizeof rows[0]);
}

} // namespace
