// Printing and exit: every text is written out at once, so a question is
// visible before its key is read.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dos_layer.h"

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

void console_print(const char* format, ...)
{
    progress_erase();
    char text[PENDING_LINE_SIZE];
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (length >= (int)sizeof text) {
        // Too long for the buffer: printed again in full, never cut.
        va_start(arguments, format);
        vprintf(format, arguments);
        va_end(arguments);
        pending_length = 0;
    } else if (length > 0) {
        fwrite(text, 1, (size_t)length, stdout);
        note_printed(text, (size_t)length);
    }
    fflush(stdout);
}

const char* console_pending_line(size_t* length)
{
    *length = pending_length;
    return pending_line;
}

void layer_note(const char* format, ...)
{
    progress_erase();
    fflush(stdout);
    va_list arguments;
    va_start(arguments, format);
    fputs("update: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

void process_exit(int16_t code)
{
    progress_erase();
    fflush(stdout);
    fflush(stderr);
    exit(code);
}
