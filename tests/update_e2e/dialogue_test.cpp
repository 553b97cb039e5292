// The command line, the drive check and the dialogue of one offer, with the
// files each answer leaves.
#include <gtest/gtest.h>

#include "fixture.h"

namespace {

// The usage line printed, alone on the output, when the argument count is wrong.
const char SYNTAX[] = "Syntax: 'Update target_drive file_name [search_file]'\n";

// Zero, one and four arguments are each refused with exit code 1 and nothing on the error stream;
// two and three are the counts the other tests run with.
TEST(UpdateCommandLine, WrongArgumentCountsGetTheSyntaxAndCode1)
{
    fixture_tree tree;
    tree.add_directory("c/new");
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"d:"},
        {"d:", "edit.com", "marker.dat", "extra"},
    };
    for (const auto& arguments : cases) {
        // Only drive C is mapped and no keys are given, since the program must stop before any
        // drive is used.
        run_result result = tree.run({arguments, {{'C', "c"}}});
        EXPECT_EQ(result.output, SYNTAX) << arguments.size();
        EXPECT_EQ(result.errors, "");
        EXPECT_EQ(result.exit_code, 1);
    }
}

// Logical drives: max(5, highest mapped letter + 1). A number equal to the
// count passes the check; a drive that passes but does not exist fails at
// the walk's first search, with exit code 0.
TEST(UpdateCommandLine, DriveNumberIsCheckedAgainstTheCountOfDrives)
{
    // A drive that passes the count check but has no mapping fails at its first search, which
    // prints this line and still exits 0.
    const char* const NOT_FOUND = "Error on Find 1st call, Return = 3\n";
    struct drive_case {
        const char* argument;
        std::map<char, std::string> drives;
        const char* output;
        int exit_code;
    } cases[] = {
        {"f", {{'C', "c"}}, NOT_FOUND, 0},             // 5 = count
        {"G:", {{'C', "c"}}, "invalid drive \n", 3},   // 6 > 5
        {"i", {{'C', "c"}, {'H', "c"}}, NOT_FOUND, 0}, // 8 = count
        {"jolly", {{'C', "c"}, {'H', "c"}}, "invalid drive \n", 3},
        {"1", {{'C', "c"}}, NOT_FOUND, 0}, // 0x11 - 65 is negative
        {"", {{'C', "c"}}, NOT_FOUND, 0},  // the root is ":\" alone
        {" d", {{'C', "c"}, {'D', "c"}}, NOT_FOUND, 0},
        {"c", {{'C', "c"}}, "", 0},
        {"Cat", {{'C', "c"}}, "", 0},
    };
    // One tree serves all cases because nothing is ever copied: the mapped drives all point at c,
    // which holds only an empty c/new.
    fixture_tree tree;
    tree.add_directory("c/new");
    for (const drive_case& c : cases) {
        run_result result = tree.run({{c.argument, "edit.com"}, c.drives});
        EXPECT_EQ(result.output, c.output) << quoted(c.argument);
        EXPECT_EQ(result.exit_code, c.exit_code) << quoted(c.argument);
    }
}

// A drive variable that names no directory is said on the error stream, once,
// before the searches of that drive fail.
TEST(UpdateCommandLine, DriveVariableThatNamesNoDirectoryIsSaid)
{
    // The working directory does hold EDIT.COM, so the message concerns drive D alone; the same
    // file also serves as a path that exists but is not a directory.
    fixture_tree tree;
    tree.add({"c/new/EDIT.COM", "new", {"2024-12-31 23:59:58"}});
    const struct {
        const char* path;
        const char* why;
    } cases[] = {
        {"missing", "No such file or directory"},
        {"c/new/EDIT.COM", "Not a directory"},
    };
    for (const auto& c : cases) {
        run_result result = tree.run({{"d:", "edit.com"}, {{'C', "c"}, {'D', c.path}}});
        EXPECT_EQ(result.output, "Error on Find 1st call, Return = 3\n") << c.path;
        // The message shows the host path the variable holds, so tree.host builds the expected
        // text.
        EXPECT_EQ(result.errors, "update: DOS_DRIVE_D=" + tree.host(c.path) +
                                     " names no directory (" + c.why + "): there is no drive D:\n")
            << c.path;
        EXPECT_EQ(result.exit_code, 0) << c.path;
    }
}

// The found copy's time; the offer shows it as month-day-year with the year less 1900, as 3-15-91.
const host_time OLD_TIME = {"1991-03-15 10:20:30"};
// The source's time carries nanoseconds, which the updated copy does not keep: it gets
// NEW_TIME_STORED, whose 58 seconds are already even.
const host_time NEW_TIME = {"2024-12-31 23:59:58", 250000000};
const host_time NEW_TIME_STORED = {"2024-12-31 23:59:58"}; // in DOS's 2-second form
const host_time MARKER_TIME = {"2000-01-01 08:00:00"};
// One file per role: the source in the working directory, the copy found on D before and after an
// update, and the backup, which keeps the found copy's old data and time under the extension old.
const tree_file SOURCE = {"c/new/EDIT.COM", "new contents", NEW_TIME};
const tree_file FOUND = {"d/UTIL/EDIT.COM", "old", OLD_TIME};
const tree_file UPDATED = {"d/UTIL/EDIT.COM", "new contents", NEW_TIME_STORED};
const tree_file BACKUP = {"d/UTIL/EDIT.old", "old", OLD_TIME};
// The question printed for FOUND; the typed key is echoed right after it.
const char OFFER[] = "Update?  D:\\UTIL\\EDIT.COM 3-15-91  y/n: ";
// Printed after a yes once the copy succeeds; each successful case adds one more newline after it.
const char COPIED[] = "\nD:\\UTIL\\EDIT.COM\n  1 file copied.\n\n";

// One dialogue: the files built before, the arguments and typed keys, then the exact output, the
// files checked by expect_file, and the paths that must not exist afterwards.
struct dialogue_case {
    const char* what;
    std::vector<tree_file> before;
    std::vector<std::string> arguments;
    std::string keys;
    std::string output;
    std::vector<tree_file> after;
    std::vector<std::string> absent;
    std::string errors = ""; // the error stream; "{root}" stands for the tree's root
};

// Each case gets a fresh tree with C mapped to c and D to d, and runs from c/new, where SOURCE
// lives when the case includes it.
void run_dialogue(const dialogue_case& c)
{
    SCOPED_TRACE(c.what);
    fixture_tree tree;
    tree.add_directory("c/new");
    tree.add_directory("d");
    tree.add_all(c.before);
    run_result result = tree.run({c.arguments, {{'C', "c"}, {'D', "d"}}, "c/new", c.keys});
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exit_code, 0);
    std::string errors = c.errors;
    // Replaces every {root}; 6 is the length of that marker text.
    for (size_t at; (at = errors.find("{root}")) != std::string::npos;)
        errors.replace(at, 6, tree.root());
    EXPECT_EQ(result.errors, errors);
    for (const tree_file& file : c.after)
        expect_file(tree, file);
    // status_of gives st_mode 0 for a path that lstat cannot find.
    for (const std::string& path : c.absent)
        EXPECT_EQ(status_of(tree.host(path)).st_mode, 0u) << path << " exists";
}

TEST(UpdateDialogue, AnswersAndWhatTheyLeave)
{
    // Its own data and earlier time show whether the backup step overwrote it or left it alone.
    tree_file backup_present = {"d/UTIL/EDIT.old", "older", {"1990-01-01 00:00:00"}};
    // A read-only found copy: the backup is still made, with the same 0444 mode, before the write
    // to the copy fails with Access denied.
    tree_file read_only = FOUND;
    read_only.mode = 0444;
    tree_file read_only_backup = BACKUP;
    read_only_backup.mode = 0444;
    // An empty marker. With a third argument, the offer names EDIT.COM in the marker's directory
    // but shows the marker's date, 1-1-100 for the year 2000.
    tree_file marker = {"d/UTIL/MARKER.DAT", "", MARKER_TIME};
    tree_file old_named_source = {"c/new/EDIT.OLD", "new contents", NEW_TIME};
    // expect_file compares its nanoseconds exactly afterwards, so any new time set on it would
    // show.
    tree_file old_named = {"d/UTIL/EDIT.OLD", "old", {"1991-03-15 10:20:30", 987654321}};
    // Cases of note: the drive may lack its colon, and the file name's case does not matter; end
    // of input counts as a no; a second key answers the question about an existing backup, and a
    // no there leaves both files; when the found copy is the source, the backup is still made
    // before the copy is refused; with no source in the working directory, each accepted copy gets
    // its backup but is not updated.
    const dialogue_case cases[] = {
        {"yes",
         {SOURCE, FOUND},
         {"d:", "edit.com"},
         "y",
         OFFER + std::string("y") + COPIED + "\n",
         {SOURCE, UPDATED, BACKUP},
         {}},
        {"capital yes",
         {SOURCE, FOUND},
         {"d", "Edit.Com"},
         "Y",
         OFFER + std::string("Y") + COPIED + "\n",
         {UPDATED, BACKUP},
         {}},
        {"no",
         {SOURCE, FOUND},
         {"d:", "edit.com"},
         "n",
         OFFER + std::string("n\nFile not copied.\n\n"),
         {SOURCE, FOUND},
         {BACKUP.path}},
        {"end of input counts as no",
         {SOURCE, FOUND},
         {"d:", "edit.com"},
         "",
         OFFER + std::string("\nFile not copied.\n\n"),
         {FOUND},
         {BACKUP.path}},
        {"backup present, replaced",
         {SOURCE, FOUND, backup_present},
         {"d:", "edit.com"},
         "yy",
         OFFER +
             std::string("y\nDestination file exists. Overwrite D:\\UTIL\\EDIT.old ?  y/n:  y\n") +
             COPIED + "\n",
         {UPDATED, BACKUP},
         {}},
        {"backup present, kept",
         {SOURCE, FOUND, backup_present},
         {"d:", "edit.com"},
         "yn",
         OFFER +
             std::string("y\nDestination file exists. Overwrite D:\\UTIL\\EDIT.old ?  y/n:  n\n"),
         {FOUND, backup_present},
         {}},
        {"marker file",
         {SOURCE, FOUND, marker},
         {"d:", "edit.com", "marker.dat"},
         "y",
         "Update?  D:\\UTIL\\EDIT.COM 1-1-100  y/n: y" + std::string(COPIED) + "\n",
         {UPDATED, BACKUP},
         {}},
        {"marker without the file",
         {SOURCE, marker},
         {"d:", "edit.com", "marker.dat"},
         "y",
         "Update?  D:\\UTIL\\EDIT.COM 1-1-100  y/n: yCould not access file D:\\UTIL\\EDIT.COM\n\n",
         {SOURCE},
         {FOUND.path, BACKUP.path},
         "File not found\n"},
        {"read-only copy",
         {SOURCE, read_only},
         {"d:", "edit.com"},
         "y",
         OFFER + std::string("yError accessing file D:\\UTIL\\EDIT.COM\n\n"),
         {read_only, read_only_backup},
         {},
         "Access denied\n"},
        {"the found copy is the source",
         {SOURCE},
         {"c:", "edit.com"},
         "y",
         "Update?  C:\\new\\EDIT.COM 12-31-124  y/n: yCannot copy file C:EDIT.COM to itself.\n\n",
         {SOURCE, {"c/new/EDIT.old", "new contents", NEW_TIME_STORED}},
         {}},
        {"EDIT.OLD is its own backup",
         {old_named_source, old_named},
         {"d:", "edit.old"},
         "y",
         "Update?  D:\\UTIL\\EDIT.OLD 3-15-91  y/n: y\n",
         {old_named_source, old_named},
         {}},
        {"no source",
         {FOUND},
         {"d:", "edit.com"},
         "y",
         OFFER + std::string("yCould not access file C:EDIT.COM\n\n"),
         {FOUND, BACKUP},
         {},
         "update: edit.com is not a file in the working directory {root}/c/new: copies you accept "
         "are backed up, "
         "not updated\nFile not found\n"},
    };
    for (const dialogue_case& c : cases)
        run_dialogue(c);
}

// Matches are offered before subdirectories are entered, depth first; the
// found copy's path keeps the host's spelling of directory names.
TEST(UpdateDialogue, WalksDepthFirstWithMatchesBeforeSubdirectories)
{
    // d/Tools/edit.com is found even though its name is lower case and is offered as EDIT.COM,
    // while Tools keeps its spelling; other.txt is never offered.
    fixture_tree tree;
    tree.add_all({SOURCE,
                  {"d/EDIT.COM", "1", {"1980-01-01 00:00:00"}},
                  {"d/Tools/edit.com", "2", {"1999-12-31 12:00:00"}},
                  {"d/Tools/deep/EDIT.COM", "3", {"2107-12-31 23:59:58"}},
                  {"d/Tools/deep/other.txt", "4", OLD_TIME}});
    // The three n keys answer the three offers in the order the walk makes them.
    run_result result = tree.run({{"d:", "edit.com"}, {{'C', "c"}, {'D', "d"}}, "c/new", "nnn"});
    // The top-level match comes first, then Tools before its subdirectory deep; the year 2107
    // shows as 207.
    EXPECT_EQ(result.output,
              "Update?  D:\\EDIT.COM 1-1-80  y/n: n\nFile not copied.\n\n"
              "Update?  D:\\Tools\\EDIT.COM 12-31-99  y/n: n\nFile not copied.\n\n"
              "Update?  D:\\Tools\\deep\\EDIT.COM 12-31-207  y/n: n\nFile not copied.\n\n");
}

// A search file with a wildcard offers the same path once for every match,
// each with that match's own date.
TEST(UpdateDialogue, WildcardSearchOffersOncePerMatch)
{
    // The three matches are empty and differ only in their dates; each offer names EDIT.COM beside
    // them, not the match itself.
    fixture_tree tree;
    tree.add_all({SOURCE,
                  {"d/A.DAT", "", {"2001-02-03 00:00:00"}},
                  {"d/B.DAT", "", {"2002-03-04 00:00:00"}},
                  {"d/C.DAT", "", {"2003-04-05 00:00:00"}}});
    run_result result =
        tree.run({{"d:", "edit.com", "*.dat"}, {{'C', "c"}, {'D', "d"}}, "c/new", "nnn"});
    // Each offer is looked for anywhere in the output, so the order of the matches is not checked.
    for (const char* date : {"2-3-101", "3-4-102", "4-5-103"}) {
        std::string offer =
            std::string("Update?  D:\\EDIT.COM ") + date + "  y/n: n\nFile not copied.\n\n";
        EXPECT_NE(result.output.find(offer), std::string::npos) << date << quoted(result.output);
    }
    // All three dates have seven characters, so three times one offer's length is the whole
    // output, leaving no room for any other text.
    EXPECT_EQ(
        result.output.size(),
        3 * std::string("Update?  D:\\EDIT.COM 2-3-101  y/n: n\nFile not copied.\n\n").size());
}

} // namespace
