// update never loses a byte of a user's file. Each row builds a tree, runs
// update on it and lists every file the tree holds afterwards, with its
// contents and time: no step of an update writes into the file it copies
// from or into the run's new file, under any name.
#include <errno.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "afterwards.h"
#include "fixture.h"

namespace {

const host_time OLD_TIME = {"1991-03-15 10:20:30"};
const host_time NEW_TIME = {"2024-12-31 23:59:58", 123456789};
// Packs to the probe's marker stamp (date word 0, 00:01:02); TZ is UTC.
const host_time MARKER_TIME = {"1979-12-31 00:01:02"};
const std::map<char, std::string> C_AND_D = {{'C', "c"}, {'D', "d"}};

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

// The new file in C:\NEW and an old copy in D:\X.
void new_file_and_old_copy(fixture_tree& tree)
{
    tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
    tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
}

// D:\X\EDIT.COM, D:\X\X\EDIT.COM and so on, spelled edit.com on the host.
const int NESTED_COPIES = 30;
std::string nested_path(int level, char separator)
{
    std::string path;
    for (int at = 0; at < level; at++)
        path += std::string(1, separator) + "X";
    return path;
}

std::string nested_updates_output(void)
{
    std::string output;
    for (int level = 1; level <= NESTED_COPIES; level++) {
        std::string path = "D:" + nested_path(level, '\\') + "\\EDIT.COM";
        output += "Update?  " + path + " 3-15-91  y/n: y\n" + path + "\n  1 file copied.\n\n\n";
    }
    return output;
}

std::vector<file_afterwards> nested_updates_files(void)
{
    std::vector<file_afterwards> files = {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""}};
    for (int level = 1; level <= NESTED_COPIES; level++) {
        std::string directory = "d" + nested_path(level, '/');
        files.push_back({directory + "/edit.com", "the new file", {NEW_TIME.utc}, ""});
        files.push_back({directory + "/EDIT.old", "the old copy", OLD_TIME, ""});
    }
    return files;
}

TEST(UpdateNeverLoses, AnyFileUnderAnyName)
{
    const std::string updated_x =
        "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\nD:\\X\\EDIT.COM\n  1 file copied.\n\n\n";
    const std::string refused_backup = "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\n";
    const never_lose_row rows[] = {
        // The answer to a question about overwriting the backup would be y;
        // the backup cannot be opened for writing, as no write goes through
        // a link. Drive D: holds the whole tree here, so that the link stays
        // on it (a link out of the drive is a dangling link); the marker
        // picks X.
        {"backup is a symbolic link to the new file",
         [](fixture_tree& tree, mounts&) {
             tree.add({"d/X/MARK.ER", "", OLD_TIME});
             return backup_links_to_new_file(tree, true);
         },
         {{"d:", "edit.com", "mark.er"}, {{'C', "c"}, {'D', ""}}, "c/new", "yy"},
         "Update?  D:\\d\\X\\EDIT.COM 3-15-91  y/n: yError accessing file D:\\d\\X\\EDIT.old\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/MARK.ER", "", OLD_TIME, ""},
          {"d/X/EDIT.old", "the new file", {}, "../../c/new/EDIT.COM"}},
         "Access denied\n"},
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
        // Nothing is written outside the drive, and no name leads there.
        {"backup name is a link to a directory outside the drive",
         [](fixture_tree& tree, mounts&) {
             new_file_and_old_copy(tree);
             tree.add_directory("outside");
             return made(symlink("../../outside", tree.host("d/X/EDIT.old").c_str()), "link");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: yError opening D:\\X\\EDIT.old\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/EDIT.old", "", {}, "../../outside"}}},
        {"the copy's directory swapped for a link out of the drive while the question waits",
         [](fixture_tree& tree, mounts&) {
             new_file_and_old_copy(tree);
             tree.add({"outside/EDIT.COM", "outside data", OLD_TIME});
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: yCould not access file D:\\X\\EDIT.COM\n\n"
         "Error on Find 1st call, Return = 3\n", // the walk does not follow it either
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/MOVED/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X", "", {}, "../outside"},
          {"outside/EDIT.COM", "outside data", OLD_TIME, ""}},
         "Path not found\nupdate: cannot search D:\\X\\ (host directory {root}/d/X): Path not "
         "found\n",
         0,
         [](fixture_tree& tree, mounts&) {
             ASSERT_EQ(rename(tree.host("d/X").c_str(), tree.host("d/MOVED").c_str()), 0);
             ASSERT_EQ(symlink("../outside", tree.host("d/X").c_str()), 0);
         }},
        // A drive holds only files and directories: nothing else is offered,
        // opened or created over, and nothing hangs.
        {"a FIFO and a device node named like the copy",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             tree.add({"d/Z/EDIT.COM", "the old copy", OLD_TIME});
             tree.add_directory("d/X");
             tree.add_directory("d/Y");
             std::string fifo = made(mkfifo(tree.host("d/X/EDIT.COM").c_str(), 0644), "FIFO");
             return fifo.empty() ? made(mknod(tree.host("d/Y/EDIT.COM").c_str(), S_IFCHR | 0666,
                                              makedev(1, 3)),
                                        "device node")
                                 : fifo;
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yyy"},
         "Update?  D:\\Z\\EDIT.COM 3-15-91  y/n: y\nD:\\Z\\EDIT.COM\n  1 file copied.\n\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "", {}, FIFO},
          {"d/Y/EDIT.COM", "", {}, DEVICE},
          {"d/Z/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
          {"d/Z/EDIT.old", "the old copy", OLD_TIME, ""}}},
        {"a FIFO as the backup name",
         [](fixture_tree& tree, mounts&) {
             new_file_and_old_copy(tree);
             return made(mkfifo(tree.host("d/X/EDIT.old").c_str(), 0644), "FIFO");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: yError opening D:\\X\\EDIT.old\n\n",
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""},
          {"d/X/EDIT.old", "", {}, FIFO}}},
        {"proc and sysfs mounted inside the drive",
         [](fixture_tree& tree, mounts& mounted) {
             tree.add({"c/new/UEVENT", "the new file", NEW_TIME});
             std::string refused = mount_at(tree, mounted, "proc", "proc", 0, "d/proc");
             return refused.empty() ? mount_at(tree, mounted, "sysfs", "sysfs", 0, "d/sys")
                                    : refused;
         },
         {{"d:", "uevent"}, C_AND_D, "c/new", "yyyy"},
         "",
         {{"c/new/UEVENT", "the new file", NEW_TIME, ""}}},
        // The new file is looked for in the working directory; no other
        // folder's file is taken for it.
        {"working directory on no drive",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/EDIT.COM", "a stale file", OLD_TIME});
             tree.add({"d/X/EDIT.COM", "the old copy", OLD_TIME});
             tree.add_directory("elsewhere");
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "elsewhere", "yy"},
         "",
         {{"c/EDIT.COM", "a stale file", OLD_TIME, ""},
          {"d/X/EDIT.COM", "the old copy", OLD_TIME, ""}},
         "update: the working directory {root}/elsewhere is on no drive: set DOS_DRIVE_C (or "
         "another DOS_DRIVE_ "
         "letter) to it or to a folder above it\n",
         2},
        // One DOS name, one host file: the other spelling is left alone.
        {"names equal but for case",
         [](fixture_tree& tree, mounts&) {
             new_file_and_old_copy(tree);
             tree.add({"d/X/edit.com", "the other old copy", OLD_TIME});
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         updated_x,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""},
          {"d/X/edit.com", "the other old copy", OLD_TIME, ""}}},
        // A directory reached twice would be offered twice, and the second
        // backup would replace the first.
        {"a directory bind-mounted inside itself",
         [](fixture_tree& tree, mounts& mounted) {
             new_file_and_old_copy(tree);
             tree.add_directory("d/X/AGAIN");
             if (mount(tree.host("d/X").c_str(), tree.host("d/X/AGAIN").c_str(), nullptr, MS_BIND,
                       nullptr) != 0)
                 return std::string("the kernel refused a bind mount: ") + strerror(errno);
             mounted.paths.push_back(tree.host("d/X/AGAIN"));
             return std::string();
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         updated_x,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""}}},
        {"the same bind mount made while the first question waits",
         [](fixture_tree& tree, mounts&) {
             new_file_and_old_copy(tree);
             tree.add_directory("d/X/AGAIN");
             // Whether the kernel lets this test mount at all.
             if (mount(tree.host("d/X/AGAIN").c_str(), tree.host("d/X/AGAIN").c_str(), nullptr,
                       MS_BIND, nullptr) != 0)
                 return std::string("the kernel refused a bind mount: ") + strerror(errno);
             return made(umount(tree.host("d/X/AGAIN").c_str()), "umount");
         },
         {{"d:", "edit.com"}, C_AND_D, "c/new", "yy"},
         updated_x,
         {{"c/new/EDIT.COM", "the new file", NEW_TIME, ""},
          {"d/X/EDIT.COM", "the new file", {NEW_TIME.utc}, ""},
          {"d/X/EDIT.old", "the old copy", OLD_TIME, ""}},
         "",
         0,
         [](fixture_tree& tree, mounts& mounted) {
             ASSERT_EQ(mount(tree.host("d/X").c_str(), tree.host("d/X/AGAIN").c_str(), nullptr,
                             MS_BIND, nullptr),
                       0)
                 << strerror(errno);
             mounted.paths.push_back(tree.host("d/X/AGAIN"));
         }},
        {"few descriptors, copies spelled in lower case",
         [](fixture_tree& tree, mounts&) {
             tree.add({"c/new/EDIT.COM", "the new file", NEW_TIME});
             for (int level = 1; level <= NESTED_COPIES; level++)
                 tree.add({"d" + nested_path(level, '/') + "/edit.com", "the old copy", OLD_TIME});
             return std::string();
         },
         [] {
             run_options options({"d:", "edit.com"}, C_AND_D, "c/new",
                                 std::string(NESTED_COPIES, 'y'));
             options.descriptor_limit = 16;
             return options;
         }(),
         nested_updates_output(), nested_updates_files()},
    };
    run_rows(rows, sizeof rows / sizeof rows[0]);
}

} // namespace
