// Read Keyboard with Echo from a pipe and from a real terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "dos_layer.h"
#include <gtest/gtest.h>

namespace {

// Feeds the input on standard input, reads keys, and returns what was echoed.
std::string keys_from_pipe(const std::string& input, int reads, std::string* keys)
{
    int in[2], out[2];
    EXPECT_EQ(pipe(in), 0);
    EXPECT_EQ(pipe(out), 0);
    EXPECT_EQ(write(in[1], input.data(), input.size()), (ssize_t)input.size());
    close(in[1]);
    fflush(stdout);
    int saved_in = dup(0), saved_out = dup(1);
    dup2(in[0], 0);
    dup2(out[1], 1);
    for (int count = 0; count < reads; count++)
        keys->push_back((char)dos_read_key_with_echo());
    fflush(stdout);
    dup2(saved_in, 0);
    dup2(saved_out, 1);
    close(saved_in);
    close(saved_out);
    close(in[0]);
    close(out[1]);
    std::string echoed;
    char buffer[64];
    ssize_t got;
    while ((got = read(out[0], buffer, sizeof buffer)) > 0)
        echoed.append(buffer, (size_t)got);
    close(out[0]);
    return echoed;
}

// What the terminal shows up to the end mark, or until five seconds pass
// without output.
std::string drain(int terminal, char end_mark)
{
    std::string seen;
    struct pollfd ready = {terminal, POLLIN, 0};
    char buffer[256];
    while (seen.find(end_mark) == std::string::npos && poll(&ready, 1, 5000) > 0) {
        ssize_t got = read(terminal, buffer, sizeof buffer);
        if (got <= 0)
            break;
        seen.append(buffer, (size_t)got);
    }
    return seen;
}

// Waits (up to five seconds) until the child has switched the terminal's
// line editing off for its read.
bool wait_for_key_mode(int terminal)
{
    for (int tries = 0; tries < 1000; tries++) {
        struct termios now;
        if (tcgetattr(terminal, &now) == 0 && !(now.c_lflag & ICANON))
            return true;
        usleep(5000);
    }
    return false;
}

} // namespace

TEST(KeysTest, OneByteFromAPipeEchoedAndNoAtTheEnd)
{
    std::string keys;
    EXPECT_EQ(keys_from_pipe("yN\n", 2, &keys), "yN");
    EXPECT_EQ(keys, "yN");
    keys.clear();
    EXPECT_EQ(keys_from_pipe("", 2, &keys), "");
    EXPECT_EQ(keys, std::string(2, '\0'));
}

// On a terminal: no Enter needed, the key shows once, the terminal is as it
// was after the read, and Ctrl-C ends the process with it restored.
TEST(KeysTest, TerminalKeyWithoutEnterAndCtrlC)
{
    int terminal = -1;
    fflush(nullptr);
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct termios before, after;
        tcgetattr(0, &before);
        uint8_t key = dos_read_key_with_echo();
        tcgetattr(0, &after);
        bool same = before.c_lflag == after.c_lflag && before.c_cc[VMIN] == after.c_cc[VMIN];
        printf("[%c %s]", key, same ? "restored" : "changed");
        fflush(stdout);
        dos_read_key_with_echo(); // ended by Ctrl-C
        _exit(3);
    }
    struct termios line_mode;
    ASSERT_EQ(tcgetattr(terminal, &line_mode), 0);
    ASSERT_TRUE(wait_for_key_mode(terminal));
    ASSERT_EQ(write(terminal, "y", 1), 1);
    std::string seen = drain(terminal, ']');
    EXPECT_EQ(seen, "y[y restored]");
    ASSERT_TRUE(wait_for_key_mode(terminal));
    ASSERT_EQ(write(terminal, "\x03", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    struct termios after;
    ASSERT_EQ(tcgetattr(terminal, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO), line_mode.c_lflag & (ICANON | ECHO));
    close(terminal);
}

// On a terminal a key press is one key, however many bytes the terminal sends
// for it: escape sequences (CSI and SS3, with parameters) are read whole,
// returned as ESC and not echoed; a lone Esc ends its read after a short wait;
// a UTF-8 character echoes whole. The child reports each key as "<hex>".
TEST(KeysTest, TerminalReadsEachKeyPressWhole)
{
    struct key_press {
        const char* name;
        std::string bytes;
        const char* shown; // echo and report
    };
    const key_press presses[] = {
        {"up arrow", "\x1b[A", "<1b>"},
        {"SS3 up arrow", "\x1bOA", "<1b>"},
        {"F1 as SS3", "\x1bOP", "<1b>"},
        {"F5", "\x1b[15~", "<1b>"},
        {"ctrl right arrow", "\x1b[1;5C", "<1b>"},
        {"console F1", "\x1b[[A", "<1b>"},
        {"alt up arrow", "\x1b\x1b[A", "<1b>"},
        {"alt y", "\x1by", "<1b>"},
        {"y", "y", "y<79>"},
        {"Enter", "\r", "\r\n<a>"},
        {"e acute", "\xc3\xa9", "\xc3\xa9<c3>"},
        {"lone Esc", "\x1b", "<1b>"},
    };
    const int count = (int)(sizeof presses / sizeof presses[0]);
    int terminal = -1;
    fflush(nullptr);
    pid_t child = forkpty(&terminal, nullptr, nullptr, nullptr);
    ASSERT_GE(child, 0);
    if (child == 0) {
        for (int index = 0; index < count; index++) {
            printf("<%x>", dos_read_key_with_echo());
            fflush(stdout);
        }
        _exit(0);
    }
    for (const key_press& press : presses) {
        ASSERT_TRUE(wait_for_key_mode(terminal)) << press.name;
        ASSERT_EQ(write(terminal, press.bytes.data(), press.bytes.size()),
                  (ssize_t)press.bytes.size());
        EXPECT_EQ(drain(terminal, '>'), press.shown) << press.name;
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(terminal);
}

// Redirected input stays one byte per key: "y\n" answers yes, then no.
TEST(KeysTest, PipedEscapeSequenceIsOneKeyPerByte)
{
    std::string keys;
    EXPECT_EQ(keys_from_pipe("\x1b[Ay\n", 5, &keys), "\x1b[Ay\n");
    EXPECT_EQ(keys, "\x1b[Ay\n");
}
