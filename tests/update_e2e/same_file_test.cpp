// A file is never created anew over itself, whatever names it. Each case
// makes the found copy and the source one file; the update is refused, and
// the file keeps its data and its exact time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "afterwards.h"
#include "fixture.h"

namespace {

const host_time TIME = {"2011-06-07 08:09:10", 123456789};
const host_time MARKER_TIME = {"1979-12-31 00:01:02"}; // read as the probe's marker stamp

struct same_file_case {
    const char* what;
    std::map<char, std::string> drives;
    const char* working_directory;
    std::vector<std::string> arguments;
    std::string keys;
    std::string file; // the one file, below the root
    host_time time;
    std::function<void(fixture_tree&)> link; // adds the other name, when there is one
    std::string output;
    std::string errors = ""; // "{root}" stands for the tree's root
};

TEST(UpdateSameFile, NeverCopiesAFileOntoItself)
{
    auto hard_link = [](fixture_tree& tree) {
        mkdir(tree.host("d").c_str(), 0755);
        mkdir(tree.host("d/UTIL").c_str(), 0755);
        ASSERT_EQ(link(tree.host("c/new/EDIT.COM").c_str(), tree.host("d/UTIL/EDIT.COM").c_str()),
                  0);
    };
    // A link on the drive to the new file on the same drive; the marker
    // makes UTIL the only directory offered. No write goes through a link:
    // the copy cannot be opened for writing.
    auto symbolic_link = [](fixture_tree& tree) {
        tree.add({"d/UTIL/MARK.ER", "", TIME});
        ASSERT_EQ(symlink("../new/EDIT.COM", tree.host("d/UTIL/EDIT.COM").c_str()), 0);
    };
    auto nothing = [](fixture_tree&) {};
    const std::map<char, std::string> c_and_d = {{'C', "c"}, {'D', "d"}};
    const std::string itself = "yCannot copy file C:EDIT.COM to itself.\n\n";
    const same_file_case cases[] = {
        {"drive-relative source and a different case",
         {{'C', "c"}},
         "c/new",
         {"c:", "edit.com"},
         "y",
         "c/new/edit.com",
         TIME,
         nothing,
         "Update?  C:\\new\\EDIT.COM 6-7-111  y/n: yCannot copy file C:EDIT.COM to itself.\n\n"},
        {"'/' as separator",
         {{'C', "c"}},
         "c",
         {"c:", "NEW/EDIT.COM"},
         "y",
         "c/NEW/EDIT.COM",
         TIME,
         nothing,
         "Update?  C:\\NEW/EDIT.COM 6-7-111  y/n: yCannot copy file C:NEW/EDIT.COM to itself.\n\n"
         "Error on Find 1st call, Return = 3\n", // C:\NEW\NEW does not exist
         "update: cannot search C:\\NEW\\NEW/ (host directory {root}/c/NEW/NEW): Path not found\n"},
        {"'..' in both paths",
         {{'C', "c"}},
         "c/NEW",
         {"c:", "..\\NEW\\EDIT.COM"},
         "yn",
         "c/NEW/EDIT.COM",
         TIME,
         nothing,
         "Update?  C:\\..\\NEW\\EDIT.COM 6-7-111  y/n: yCannot copy file C:..\\NEW\\EDIT.COM to "
         "itself.\n\n"
         "Update?  C:\\NEW\\..\\NEW\\EDIT.COM 6-7-111  y/n: n\nFile not copied.\n\n"},
        {"hard link",
         c_and_d,
         "c/new",
         {"d:", "edit.com"},
         "y",
         "c/new/EDIT.COM",
         TIME,
         hard_link,
         "Update?  D:\\UTIL\\EDIT.COM 6-7-111  y/n: " + itself},
        {"symbolic link",
         {{'D', "d"}},
         "d/new",
         {"d:", "edit.com", "mark.er"},
         "y",
         "d/new/EDIT.COM",
         TIME,
         symbolic_link,
         "Update?  D:\\UTIL\\EDIT.COM 6-7-111  y/n: yError accessing file D:\\UTIL\\EDIT.COM\n\n",
         "Access denied\n"},
        {"two drive letters on one directory",
         {{'C', "c"}, {'D', "c"}},
         "c/new",
         {"d:", "edit.com"},
         "y",
         "c/new/EDIT.COM",
         TIME,
         nothing,
         "Update?  D:\\new\\EDIT.COM 6-7-111  y/n: " + itself},
        {"a file carrying the marker stamp",
         c_and_d,
         "c/new",
         {"d:", "edit.com"},
         "y",
         "c/new/EDIT.COM",
         MARKER_TIME,
         hard_link,
         "Update?  D:\\UTIL\\EDIT.COM 0-0-80  y/n: " + itself},
    };
    for (const same_file_case& c : cases) {
        SCOPED_TRACE(c.what);
        fixture_tree tree;
        tree.add({c.file, "the one file", c.time});
        c.link(tree);
        run_result result = tree.run({c.arguments, c.drives, c.working_directory, c.keys});
        EXPECT_EQ(result.output, c.output);
        std::string errors = c.errors;
        for (size_t at; (at = errors.find("{root}")) != std::string::npos;)
            errors.replace(at, 6, tree.root());
        EXPECT_EQ(result.errors, errors);
        expect_file(tree, {c.file, "the one file", c.time});
    }
}

// Two different files alike in size, stamp and attributes, also with the
// marker stamp: the probe finds two files, the update goes on, and the
// source keeps its exact time.
TEST(UpdateSameFile, TwoAlikeFilesAreStillUpdated)
{
    for (const host_time& time : {TIME, MARKER_TIME}) {
        SCOPED_TRACE(time.utc);
        fixture_tree tree;
        tree.add({"c/new/EDIT.COM", "same", time});
        tree.add({"d/EDIT.COM", "SAME", time});
        run_result result = tree.run({{"d:", "edit.com"}, {{'C', "c"}, {'D', "d"}}, "c/new", "y"});
        std::string date = time.utc == TIME.utc ? "6-7-111" : "0-0-80";
        EXPECT_EQ(result.output, "Update?  D:\\EDIT.COM " + date +
                                     "  y/n: y\nD:\\EDIT.COM\n  1 file copied.\n\n\n");
        expect_file(tree, {"c/new/EDIT.COM", "same", time});
        expect_file(tree, {"d/EDIT.old", "SAME", {time.utc}}); // in DOS's 2-second form
        EXPECT_EQ(read_file(tree.host("d/EDIT.COM")), "same");
    }
}

// On local file systems the identity tells two alike files apart, and no
// marker stamp is tried: an existing backup alike to the found copy, whose
// question is answered no, keeps even its change time (any stamp set, or a
// byte written and cut back, moves it), run by root and by nobody.
TEST(UpdateSameFile, AlikeFilesOnLocalFileSystemsAreNotProbed)
{
    const host_time alike = {"1991-03-15 10:20:30", 987654321};
    std::string skipped;
    for (bool on_tmpfs : {false, true}) {
        for (bool unprivileged : {false, true}) {
            SCOPED_TRACE(std::string(on_tmpfs ? "tmpfs" : "the temporary folder's file system") +
                         (unprivileged ? ", as nobody" : ", as root"));
            fixture_tree tree;
            mounts mounted;
            std::string refused = on_tmpfs ? mount_at(tree, mounted, "tmpfs", "tmpfs", 0, "d") : "";
            if (!refused.empty()) {
                skipped = refused;
                continue;
            }
            tree.add({"c/new/EDIT.COM", "the new file", TIME});
            tree.add({"d/X/EDIT.COM", "the old copy", alike, 0666});
            tree.add({"d/X/EDIT.old", "THE OLD COPY", alike, 0666});
            struct timespec changed = status_of(tree.host("d/X/EDIT.old")).st_ctim;
            run_options options({"d:", "edit.com"}, {{'C', "c"}, {'D', "d"}}, "c/new", "yn");
            options.unprivileged = unprivileged;
            run_result result = tree.run(options);
            EXPECT_EQ(result.output, "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y\nDestination file "
                                     "exists. Overwrite D:\\X\\EDIT.old ?  y/n:  n\n");
            struct timespec after = status_of(tree.host("d/X/EDIT.old")).st_ctim;
            EXPECT_EQ(after.tv_sec, changed.tv_sec);
            EXPECT_EQ(after.tv_nsec, changed.tv_nsec);
            expect_file(tree, {"d/X/EDIT.old", "THE OLD COPY", alike, 0666});
            expect_file(tree, {"d/X/EDIT.COM", "the old copy", alike, 0666});
        }
    }
    if (!skipped.empty())
        GTEST_SKIP() << skipped;
}

} // namespace
