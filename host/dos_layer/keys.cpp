// Read Keyboard with Echo: one byte from standard input, without waiting for
// Enter, echoed to standard output. On a terminal, its own echo and line
// editing are off for that read only; a signal that ends the process during
// the read (Ctrl-C) first puts the terminal back as it was.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "dos_layer.h"

namespace {

const int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
enum { ENDING_SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0] };

struct termios saved_terminal;
volatile sig_atomic_t terminal_changed;
struct sigaction saved_actions[ENDING_SIGNAL_COUNT];

void restore_terminal(void)
{
    if (terminal_changed) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        terminal_changed = 0;
    }
}

// Puts the terminal back, then lets the signal take its usual course.
void end_on_signal(int number)
{
    restore_terminal();
    signal(number, SIG_DFL);
    raise(number);
}

void catch_ending_signals(void)
{
    struct sigaction action = {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    for (int index = 0; index < ENDING_SIGNAL_COUNT; index++)
        sigaction(ENDING_SIGNALS[index], &action, &saved_actions[index]);
}

void release_ending_signals(void)
{
    for (int index = 0; index < ENDING_SIGNAL_COUNT; index++)
        sigaction(ENDING_SIGNALS[index], &saved_actions[index], nullptr);
}

// Turns the terminal's echo and line editing off, keeping signals on.
bool enter_key_mode(void)
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return false;
    struct termios key_mode = saved_terminal;
    key_mode.c_lflag &= (tcflag_t)~(ICANON | ECHO);
    key_mode.c_cc[VMIN] = 1;
    key_mode.c_cc[VTIME] = 0;
    catch_ending_signals();
    terminal_changed = 1;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &key_mode) != 0) {
        terminal_changed = 0;
        release_ending_signals();
        return false;
    }
    return true;
}

} // namespace

uint8_t dos_read_key_with_echo(void)
{
    fflush(stdout);
    bool key_mode = enter_key_mode();
    unsigned char key = 0;
    ssize_t got;
    do
        got = read(STDIN_FILENO, &key, 1);
    while (got < 0 && errno == EINTR);
    if (key_mode) {
        restore_terminal();
        release_ending_signals();
    }
    // At the end of input the question counts as answered no.
    if (got != 1)
        return 0;
    fputc(key, stdout);
    fflush(stdout);
    return key;
}
