// update on a real terminal (tmux): keys typed without Enter are echoed
// once, and Ctrl-C at a question ends the process with the terminal as it
// was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fixture.h"

namespace {

std::string capture(const std::string& command)
{
    std::string text;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return text;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        text.append(buffer, got);
    pclose(pipe);
    return text;
}

class tmux_session {
public:
    explicit tmux_session(const fixture_tree& tree)
        : socket_(tree.host(".tmux"))
    {
    }
    ~tmux_session() { system((tmux() + " kill-server 2>/dev/null").c_str()); }

    std::string tmux() const { return "tmux -S " + socket_; }
    void start(const std::string& shell_command) const
    {
        system((tmux() + " new-session -d -x 160 -y 40 sh -c '" + shell_command + "'").c_str());
    }
    void keys(const std::string& tmux_keys) const
    {
        system((tmux() + " send-keys " + tmux_keys).c_str());
    }
    std::string screen() const { return capture(tmux() + " capture-pane -p -t 0 2>/dev/null"); }

    // Waits up to five seconds for the text to appear on the screen.
    bool wait_for(const std::string& text) const
    {
        for (int tries = 0; tries < 250; ++tries) {
            if (screen().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::string socket_;
};

// The new file in C:\NEW, and copies in D:\ (1991) and D:\SUB (1990).
void add_two_copies(fixture_tree& tree)
{
    tree.add({"c/new/EDIT.COM", "new", {"2024-12-31 23:59:58"}});
    tree.add({"d/EDIT.COM", "old", {"1991-03-15 10:20:30"}});
    tree.add({"d/SUB/EDIT.COM", "older", {"1990-01-01 00:00:00"}});
}

// The shell command that runs update d: edit.com in C:\NEW.
std::string update_command(const fixture_tree& tree)
{
    return "cd " + tree.host("c/new") + " && TZ=UTC DOS_DRIVE_C=" + tree.host("c") +
           " DOS_DRIVE_D=" + tree.host("d") + " " + UPDATE_PROGRAM + " d: edit.com";
}

// Runs update d: edit.com in the session, recording everything written to
// the terminal (escape sequences included), answers its one question no and
// gives what was written once it has ended ("ended 0" on the screen).
std::string recorded_run_answered_no(const fixture_tree& tree, const tmux_session& session)
{
    const std::string raw = tree.host("raw");
    session.start("read go; " + update_command(tree) + "; echo \"ended $?\"; sleep 30");
    system((session.tmux() + " pipe-pane -o 'cat >> " + raw + "'").c_str());
    session.keys("Enter");
    if (session.wait_for("y/n:"))
        session.keys("n");
    session.wait_for("ended 0");
    return read_file(raw);
}

TEST(UpdateTerminal, KeysAreEchoedOnceAndCtrlCRestoresTheTerminal)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    fixture_tree tree;
    tree.add({"c/new/EDIT.COM", "new", {"2024-12-31 23:59:58"}});
    tree.add({"d/EDIT.COM", "old", {"1991-03-15 10:20:30"}});
    tree.add({"d/EDIT.old", "older", {"1990-01-01 00:00:00"}});
    const std::string state = tree.host("state");
    // The shell records the terminal's settings before and after update,
    // then shows that the line editor echoes again.
    // The shell traps Ctrl-C so that it outlives update; update itself gets
    // the default action.
    std::string script = "trap : INT; cd " + tree.host("c/new") + " && stty -a > " + state +
                         ".before; " + "TZ=UTC DOS_DRIVE_C=" + tree.host("c") +
                         " DOS_DRIVE_D=" + tree.host("d") + " " + UPDATE_PROGRAM +
                         " d: edit.com; echo \"ended $?\"; stty -a > " + state +
                         ".after; read line; echo \"got $line\"; sleep 30";
    tmux_session session(tree);
    session.start(script);

    ASSERT_TRUE(session.wait_for("y/n:")) << session.screen();
    session.keys("y");
    ASSERT_TRUE(session.wait_for("Overwrite")) << session.screen();
    std::string screen = session.screen();
    EXPECT_NE(screen.find("Update?  D:\\EDIT.COM 3-15-91  y/n: y\n"), std::string::npos) << screen;
    EXPECT_EQ(screen.find("y/n: yy"), std::string::npos) << screen;

    session.keys("C-c");
    ASSERT_TRUE(session.wait_for("ended 130")) << session.screen();
    EXPECT_EQ(read_file(tree.host("d/EDIT.COM")), "old");
    EXPECT_EQ(read_file(tree.host("d/EDIT.old")), "older");

    // The line editor echoes again; by then the settings after are written.
    session.keys("typed Enter");
    EXPECT_TRUE(session.wait_for("typed\ngot typed")) << session.screen();
    EXPECT_EQ(read_file(state + ".after"), read_file(state + ".before"));
}

} // namespace

namespace {

// An arrow key answers one question with no and shows nothing; a lone Esc
// press answers the next one without hanging.
TEST(UpdateTerminal, ArrowAndEscAnswerOneQuestionEach)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    fixture_tree tree;
    add_two_copies(tree);
    std::string script = update_command(tree) + "; echo \"ended $?\"; sleep 30";
    tmux_session session(tree);
    session.start(script);

    ASSERT_TRUE(session.wait_for("3-15-91  y/n:")) << session.screen();
    session.keys("Up");
    ASSERT_TRUE(session.wait_for("1-1-90  y/n:")) << session.screen();
    session.keys("Escape");
    ASSERT_TRUE(session.wait_for("ended 0")) << session.screen();
    std::string screen = session.screen();
    // The pane's lines come without their trailing spaces.
    EXPECT_NE(screen.find("Update?  D:\\EDIT.COM 3-15-91  y/n:\nFile not copied.\n\n"
                          "Update?  D:\\SUB\\EDIT.COM 1-1-90  y/n:\nFile not copied.\n\nended 0"),
              std::string::npos)
        << screen;
    EXPECT_EQ(read_file(tree.host("d/EDIT.COM")), "old");
    EXPECT_EQ(read_file(tree.host("d/SUB/EDIT.COM")), "older");
    EXPECT_EQ(status_of(tree.host("d/EDIT.old")).st_mode, 0u);
}

} // namespace

namespace {

// Ctrl-Z at a question, then fg: the terminal was put back while the
// program was stopped, the question shows again, and one key answers it.
TEST(UpdateTerminal, StoppedAndContinuedAtAQuestion)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    fixture_tree tree;
    add_two_copies(tree);
    const std::string state = tree.host("state");
    tmux_session session(tree);
    // An interactive shell, for job control; PS1 marks where it waits.
    session.start("PS1=READY: bash --norc --noprofile -i");
    ASSERT_TRUE(session.wait_for("READY:")) << session.screen();
    session.keys("'stty -a > " + state + ".before; " + update_command(tree) + "' Enter");
    ASSERT_TRUE(session.wait_for("3-15-91  y/n:")) << session.screen();

    session.keys("C-z");
    ASSERT_TRUE(session.wait_for("Stopped")) << session.screen();
    session.keys("'stty -a > " + state + ".stopped; fg' Enter");
    ASSERT_TRUE(session.wait_for("fg")) << session.screen();
    session.keys("n");
    ASSERT_TRUE(session.wait_for("1-1-90  y/n:")) << session.screen();
    session.keys("y");
    ASSERT_TRUE(session.wait_for("1 file copied.")) << session.screen();
    ASSERT_TRUE(session.wait_for("READY:")) << session.screen();

    std::string screen = session.screen();
    // The question again after fg's own line, answered by one key, echoed once.
    EXPECT_NE(
        screen.find(" d: edit.com\nUpdate?  D:\\EDIT.COM 3-15-91  y/n: n\nFile not copied.\n"),
        std::string::npos)
        << screen;
    EXPECT_EQ(screen.find("y/n: nn"), std::string::npos) << screen;
    EXPECT_EQ(read_file(state + ".stopped"), read_file(state + ".before"));
    EXPECT_EQ(read_file(tree.host("d/EDIT.COM")), "old");
    EXPECT_EQ(read_file(tree.host("d/SUB/EDIT.COM")), "new");
}

} // namespace

namespace {

// On a terminal the walk shows a status line on the error stream, erased
// before each question and at the end; the screen keeps nothing of it.
TEST(UpdateTerminal, StatusLineIsErasedBeforeQuestionsAndAtTheEnd)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    fixture_tree tree;
    tree.add({"c/new/EDIT.COM", "new", {"2024-12-31 23:59:58"}});
    tree.add({"d/SUB/EDIT.COM", "old", {"1991-03-15 10:20:30"}});
    tmux_session session(tree);
    std::string written = recorded_run_answered_no(tree, session);
    ASSERT_TRUE(session.wait_for("ended 0")) << session.screen();

    std::string screen = session.screen();
    EXPECT_EQ(screen.find("searched"), std::string::npos) << screen;
    EXPECT_NE(
        screen.find("\nUpdate?  D:\\SUB\\EDIT.COM 3-15-91  y/n: n\nFile not copied.\n\nended 0"),
        std::string::npos)
        << screen;
    const std::string drawn =
        "\r\033[Kupdate: searched 1 directory, now in D:\\\r\033[KUpdate?  D:\\SUB";
    EXPECT_NE(written.find(drawn), std::string::npos) << quoted(written);
}

} // namespace

namespace {

// A directory named with C1 controls (U+009B in UTF-8, and a lone byte
// 0x9B, both a CSI to some terminals) shows them as '?' on a terminal, on
// standard output and in the status line; redirected, the bytes go out as
// they are.
TEST(UpdateTerminal, ControlCharactersOfNamesShowAsQuestionMarks)
{
    if (system("command -v tmux >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "tmux is not installed";
    }
    fixture_tree tree;
    tree.add({"c/new/EDIT.COM", "new", {"2024-12-31 23:59:58"}});
    tree.add({"d/A\xc2\x9b"
              "2J/B\x9b"
              "5m/EDIT.COM",
              "old",
              {"1991-03-15 10:20:30"}});
    tmux_session session(tree);
    std::string written = recorded_run_answered_no(tree, session);
    ASSERT_TRUE(session.wait_for("ended 0")) << session.screen();
    EXPECT_NE(written.find("Update?  D:\\A?2J\\B?5m\\EDIT.COM 3-15-91  y/n: "), std::string::npos)
        << quoted(written);
    EXPECT_EQ(written.find("\x9b"), std::string::npos) << quoted(written);

    run_result redirected = tree.run({{"d:", "edit.com"}, {{'C', "c"}, {'D', "d"}}, "c/new", "n"});
    EXPECT_EQ(redirected.output, "Update?  D:\\A\xc2\x9b"
                                 "2J\\B\x9b"
                                 "5m\\EDIT.COM 3-15-91  y/n: n\n"
                                 "File not copied.\n\n");
}

} // namespace
