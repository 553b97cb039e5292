// The walk's progress on a terminal: while no question waits, one status
// line on the error stream says how many directories were searched and
// which one is searched now. It is drawn at the first search, then at most
// ten times a second, and erased before anything is printed on standard
// output and at the end. When the error stream is no terminal, nothing.
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "dos_layer.h"
#include "terminal_text.h"

namespace {

const long REDRAW_NANOSECONDS = 100000000; // ten times a second
enum {
    STATUS_LINE_SIZE = 512,
    FALLBACK_COLUMNS = 80,
};
const char ERASE_LINE[] = "\r\033[K";

bool shown;
unsigned long searched;
std::string last_directory;
struct timespec last_drawn;

bool time_to_draw(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    long elapsed =
        (now.tv_sec - last_drawn.tv_sec) * 1000000000L + (now.tv_nsec - last_drawn.tv_nsec);
    if (searched > 1 && elapsed < REDRAW_NANOSECONDS)
        return false;
    last_drawn = now;
    return true;
}

size_t terminal_columns(void)
{
    struct winsize size;
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0)
        return FALLBACK_COLUMNS;
    return size.ws_col;
}

// The directory part of a search pattern: without its last name.
size_t directory_length(const char* pattern)
{
    const char* name = strrchr(pattern, '\\');
    size_t length = name ? (size_t)(name - pattern) : strlen(pattern);
    return length == 2 && pattern[1] == ':' ? 3 : length; // a root, "D:\"
}

void draw(void)
{
    char line[STATUS_LINE_SIZE];
    int length = snprintf(line, sizeof line, "update: searched %lu director%s, now in %s", searched,
                          searched == 1 ? "y" : "ies", last_directory.c_str());
    if (length < 0)
        return;
    // One line, never wrapped: cut to the terminal's width. Control
    // characters of the directory's host names show as '?'.
    size_t most = terminal_columns() - 1;
    size_t shown_length = (size_t)length < sizeof line ? (size_t)length : sizeof line - 1;
    if (shown_length > most)
        shown_length = most;
    fputs(ERASE_LINE, stderr);
    write_shown(stderr, line, shown_length, true, SHOW_C0_CONTROLS);
    fflush(stderr);
    shown = true;
}

} // namespace

void progress_searching(const char* pattern)
{
    if (!on_terminal(STDERR_FILENO))
        return;
    // Each directory is searched twice in a row: counted once.
    size_t length = directory_length(pattern);
    if (last_directory.compare(0, std::string::npos, pattern, length) != 0) {
        last_directory.assign(pattern, length);
        searched++;
    }
    if (time_to_draw())
        draw();
}

void progress_erase(void)
{
    if (!shown)
        return;
    shown = write(STDERR_FILENO, ERASE_LINE, strlen(ERASE_LINE)) < 0;
}
