// The file copier: copies one file to a path or into a directory and gives
// the copy the source's stamp and attributes. It never writes into its
// source, nor into the file that protect_from_copies names, under any name.
#pragma once
#include <stdint.h>

// What copy_file prints and whether it asks before replacing a file:
// errors below 4, progress below 2, the question at 0 or less and at 3.
// Returns 0 when the file was copied, -1 otherwise.
int16_t copy_file(const char* source, const char* destination, int16_t level);

// copy_file refuses to write into the file that path names, under any name,
// as it refuses to write into its own source (a copy onto itself). Null
// protects nothing more. The text must stay valid while it is set.
void protect_from_copies(const char* path);
