// Building paths in fixed buffers, never past their end.
#pragma once
#include <stddef.h>
#include <stdint.h>

size_t text_length(const char* text);
// The separator that goes between directory and a name: "\\", or nothing
// when the directory already ends in '\\'.
const char* separator_after(const char* directory);
// buffer = directory, separator, name. Returns 0, or -1 when the whole
// would not fit in size bytes (the buffer then holds an empty text).
int16_t join_path(char* buffer, size_t size, const char* directory, const char* name);
// buffer = first then second. Returns 0, or -1 as join_path.
int16_t concatenate(char* buffer, size_t size, const char* first, const char* second);
// Reports a path that was not built because it would not fit its buffer.
void report_path_too_long(const char* directory, const char* name);
