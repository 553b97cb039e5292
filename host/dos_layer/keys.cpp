// Read Keyboard with Echo: one key from standard input, without waiting for
// Enter, echoed to standard output. On a terminal, its own echo and line
// editing are off for that read only; a signal that ends the process during
// the read (Ctrl-C) first puts the terminal back as it was. Stopped at a
// question (Ctrl-Z), the program puts the terminal back before it stops;
// continued, it takes single keys again and shows the question once more.
//
// A terminal sends some keys as several bytes: arrows, function keys, Home
// and End as escape sequences, non-ASCII characters as UTF-8. On a terminal
// such a key is read whole, so one key press answers one question. An escape
// sequence is returned as ESC and echoes nothing (its bytes would move the
// cursor or show as garbage); a UTF-8 character echoes whole and is returned
// as its first byte. Redirected input is read one byte per key.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <termios.h>
#include <unistd.h>

#include "dos_layer.h"

namespace {

const int ENDING_SIGNALS[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
enum { ENDING_SIGNAL_COUNT = sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0] };

struct termios saved_terminal;
struct termios key_mode;
volatile sig_atomic_t terminal_changed;
struct sigaction saved_actions[ENDING_SIGNAL_COUNT];
struct sigaction saved_stop_action;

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

// Puts the terminal back and stops; once continued, takes single keys
// again and shows the waiting question on the line the shell left.
void stop_on_signal(int number)
{
    int saved_errno = errno;
    restore_terminal();
    struct sigaction stop = {}, own;
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(number, &stop, &own);
    sigset_t only_stop;
    sigemptyset(&only_stop);
    sigaddset(&only_stop, number);
    sigprocmask(SIG_UNBLOCK, &only_stop, nullptr);
    raise(number); // stops here until continued
    sigaction(number, &own, nullptr);
    if (tcsetattr(STDIN_FILENO, TCSANOW, &key_mode) == 0)
        terminal_changed = 1;
    size_t length;
    const char* question = console_pending_line(&length);
    ssize_t shown = write(STDOUT_FILENO, question, length);
    (void)shown; // a question that cannot be shown again is still answered
    errno = saved_errno;
}

void catch_ending_signals(void)
{
    struct sigaction action = {};
    action.sa_handler = end_on_signal;
    sigemptyset(&action.sa_mask);
    for (int index = 0; index < ENDING_SIGNAL_COUNT; index++)
        sigaction(ENDING_SIGNALS[index], &action, &saved_actions[index]);
    action.sa_handler = stop_on_signal;
    sigaction(SIGTSTP, &action, &saved_stop_action);
}

void release_ending_signals(void)
{
    for (int index = 0; index < ENDING_SIGNAL_COUNT; index++)
        sigaction(ENDING_SIGNALS[index], &saved_actions[index], nullptr);
    sigaction(SIGTSTP, &saved_stop_action, nullptr);
}

// Turns the terminal's echo and line editing off, keeping signals on.
bool enter_key_mode(void)
{
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved_terminal) != 0)
        return false;
    key_mode = saved_terminal;
    key_mode.c_lflag &= (tcflag_t) ~(ICANON | ECHO);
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

const unsigned char ESCAPE = 0x1B;
// How long the rest of a key's bytes may take after its first byte. A
// terminal sends a key's bytes together; a lone Esc press is followed by
// nothing, and ends the read after this wait.
const int REST_OF_KEY_MS = 50;

// Reads one byte from standard input, retrying after a caught signal.
// Returns -1 at the end of input or on an error.
int read_byte(void)
{
    unsigned char byte = 0;
    ssize_t got;
    do
        got = read(STDIN_FILENO, &byte, 1);
    while (got < 0 && errno == EINTR);
    return got == 1 ? byte : -1;
}

// The next byte of a key when it arrives within REST_OF_KEY_MS; -1 otherwise.
int read_rest_byte(void)
{
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    int ready;
    do
        ready = poll(&input, 1, REST_OF_KEY_MS);
    while (ready < 0 && errno == EINTR);
    return ready == 1 ? read_byte() : -1;
}

bool is_parameter_byte(int byte) { return byte >= 0x20 && byte <= 0x3F; }

// Consumes what follows an ESC: a CSI sequence (ESC [ parameters final,
// also the console's ESC [ [ A for F1), an SS3 sequence (ESC O parameters
// final), Alt with a key (ESC key), or nothing for a lone Esc press. An ESC
// in front of a sequence (Alt with an arrow on some terminals) is skipped.
void skip_escape_sequence(void)
{
    int byte = read_rest_byte();
    if (byte == ESCAPE)
        byte = read_rest_byte();
    if (byte == '[') {
        byte = read_rest_byte();
        if (byte == '[') {
            read_rest_byte();
            return;
        }
        while (is_parameter_byte(byte))
            byte = read_rest_byte();
    } else if (byte == 'O') {
        do
            byte = read_rest_byte();
        while (is_parameter_byte(byte));
    }
}

// The count of continuation bytes that a UTF-8 lead byte announces.
int utf8_continuation_count(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 1;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 2;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 3;
    return 0;
}

// Reads one key press from the terminal and echoes it; see the file's head.
int read_terminal_key(void)
{
    int key = read_byte();
    if (key == ESCAPE) {
        skip_escape_sequence();
        return key;
    }
    if (key < 0)
        return key;
    fputc(key, stdout);
    for (int count = utf8_continuation_count((unsigned char)key); count > 0; count--) {
        int byte = read_rest_byte();
        if (byte < 0)
            break;
        fputc(byte, stdout);
        if ((byte & 0xC0) != 0x80)
            break;
    }
    return key;
}

} // namespace

uint8_t dos_read_key_with_echo(void)
{
    fflush(stdout);
    int key;
    if (enter_key_mode()) {
        key = read_terminal_key();
        restore_terminal();
        release_ending_signals();
    } else {
        key = read_byte();
        if (key >= 0)
            fputc(key, stdout);
    }
    fflush(stdout);
    // At the end of input the question counts as answered no.
    return key < 0 ? 0 : (uint8_t)key;
}
