// UPDATE.COM and TAGSCAN.COM at work in DOSBox, and parity with the Linux
// build.
//
// Every scenario runs twice on identical fixtures: in DOSBox, all scenarios
// from one batch file in a single launch, and with the Linux programs, whose
// host layer maps DOS_DRIVE_C and DOS_DRIVE_D to the fixture directories.
// Their standard outputs must be equal apart from what the platforms do
// differently, which the comparison takes out:
//  - DOS ends lines with CR LF;
//  - the host echoes each key it reads; DOSBox does not echo a key read from
//    a redirected file;
//  - DOSBox has 26 logical drives, the host layer as many as its last drive
//    and at least 5 (one test shows the difference);
//  - DOSBox returns directory entries sorted, the host in directory order:
//    the fixtures hold at most one candidate per level, so order never shows;
//  - DOSBox shows host names as 8.3 upper case: the fixtures use such names,
//    and file trees are compared ignoring case (a new backup is "EDIT.OLD"
//    under DOSBox, "EDIT.old" on the host).
// DOS's error stream goes to DOSBox's screen: only standard output and exit
// codes are compared. DOSBox ignores Set File Date and Time, so stamps of
// the copies are not compared either.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_files_and_processes.h"

namespace fs = std::filesystem;

namespace {

using namespace dos_tests;

const char SOURCE_TEXT[] = "EDIT version 2\r\n"; // C:EDIT.COM, the file update copies
const char BANNER_LINE[] = "Zarn Standard Version String for file: ";
// tagscan's scan buffer in both builds: the first size the heap grants.
const size_t SCAN_BUFFER_SIZE = 31 * 1024;
const size_t WINDOW_OVERLAP = 1024;
const int DOSBOX_TIMEOUT_SECONDS = 60;
const int MAXIMUM_EXIT_CODE_SEEN = 8; // the batch file tells 0 to 7 apart, and "8 or more"
const int PROBE_EXIT_CODE = 7;

// --- files ------------------------------------------------------------------

// The bytes of a literal that holds NULs, without its terminator.
template <size_t size> std::string bytes_of(const char (&literal)[size])
{
    return std::string(literal, size - 1);
}

// Modification time 10:00 local time on the day, as both platforms show it.
void write_dated(const fs::path& path, const std::string& bytes, int year, int month, int day)
{
    write_file(path, bytes);
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 10;
    local.tm_isdst = -1;
    const struct timespec times[2] = {{mktime(&local), 0}, {mktime(&local), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

// Every regular file below root: its path in upper case and its content.
std::map<std::string, std::string> tree_of(const fs::path& root)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            tree[upper_case(fs::relative(entry.path(), root).generic_string())] =
                read_file(entry.path());
    return tree;
}

// --- fixtures ---------------------------------------------------------------

// Drive C: the source, both programs (tagscan scans its own image) and the
// files tagscan scans.
void build_drive_c(const fs::path& c)
{
    write_dated(c / "EDIT.COM", SOURCE_TEXT, 1993, 8, 9);
    fs::copy_file(UPDATE_COM, c / "UPDATE.COM");
    fs::copy_file(TAGSCAN_COM, c / "TAGSCAN.COM");
    write_file(c / "TOOLS/INNER.TXT", "inner");
    write_file(c / "NOMARK.TXT", "only a %ver in lower case and %VE\r\n");
    write_file(c / "HIDDEN.BIN", bytes_of("\x01\x02%VERApp 1.0\0build 7\0tail"));
    // Escape sequences that would set a title, clear the screen and turn it red.
    write_file(c / "BOMB.BIN", bytes_of("%VER \x1b]0;title\a\x1b[2J\x1b[31mred\tx\x7f\0hid\x1b"
                                        "den\0"));
    // Markers straddling the end of the first and of the second window.
    write_file(c / "STRAD1.BIN", std::string(SCAN_BUFFER_SIZE - 2, '.') + "%VER first window\r\n");
    const size_t second_window_end = 2 * SCAN_BUFFER_SIZE - WINDOW_OVERLAP;
    write_file(c / "STRAD2.BIN",
               std::string(second_window_end - 2, '.') + bytes_of("%VER second window\0"));
    // A marker cut off by the end of the file, with the 'R' that would
    // complete it left behind the data in the buffer by the first window.
    const size_t tail = 100;
    std::string cut_off(SCAN_BUFFER_SIZE + tail - 3, '.');
    cut_off[WINDOW_OVERLAP + tail] = 'R';
    write_file(c / "CUTOFF.BIN", cut_off + "%VE");
}

// Refused at the root; updated in UTIL; an existing backup whose overwrite
// is refused in UTIL\OLD and accepted in UTIL\OLD\NEW.
void build_walk_drive(const fs::path& d)
{
    write_dated(d / "EDIT.COM", "EDIT version 0\r\n", 1989, 7, 4);
    write_dated(d / "UTIL/EDIT.COM", "EDIT version 1\r\n", 1991, 3, 15);
    write_dated(d / "UTIL/OLD/EDIT.COM", "old copy\r\n", 2000, 1, 1);
    write_file(d / "UTIL/OLD/EDIT.OLD", "older backup\r\n");
    write_dated(d / "UTIL/OLD/NEW/EDIT.COM", "new copy\r\n", 2024, 12, 31);
    write_file(d / "UTIL/OLD/NEW/EDIT.OLD", "stale backup\r\n");
}

// A marker beside the file at the root, a marker without it in SUB.
void build_marker_drive(const fs::path& d)
{
    write_dated(d / "MARKER.DAT", "", 1995, 5, 20);
    write_dated(d / "EDIT.COM", "EDIT version 1\r\n", 1991, 3, 15);
    write_dated(d / "SUB/MARKER.DAT", "", 1996, 6, 21);
}

// A copy whose backup exists: the overwrite question comes with the copy open.
void build_break_drive(const fs::path& d)
{
    write_dated(d / "EDIT.COM", "EDIT version 0\r\n", 1989, 7, 4);
    write_file(d / "EDIT.OLD", "older backup\r\n");
}

// EDIT.COM in each of nine nested directories of 8-character names: the
// deeper paths no longer fit DOS's path buffers (67 and 79 characters).
const int DEEP_LEVELS = 9;
std::string deep_directory(int levels)
{
    std::string path = "D:";
    for (int level = 1; level <= levels; level++)
        path += "\\DIRNAME" + std::to_string(level);
    return path;
}

void build_deep_drive(const fs::path& d)
{
    fs::path directory = d;
    for (int level = 1; level <= DEEP_LEVELS; level++) {
        directory /= "DIRNAME" + std::to_string(level);
        write_dated(directory / "EDIT.COM", "deep copy\r\n", 1991, 3, 15);
    }
}

// Names of the new file that DOS's Truename cannot see, one new file in C:
// for each (C:\LINKED.COM, C:\HARDLNK.COM, C:\TWOLET.COM): drive D: holds
// a host symbolic link to the new file's directory, or a host hard link to
// the new file, or is the new file's directory itself under a second letter
// (D: mounted through a link to C:'s folder).
const char ALIAS_TEXT[] = "the new file\r\n";
fs::path drive_c_beside(const fs::path& d) { return d.parent_path() / "c"; }

void build_linked_directory(const fs::path& d)
{
    write_dated(drive_c_beside(d) / "LINKED.COM", ALIAS_TEXT, 1994, 2, 3);
    fs::create_directories(d);
    fs::create_directory_symlink(drive_c_beside(d), d / "LINK");
}

void build_hard_link(const fs::path& d)
{
    write_dated(drive_c_beside(d) / "HARDLNK.COM", ALIAS_TEXT, 1994, 2, 3);
    fs::create_directories(d);
    fs::create_hard_link(drive_c_beside(d) / "HARDLNK.COM", d / "HARDLNK.COM");
}

void build_second_letter(const fs::path& d)
{
    write_dated(drive_c_beside(d) / "TWOLET.COM", ALIAS_TEXT, 1994, 2, 3);
    fs::create_directory_symlink(drive_c_beside(d), d);
}

// Two files alike in size, date and attributes: the probe must still let
// the copy go on.
const char EQUAL_OLD_TEXT[] = "the old file\r\n";
void build_equal_look(const fs::path& d)
{
    write_dated(drive_c_beside(d) / "EQUAL.COM", ALIAS_TEXT, 1994, 2, 3);
    write_dated(d / "EQUAL.COM", EQUAL_OLD_TEXT, 1994, 2, 3);
}

// --- scenarios --------------------------------------------------------------

struct scenario {
    const char* id;        // DOS file names <id>.KEY, <id>.OUT, <id>.EXI: at most 8 characters
    const char* program;   // "TAGSCAN", "UPDATE", or "RTPROBE" (DOS only)
    const char* arguments; // as typed; split at spaces for the host
    std::string keys;      // keyboard input, ending with a no
    void (*build_drive_d)(const fs::path&);
    bool dos_only = false; // the DOS runtime, or DOS's path limits, shown on their own
    const char* on_screen_first = nullptr; // a command run first, its output on DOSBox's screen
    const char* dos_version = nullptr;     // the DOS version DOSBox reports to the program ("2 0")
};

const char DOSBOX_DOS_VERSION[] = "5 0";

const scenario SCENARIOS[] = {
    {"PARGS", "RTPROBE", "args one \"two  words\" \"\" x\"y z\"w\ttab", "n", nullptr, true},
    {"PPRINT", "RTPROBE", "print", "n", nullptr, true},
    {"PHEAP", "RTPROBE", "heap", "n", nullptr, true},
    {"PSTATUS", "RTPROBE", "status", "n", nullptr, true},
    {"PSCREEN", "RTPROBE", "screen", "n", nullptr, true, "TAGSCAN BOMB.BIN"},
    // UPDATE.COM as the probe's child, a break at its second question.
    {"PBREAK", "RTPROBE", "break", "n", build_break_drive, true},
    {"TNOARG", "TAGSCAN", "", "n", nullptr},
    {"TSELF", "TAGSCAN", "TAGSCAN.COM", "n", nullptr},
    {"TMISS", "TAGSCAN", "MISSING.BIN", "n", nullptr},
    {"TWILD", "TAGSCAN", "*.BIN", "n", nullptr},
    {"TNOMARK", "TAGSCAN", "NOMARK.TXT", "n", nullptr},
    {"THIDDEN", "TAGSCAN", "HIDDEN.BIN", "n", nullptr},
    {"TTWO", "TAGSCAN", "HIDDEN.BIN NOMARK.TXT", "n", nullptr},
    {"TSTRAD1", "TAGSCAN", "STRAD1.BIN", "n", nullptr},
    {"TSTRAD2", "TAGSCAN", "STRAD2.BIN", "n", nullptr},
    {"TCUTOFF", "TAGSCAN", "CUTOFF.BIN", "n", nullptr},
    {"TBOMB", "TAGSCAN", "BOMB.BIN", "n", nullptr},
    // The start-up's DOS version check: tagscan needs DOS 2.0, update 3.0.
    {"TDOS2", "TAGSCAN", "TAGSCAN.COM", "n", nullptr, true, nullptr, "2 0"},
    {"TDOS1", "TAGSCAN", "TAGSCAN.COM", "n", nullptr, true, nullptr, "1 0"},
    {"UDOS2", "UPDATE", "d: edit.com", "n", nullptr, true, nullptr, "2 0"},
    {"UNOARG", "UPDATE", "", "n", nullptr},
    {"UONEARG", "UPDATE", "d:", "n", nullptr},
    {"UFOURARG", "UPDATE", "d: edit.com marker.dat extra", "n", nullptr},
    {"UBADDRV", "UPDATE", "~ edit.com", "n", nullptr},
    {"UDRIVEG", "UPDATE", "g: edit.com", "n", nullptr},
    {"UWALK", "UPDATE", "d: edit.com", "nyynyyn", build_walk_drive},
    // An arrow key (0, then its scan code 48h) answers one question, no.
    {"UEXTKEY", "UPDATE", "d: edit.com", std::string("\0Hynn", 5), build_walk_drive, true},
    {"UMARK", "UPDATE", "D: Edit.Com marker.dat", "yyn", build_marker_drive},
    {"UDEEP", "UPDATE", "d: edit.com", "nnnnnnn", build_deep_drive, true},
    // The found copy is the new file under a name Truename cannot see; the
    // host build walks no linked directory, so the first runs in DOSBox only.
    {"ULINKDIR", "UPDATE", "d: linked.com", "yn", build_linked_directory, true},
    {"UHARDLNK", "UPDATE", "d: hardlnk.com", "yn", build_hard_link},
    {"UTWOLET", "UPDATE", "d: twolet.com", "yn", build_second_letter},
    {"UEQUAL", "UPDATE", "d: equal.com", "yn", build_equal_look},
    // Last: the found copy C:\EDIT.COM is the source C:EDIT.COM itself.
    {"USELF", "UPDATE", "c: edit.com", "yn", nullptr},
};

// The host echoes the key that answers each "y/n:" question: the keys given,
// in order.
std::string without_echoed_keys(const std::string& text, const std::string& keys)
{
    std::string result;
    size_t from = 0;
    size_t next_key = 0;
    for (size_t question; (question = text.find("y/n:", from)) != std::string::npos;) {
        size_t key = question + 4;
        while (key < text.size() && text[key] == ' ')
            key++;
        result.append(text, from, key - from);
        from = key;
        if (next_key < keys.size() && key < text.size() && text[key] == keys[next_key]) {
            from = key + 1;
            next_key++;
        }
    }
    return result + text.substr(from);
}

bool runs_on_host(const scenario& s) { return !s.dos_only; }

struct outcome {
    std::string dos_raw_output; // as written, CR LF included
    std::string dos_output;
    int dos_exit = -1;
    std::string host_output;
    int host_exit = -1;
};

class DosBoxSuite : public ::testing::Test {
protected:
    static fs::path root;
    static std::map<std::string, outcome> outcomes;
    static std::string failure; // set when the suite could not run

    static fs::path dos_side() { return root / "dos"; }
    static fs::path host_side() { return root / "host"; }

    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/zdosXXXXXX";
        if (!mkdtemp(pattern)) {
            failure = "no temporary folder";
            return;
        }
        root = pattern;
        fs::create_directories(dos_side() / "c");
        fs::copy_file(RUNTIME_PROBE_COM, dos_side() / "c" / "RTPROBE.COM");
        for (const fs::path& side : {dos_side(), host_side()}) {
            build_drive_c(side / "c");
            for (const scenario& s : SCENARIOS)
                if (s.build_drive_d)
                    s.build_drive_d(side / (std::string("d_") + s.id));
        }
        run_in_dosbox();
        run_on_host();
    }

    static void TearDownTestSuite()
    {
        if (!root.empty())
            fs::remove_all(root);
    }

    // One batch file for every scenario: drive D: remounted where the
    // scenario has one, the program with its keys, the exit code by ranges
    // of "if errorlevel" (true for that code or more). DOSBox opens the
    // redirection of an "if" line even when the condition is false, so the
    // code is appended: only the true line writes.
    static void run_in_dosbox()
    {
        const fs::path c = dos_side() / "c";
        std::string batch = "@echo off\r\n";
        for (const scenario& s : SCENARIOS) {
            const std::string id = s.id;
            write_file(c / (id + ".KEY"), s.keys);
            if (s.build_drive_d) {
                batch += "mount -u d\r\n";
                batch += "mount d " + (dos_side() / ("d_" + id)).string() + "\r\n";
            }
            if (s.on_screen_first)
                batch += std::string(s.on_screen_first) + "\r\n";
            if (s.dos_version)
                batch += std::string("ver set ") + s.dos_version + "\r\n";
            batch += std::string(s.program) + " " + s.arguments + " < " + id + ".KEY > " + id +
                     ".OUT\r\n";
            if (s.dos_version)
                batch += std::string("ver set ") + DOSBOX_DOS_VERSION + "\r\n";
            for (int code = 0; code < MAXIMUM_EXIT_CODE_SEEN; code++)
                batch += "if errorlevel " + std::to_string(code) + " if not errorlevel " +
                         std::to_string(code + 1) + " echo " + std::to_string(code) + ">>" + id +
                         ".EXI\r\n";
            batch += "if errorlevel " + std::to_string(MAXIMUM_EXIT_CODE_SEEN) + " echo " +
                     std::to_string(MAXIMUM_EXIT_CODE_SEEN) + ">>" + id + ".EXI\r\n";
        }
        write_file(c / "RUN.BAT", batch);
        fs::create_directories(root / "home");
        write_file(root / "empty", "");
        const process dosbox = {{"timeout", std::to_string(DOSBOX_TIMEOUT_SECONDS), "dosbox",
                                 "-noconsole", "-c", "mount c " + c.string(), "-c", "c:", "-c",
                                 "call RUN.BAT", "-c", "exit"},
                                root,
                                // HOME keeps DOSBox's configuration file out of the real home.
                                {{"HOME", (root / "home").string()},
                                 {"SDL_VIDEODRIVER", "dummy"},
                                 {"SDL_AUDIODRIVER", "dummy"}},
                                root / "empty",
                                root / "dosbox.log",
                                root / "dosbox.log"};
        const int code = run(dosbox);
        if (code != 0) {
            failure = "DOSBox did not run (exit code " + std::to_string(code) +
                      "; scripts/setup.sh installs it): " + read_file(root / "dosbox.log");
            return;
        }
        for (const scenario& s : SCENARIOS) {
            outcome& o = outcomes[s.id];
            o.dos_raw_output = read_file(c / (std::string(s.id) + ".OUT"));
            o.dos_output = without_carriage_returns(o.dos_raw_output);
            const std::string exit_text = read_file(c / (std::string(s.id) + ".EXI"));
            if (!exit_text.empty())
                o.dos_exit = atoi(exit_text.c_str());
        }
    }

    static void run_on_host()
    {
        const fs::path c = host_side() / "c";
        for (const scenario& s : SCENARIOS) {
            if (!runs_on_host(s))
                continue;
            const std::string id = s.id;
            write_file(host_side() / (id + ".key"), s.keys);
            process p;
            p.arguments = {std::string(s.program) == "UPDATE" ? HOST_UPDATE : HOST_TAGSCAN};
            for (const std::string& word : split_at_spaces(s.arguments))
                p.arguments.push_back(word);
            p.directory = c;
            p.environment = {{"DOS_DRIVE_C", c.string()}};
            if (s.build_drive_d)
                p.environment.push_back({"DOS_DRIVE_D", (host_side() / ("d_" + id)).string()});
            p.input = host_side() / (id + ".key");
            p.output = host_side() / (id + ".out");
            p.error = host_side() / (id + ".err");
            outcome& o = outcomes[id];
            o.host_exit = run(p);
            o.host_output = without_echoed_keys(read_file(p.output), s.keys);
        }
    }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
    }

    static const outcome& of(const char* id) { return outcomes[id]; }
};

fs::path DosBoxSuite::root;
std::map<std::string, outcome> DosBoxSuite::outcomes;
std::string DosBoxSuite::failure;

// The runtime in real mode: command tail, printing with CR LF, heap, file
// status. Each probe ends with exit code 7.
TEST_F(DosBoxSuite, RuntimeProbesShowTheRuntimeAtWork)
{
    std::string alphabet;
    for (int index = 0; index < 300; index++)
        alphabet += static_cast<char>('a' + index % 26);
    const struct {
        const char* id;
        std::string output;
    } cases[] = {
        // Quotes keep white space and are dropped; "" is an empty argument.
        {"PARGS", "count 7, program found\r\n[args][one][two  words][][xy zw][tab] end\r\n"},
        {"PPRINT", "-42|   42|42   |00042|42   |0\r\n"
                   "4000000000|beef|BEEF|Q|text|abc|   right|left    |%\r\n"
                   "   7|7   |xy|-2147483648|5|0042|  z|\r\n" +
                       alphabet + "\r\nlast line"},
        {"PHEAP",
         "31 KiB granted\r\nreleased whole\r\napart yes\r\nmerged yes\r\ntoo large refused\r\n"},
        // A root, a bare drive with ".", and a directory with a trailing '\'
        // have no entry that Find First finds by that name.
        {"PSTATUS", "EDIT.COM 16 bytes\r\nC:\\EDIT.COM 16 bytes\r\nC:\\ directory\r\nC: fails\r\n"
                    "C:. directory\r\nC:\\TOOLS directory\r\nC:\\TOOLS\\ directory\r\n"
                    "C:\\TOOLS\\. directory\r\nC:\\TOOLS\\INNER.TXT 5 bytes\r\n"
                    "C:\\TOOLS\\..\\EDIT.COM 16 bytes\r\nC:\\NOPE fails\r\n*.COM fails\r\n"
                    "C:\\EDIT.CO? fails\r\nQ:\\ fails\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(of(c.id).dos_raw_output, c.output);
        EXPECT_EQ(of(c.id).dos_exit, PROBE_EXIT_CODE);
    }
}

// On the console, a character device, each control byte of the texts but the
// tab shows as '?' (the tab moves to the next tab stop); no escape sequence
// reaches DOSBox's ANSI console, which would have cleared the screen.
TEST_F(DosBoxSuite, TagscanShowsControlBytesOnTheConsoleAsQuestionMarks)
{
    const std::string screen = of("PSCREEN").dos_raw_output;
    EXPECT_NE(screen.find("Zarn Standard Version String for file: BOMB.BIN\r\n"
                          "?]0;title??[2J?[31mred  x? (Hidden hid?den)\r\n"),
              std::string::npos)
        << screen;
    EXPECT_EQ(screen.find('\x1b'), std::string::npos);
}

// Every scenario but the one that shows the drive counts: the same output
// and exit code on both platforms.
TEST_F(DosBoxSuite, BothPlatformsAgreeOnEveryScenario)
{
    for (const scenario& s : SCENARIOS) {
        if (!runs_on_host(s) || std::string(s.id) == "UDRIVEG")
            continue;
        SCOPED_TRACE(s.id);
        EXPECT_EQ(of(s.id).dos_output, of(s.id).host_output);
        EXPECT_EQ(of(s.id).dos_exit, of(s.id).host_exit);
    }
}

TEST_F(DosBoxSuite, TagscanReportsTheFirstVersionStringOfEachFile)
{
    struct expectation {
        const char* id;
        const char* output;
        int exit_code;
    };
    const std::string b = BANNER_LINE;
    const expectation cases[] = {
        // The usage text goes to the error stream.
        {"TNOARG", "Zarn Standard Version String ", 1},
        {"TSELF", "TAGSCAN.COM \nZarn Standard Version String v1.0m", 0},
        {"TMISS", "MISSING.BIN \n*********** File couldn't be opened.", 0},
        {"TWILD", "*.BIN \n*********** File couldn't be opened.", 0},
        {"TNOMARK", "NOMARK.TXT \n************** No version string found.", 0},
        {"THIDDEN", "HIDDEN.BIN \nApp 1.0 (Hidden build 7)", 0},
        {"TTWO", "HIDDEN.BIN \nApp 1.0 (Hidden build 7)", 0},
        {"TSTRAD1", "STRAD1.BIN \nfirst window", 0},
        {"TSTRAD2", "STRAD2.BIN \nsecond window", 0},
        {"TCUTOFF", "CUTOFF.BIN \n************** No version string found.", 0},
        // Redirected to a file, every byte as it is in the file.
        {"TBOMB",
         "BOMB.BIN \n\x1b]0;title\a\x1b[2J\x1b[31mred\tx\x7f (Hidden hid\x1b"
         "den)",
         0},
    };
    for (const expectation& e : cases) {
        SCOPED_TRACE(e.id);
        const std::string expected = e.exit_code == 0 ? b + e.output : std::string(e.output);
        EXPECT_EQ(of(e.id).dos_output, expected);
        EXPECT_EQ(of(e.id).dos_exit, e.exit_code);
    }
}

// A DOS below what a program needs gets one line and exit code 4; below DOS
// 2.0 there is no exit code (int 20h ends the program, which reads as 0).
TEST_F(DosBoxSuite, ProgramsRefuseADosTooOld)
{
    EXPECT_EQ(of("TDOS2").dos_output,
              std::string(BANNER_LINE) + "TAGSCAN.COM \nZarn Standard Version String v1.0m");
    EXPECT_EQ(of("TDOS2").dos_exit, 0);
    EXPECT_EQ(of("TDOS1").dos_raw_output, "This program needs DOS 2.0 or later.\r\n");
    EXPECT_EQ(of("TDOS1").dos_exit, 0);
    EXPECT_EQ(of("UDOS2").dos_raw_output, "This program needs DOS 3.0 or later.\r\n");
    EXPECT_EQ(of("UDOS2").dos_exit, 4);
}

// Ctrl-C at the overwrite question, with the found copy open: UPDATE.COM
// closes it, makes the start drive C: current again and ends with code 130
// through 4Ch, its own end; no file is touched.
TEST_F(DosBoxSuite, UpdateEndsACtrlCOnTheStartDrive)
{
    EXPECT_EQ(of("PBREAK").dos_raw_output,
              "Update?  D:\\EDIT.COM 7-4-89  y/n: \r\n"
              "Destination file exists. Overwrite D:\\EDIT.old ?  y/n:  \r\n"
              "started yes, exit 130 by 4Ch, drive C, 1 closed after the break\r\n");
    EXPECT_EQ(of("PBREAK").dos_exit, PROBE_EXIT_CODE);
    const std::map<std::string, std::string> untouched = {
        {"EDIT.COM", "EDIT version 0\r\n"},
        {"EDIT.OLD", "older backup\r\n"},
    };
    EXPECT_EQ(tree_of(dos_side() / "d_PBREAK"), untouched);
}

TEST_F(DosBoxSuite, UpdateRefusesBadCommandLines)
{
    const char syntax[] = "Syntax: 'Update target_drive file_name [search_file]'\n";
    for (const char* id : {"UNOARG", "UONEARG", "UFOURARG"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(of(id).dos_output, syntax);
        EXPECT_EQ(of(id).dos_exit, 1);
    }
    // '~' masks to drive number 29, beyond every drive count.
    EXPECT_EQ(of("UBADDRV").dos_output, "invalid drive \n");
    EXPECT_EQ(of("UBADDRV").dos_exit, 3);
}

// DOSBox reports 26 logical drives, so G: passes the drive check there and
// the first search fails; the host layer counts drives up to E: here.
TEST_F(DosBoxSuite, DriveCountsDifferBetweenDosBoxAndHost)
{
    EXPECT_EQ(of("UDRIVEG").dos_output, "Error on Find 1st call, Return = 3\n");
    EXPECT_EQ(of("UDRIVEG").dos_exit, 0);
    EXPECT_EQ(of("UDRIVEG").host_output, "invalid drive \n");
    EXPECT_EQ(of("UDRIVEG").host_exit, 3);
}

TEST_F(DosBoxSuite, UpdateOffersEachCopyAndKeepsBackups)
{
    EXPECT_EQ(
        of("UWALK").dos_output,
        "Update?  D:\\EDIT.COM 7-4-89  y/n: \nFile not copied.\n\n"
        "Update?  D:\\UTIL\\EDIT.COM 3-15-91  y/n: \nD:\\UTIL\\EDIT.COM\n  1 file copied.\n\n\n"
        "Update?  D:\\UTIL\\OLD\\EDIT.COM 1-1-100  y/n: "
        "\nDestination file exists. Overwrite D:\\UTIL\\OLD\\EDIT.old ?  y/n:  \n"
        "Update?  D:\\UTIL\\OLD\\NEW\\EDIT.COM 12-31-124  y/n: "
        "\nDestination file exists. Overwrite D:\\UTIL\\OLD\\NEW\\EDIT.old ?  y/n:  \n"
        "\nD:\\UTIL\\OLD\\NEW\\EDIT.COM\n  1 file copied.\n\n\n");
    const std::map<std::string, std::string> expected = {
        {"EDIT.COM", "EDIT version 0\r\n"},        {"UTIL/EDIT.COM", SOURCE_TEXT},
        {"UTIL/EDIT.OLD", "EDIT version 1\r\n"},   {"UTIL/OLD/EDIT.COM", "old copy\r\n"},
        {"UTIL/OLD/EDIT.OLD", "older backup\r\n"}, {"UTIL/OLD/NEW/EDIT.COM", SOURCE_TEXT},
        {"UTIL/OLD/NEW/EDIT.OLD", "new copy\r\n"},
    };
    EXPECT_EQ(tree_of(dos_side() / "d_UWALK"), expected);
    EXPECT_EQ(tree_of(host_side() / "d_UWALK"), expected);
}

// The offer names the file in the marker's directory with the marker's date;
// where the file is missing, the backup cannot open it and nothing is copied.
TEST_F(DosBoxSuite, UpdateFollowsAMarkerFile)
{
    EXPECT_EQ(
        of("UMARK").dos_output,
        "Update?  D:\\EDIT.COM 5-20-95  y/n: \nD:\\EDIT.COM\n  1 file copied.\n\n\n"
        "Update?  D:\\SUB\\EDIT.COM 6-21-96  y/n: Could not access file D:\\SUB\\EDIT.COM\n\n");
    const std::map<std::string, std::string> expected = {
        {"EDIT.COM", SOURCE_TEXT},
        {"EDIT.OLD", "EDIT version 1\r\n"},
        {"MARKER.DAT", ""},
        {"SUB/MARKER.DAT", ""},
    };
    EXPECT_EQ(tree_of(dos_side() / "d_UMARK"), expected);
    EXPECT_EQ(tree_of(host_side() / "d_UMARK"), expected);
}

// An extended key is one key press: the first question is refused, the
// second taken by the y behind it.
TEST_F(DosBoxSuite, UpdateTakesAnExtendedKeyAsOneNo)
{
    const std::string refused = "  y/n: \nFile not copied.\n\n";
    EXPECT_EQ(of("UEXTKEY").dos_output,
              "Update?  D:\\EDIT.COM 7-4-89" + refused +
                  "Update?  D:\\UTIL\\EDIT.COM 3-15-91  y/n: \nD:\\UTIL\\EDIT.COM\n"
                  "  1 file copied.\n\n\n" +
                  "Update?  D:\\UTIL\\OLD\\EDIT.COM 1-1-100" + refused +
                  "Update?  D:\\UTIL\\OLD\\NEW\\EDIT.COM 12-31-124" + refused);
    EXPECT_EQ(read_file(dos_side() / "d_UEXTKEY" / "EDIT.COM"), "EDIT version 0\r\n");
}

// Paths that would not fit DOS's buffers are refused with a message, never
// written past: the destination (67 characters) from level 7 on, the search
// pattern (79) from level 8, the subdirectory path (79) at level 9.
TEST_F(DosBoxSuite, UpdateRefusesPathsBeyondDosBuffers)
{
    std::string expected;
    for (int level = 1; level <= 6; level++)
        expected +=
            "Update?  " + deep_directory(level) + "\\EDIT.COM 3-15-91  y/n: \nFile not copied.\n\n";
    expected += "Path too long, skipped: " + deep_directory(7) + "\\EDIT.COM\n";
    expected += "Path too long, skipped: " + deep_directory(8) + "\\EDIT.COM\n";
    expected += "Path too long, skipped: " + deep_directory(9) + "\n";
    EXPECT_EQ(of("UDEEP").dos_output, expected);
    EXPECT_EQ(of("UDEEP").dos_exit, 0);
}

// DOSBox ignores the probe's marker stamp; the Truenames of C:EDIT.COM and
// C:\EDIT.COM still show one file, and the file keeps its content.
TEST_F(DosBoxSuite, UpdateNeverCopiesTheSourceOverItself)
{
    EXPECT_EQ(of("USELF").dos_output,
              "Update?  C:\\EDIT.COM 8-9-93  y/n: Cannot copy file C:EDIT.COM to itself.\n\n");
    for (const fs::path& side : {dos_side(), host_side()}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(read_file(side / "c" / "EDIT.COM"), SOURCE_TEXT);
        const std::map<std::string, std::string> tree = tree_of(side / "c");
        ASSERT_EQ(tree.count("EDIT.OLD"), 1u);
        EXPECT_EQ(tree.at("EDIT.OLD"), SOURCE_TEXT);
    }
}

// DOSBox ignores the probe's marker stamp and Truename cannot see these
// names, but the host shares one file between them: the copier's length
// probe finds one file, the update is refused, and the new file keeps every
// byte (its backup is made through the other name, as a copy). Two files
// that only look alike are still told apart and copied.
TEST_F(DosBoxSuite, UpdateNeverCopiesTheSourceOverItselfUnderHostNames)
{
    const struct {
        const char* id;
        const char* file;
        const char* found;
        const char* backup; // below drive C:'s folder
    } cases[] = {
        {"ULINKDIR", "LINKED.COM", "D:\\LINK\\LINKED.COM", "LINKED.OLD"},
        {"UHARDLNK", "HARDLNK.COM", "D:\\HARDLNK.COM", nullptr},
        {"UTWOLET", "TWOLET.COM", "D:\\TWOLET.COM", "TWOLET.OLD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(of(c.id).dos_output, std::string("Update?  ") + c.found +
                                           " 2-3-94  y/n: Cannot copy file C:" + c.file +
                                           " to itself.\n\n");
        EXPECT_EQ(read_file(dos_side() / "c" / c.file), ALIAS_TEXT);
        if (c.backup) {
            EXPECT_EQ(tree_of(dos_side() / "c").at(c.backup), ALIAS_TEXT);
        }
    }
    EXPECT_EQ(tree_of(dos_side() / "d_UHARDLNK"),
              (std::map<std::string, std::string>{{"HARDLNK.COM", ALIAS_TEXT},
                                                  {"HARDLNK.OLD", ALIAS_TEXT}}));
    EXPECT_EQ(of("UEQUAL").dos_output,
              "Update?  D:\\EQUAL.COM 2-3-94  y/n: \nD:\\EQUAL.COM\n  1 file copied.\n\n\n");
    const std::map<std::string, std::string> copied = {{"EQUAL.COM", ALIAS_TEXT},
                                                       {"EQUAL.OLD", EQUAL_OLD_TEXT}};
    EXPECT_EQ(tree_of(dos_side() / "d_UEQUAL"), copied);
    EXPECT_EQ(tree_of(host_side() / "d_UEQUAL"), copied);
}

} // namespace
