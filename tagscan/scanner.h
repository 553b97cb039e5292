// Finds the first version string of a file and turns it into a result text.
#pragma once
#include <stdint.h>

// Capacity of the caller's result buffer: a result text of at most 309
// characters and its NUL.
enum { RESULT_BUFFER_SIZE = 310 };

int16_t read_version_string(char* result, const char* path, int16_t show_hidden);

uint16_t text_length(const char* text);
const char* find_char(const char* text, char value);
void* copy_bytes(void* destination, const void* source, uint16_t count);
const char* find_bytes(const char* data, const char* key, int16_t count);
