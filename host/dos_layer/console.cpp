// Printing and exit: every text is written out at once, so a question is
// visible before its key is read.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include "dos_layer.h"

void console_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    fflush(stdout);
}

void process_exit(int16_t code)
{
    fflush(stdout);
    fflush(stderr);
    exit(code);
}
