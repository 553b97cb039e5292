// Printing and exit: every text is written out at once, so a question is
// visible before its key is read.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "dos_layer.h"
#include "terminal_text.h"

namespace {

// What was printed since the last line end, so that a question can be
// shown again after the program was stopped and continued; a longer line
// keeps its end.
enum { PENDING_LINE_SIZE = 4096 };
char pending_line[PENDING_LINE_SIZE];
size_t pending_length;

void note_printed(const char* text, size_t length)
{
    const char* line_end = (const char*)memrchr(text, '\n', length);
    if (line_end) {
        pending_length = 0;
        length -= (size_t)(line_end + 1 - text);
        text = line_end + 1;
    }
    if (length >= PENDING_LINE_SIZE - pending_length)
        return;
    memcpy(pending_line + pending_length, text, length);
    pending_length += length;
}

} // namespace

bool on_terminal(int fd)
{
    static int answers[STDERR_FILENO + 1] = {-1, -1, -1};
    if (answers[fd] < 0)
        answers[fd] = isatty(fd) ? 1 : 0;
    return answers[fd] == 1;
}

// On a terminal, C1 controls in the text (names of host files) show as '?'.
void console_print(const char* format, ...)
{
    progress_erase();
    char text[PENDING_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length >= (int)sizeof text) {
        // Too long for the buffer: formatted again in full, never cut.
        char* whole = nullptr;
        va_start(arguments, format);
        length = vasprintf(&whole, format, arguments);
        va_end(arguments);
        if (length > 0)
            write_shown(stdout, whole, (size_t)length, on_terminal(STDOUT_FILENO),
                        KEEP_C0_CONTROLS);
        free(whole);
        pending_length = 0;
    } else if (length > 0) {
        write_shown(stdout, text, (size_t)length, on_terminal(STDOUT_FILENO), KEEP_C0_CONTROLS);
        note_printed(text, (size_t)length);
    }
    fflush(stdout);
}

const char* console_pending_line(size_t* length)
{
    *length = pending_length;
    return pending_line;
}

// On a terminal, control characters in the note show as '?'.
void layer_note(const char* format, ...)
{
    progress_erase();
    fflush(stdout);
    char* text = nullptr;
    va_list arguments;
    va_start(arguments, format);
    int length = vasprintf(&text, format, arguments);
    va_end(arguments);
    if (length < 0)
        return;
    fputs("update: ", stderr);
    write_shown(stderr, text, (size_t)length, on_terminal(STDERR_FILENO), SHOW_C0_CONTROLS);
    fputc('\n', stderr);
    fflush(stderr);
    free(text);
}

void process_exit(int16_t code)
{
    progress_erase();
    fflush(stdout);
    fflush(stderr);
    exit(code);
}
