// The built tagscan program, run as a user runs it: its report, usage text
// and exit codes, its own version stamp, and files read through a pipe.
#include <errno.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <stdio.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "test_platform.h"

namespace {

using namespace std::string_literals;

const std::string PROGRAM = TAGSCAN_PROGRAM;
const std::string SAMPLES = SAMPLES_FOLDER;
const std::string BANNER = "Zarn Standard Version String ";

struct run_result {
    std::string output;
    std::string errors;
    int exit_code;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

std::string read_file(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

class TagscanProgram : public ::testing::Test {
protected:
    // Runs tagscan with the arguments (already quoted for the shell).
    run_result run(const std::string& arguments)
    {
        const std::string command = quoted(PROGRAM) + " " + arguments + redirections();
        const int status = system(command.c_str());
        return collect(status);
    }

    std::string redirections() const
    {
        return " >" + quoted(folder_.path() + "/out") + " 2>" + quoted(folder_.path() + "/err");
    }

    run_result collect(int status) const
    {
        EXPECT_TRUE(WIFEXITED(status));
        return {read_file(folder_.path() + "/out"), read_file(folder_.path() + "/err"),
                WEXITSTATUS(status)};
    }

    static std::string report(const std::string& name, const std::string& result)
    {
        return BANNER + "for file: " + name + " \n" + result;
    }

    temporary_folder folder_;
};

// Each program of the tools carries its version string as the first
// "%VER" of its file, in every build.
TEST_F(TagscanProgram, IdentifiesEachProgramOfTheTools)
{
    struct program_case {
        std::string path;
        std::string version;
    } cases[] = {
        {PROGRAM, "Zarn Standard Version String v1.0m"},
        {UPDATE_PROGRAM, "Zarn Update v1.0"},
#if defined(UPDATE_COM)
        {TAGSCAN_COM, "Zarn Standard Version String v1.0m"},
        {UPDATE_COM, "Zarn Update v1.0"},
#endif
    };
    for (const program_case& c : cases) {
        const run_result result = run(quoted(c.path));
        EXPECT_EQ(result.output, report(c.path, c.version));
        EXPECT_EQ(result.errors, "") << c.path;
        EXPECT_EQ(result.exit_code, 0) << c.path;
    }
}

TEST_F(TagscanProgram, UsageWithoutAFileName)
{
    const run_result result = run("");
    EXPECT_EQ(result.output, BANNER);
    EXPECT_EQ(result.errors, "\nUsage: tagscan <filename>");
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(TagscanProgram, ReportsForTheFirstArgument)
{
    const std::string sample = SAMPLES + "/hidden.bin";
    const std::string missing = folder_.path() + "/Missing.BIN";
    const std::string plain = folder_.write("plain.txt", "no version here\n");
    struct report_case {
        std::string arguments;
        std::string name;
        std::string result;
    };
    const report_case cases[] = {
        {quoted(sample), sample, "Demo Widget 2.3 (Hidden build 417, not for release)"},
        {quoted(sample) + " second third", sample,
         "Demo Widget 2.3 (Hidden build 417, not for release)"},
        {quoted(missing), missing, "*********** File couldn't be opened."},
        {quoted(folder_.path()), folder_.path(), "*********** File couldn't be opened."},
        {quoted(folder_.path() + "/*.txt"), folder_.path() + "/*.txt",
         "*********** File couldn't be opened."},
        {quoted(plain), plain, "************** No version string found."},
    };
    for (const report_case& c : cases) {
        const run_result result = run(c.arguments);
        EXPECT_EQ(result.output, report(c.name, c.result)) << c.arguments;
        EXPECT_EQ(result.errors, "") << c.arguments;
        EXPECT_EQ(result.exit_code, 0) << c.arguments;
    }
}

// A version string that would set the terminal's title, clear the screen and
// turn it red, with a tab, a DEL and a byte above 127 among its texts; and a
// file name holding an escape sequence of its own.
const std::string BOMB_NAME = "bomb\x1b[2J.bin";
const std::string BOMB = "%VER \x1b]0;title\a\x1b[2J\x1b[31mred\tx\x7f\xe9\0hid\x1b"
                         "den\0"s;
const std::string BOMB_TEXT = "\x1b]0;title\a\x1b[2J\x1b[31mred\tx\x7f\xe9 (Hidden hid\x1b"
                              "den)";

// Written to a file, the name and the texts go out byte for byte.
TEST_F(TagscanProgram, ControlBytesGoToAFileUnchanged)
{
    const std::string bomb = folder_.write(BOMB_NAME, BOMB);
    const run_result result = run(quoted(bomb));
    EXPECT_EQ(result.output, report(bomb, BOMB_TEXT));
    EXPECT_EQ(result.exit_code, 0);
}

// Runs tagscan on path with a terminal as its output; all it wrote there.
std::string run_on_terminal(const std::string& path)
{
    struct termios raw_mode = {};
    cfmakeraw(&raw_mode); // no output processing: the bytes arrive as written
    int terminal = -1;
    const pid_t child = forkpty(&terminal, nullptr, &raw_mode, nullptr);
    EXPECT_GE(child, 0);
    if (child < 0)
        return "";
    if (child == 0) {
        execl(PROGRAM.c_str(), PROGRAM.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    std::string output;
    char piece[512];
    for (;;) {
        const ssize_t got = read(terminal, piece, sizeof piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // EIO once the program has ended
        output.append(piece, static_cast<size_t>(got));
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(terminal);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return output;
}

// On a terminal every control byte of the name and the texts but the tab is
// shown as '?'; the report's own line end stays.
TEST_F(TagscanProgram, ControlBytesShowAsQuestionMarksOnATerminal)
{
    const std::string bomb = folder_.write(BOMB_NAME, BOMB);
    EXPECT_EQ(run_on_terminal(bomb), report(folder_.path() + "/bomb?[2J.bin",
                                            "?]0;title??[2J?[31mred\tx?\xe9 (Hidden hid?den)"));
}

// The C1 controls U+0080..U+009F (CSI is U+009B) show as '?' on a terminal,
// in UTF-8 (C2 80..C2 9F) as one '?' each and as lone bytes 0x80..0x9F; any
// other UTF-8 character goes out whole, and so does a byte from 0xA0 up
// outside a UTF-8 sequence. Written to a file, every byte stays.
TEST_F(TagscanProgram, C1ControlsShowAsQuestionMarksOnATerminal)
{
    struct terminal_case {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"UTF-8 text", "\xc2\xa9 2024 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
         "\xc2\xa9 2024 caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"C1 in UTF-8",
         "a\xc2\x80"
         "b\xc2\x9b"
         "2Jc\xc2\x9f"
         "d\xc2\xa0",
         "a?b?2Jc?d\xc2\xa0"},
        {"lone C1 bytes",
         "a\x80"
         "b\x9b"
         "2Jc\x9f"
         "d",
         "a?b?2Jc?d"},
        {"continuation bytes without a lead",
         "\xa9\x9b"
         "1m",
         "\xa9?1m"},
        {"overlong C1",
         "\xc0\x9b"
         "1m\xe0\x82\x9b",
         "\xc0?1m\xe0??"},
        {"surrogate and past U+10FFFF", "\xed\xa0\x80 \xf4\x90\x80\x80", "\xed\xa0? \xf4???"},
        {"sequence cut by the end", "ok \xe2\x82", "ok \xe2?"},
        {"sequence cut by a C1 byte",
         "\xe2\x9b"
         "1m",
         "\xe2?1m"},
    };
    for (const terminal_case& c : cases) {
        const std::string path = folder_.write("c1.bin", "%VER" + c.text + "\r\n");
        EXPECT_EQ(run_on_terminal(path), report(path, c.shown)) << c.what;
        EXPECT_EQ(run(quoted(path)).output, report(path, c.text)) << c.what;
    }
}

// A pipe delivers its bytes in pieces; a piece shorter than the buffer is
// not the end of the file.
TEST_F(TagscanProgram, ReadsAPipeToItsEnd)
{
    const std::string command = quoted(PROGRAM) + " /dev/stdin" + redirections();
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(pipe, nullptr);
    const std::string first_piece(5000, 'x');
    fwrite(first_piece.data(), 1, first_piece.size(), pipe);
    fflush(pipe);
    usleep(50 * 1000);
    fputs("%VER piped 1.0\r\n", pipe);
    const run_result result = collect(pclose(pipe));
    EXPECT_EQ(result.output, report("/dev/stdin", "piped 1.0"));
    EXPECT_EQ(result.exit_code, 0);
}

} // namespace
