// The file copier: copies one file to a path or into a directory and gives
// the copy the source's stamp and attributes. It never creates a file anew
// over itself.
#pragma once
#include <stdint.h>

// What copy_file prints and whether it asks before replacing a file:
// errors below 4, progress below 2, the question at 0 or less and at 3.
// Returns 0 when the file was copied, -1 otherwise.
int16_t copy_file(const char* source, const char* destination, int16_t level);
