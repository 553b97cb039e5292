// Finds the first version string of a file and turns it into a result text.
//
// A version string is the text behind the marker "%VER" anywhere in a file:
// leading spaces skipped, the visible text up to a carriage return or NUL,
// and after a NUL terminator an optional hidden text up to the next NUL.
#pragma once
#include <stdint.h>

// Capacity of the caller's result buffer: a result text of at most 309
// characters and its NUL. Longer texts are cut to fit.
enum { RESULT_BUFFER_SIZE = 310 };

// Scan buffer geometry: the largest block requested, the step between
// requests, and the bytes carried from one window to the next.
enum : uint16_t {
    SCAN_BUFFER_STEP = 1024,
    LARGEST_SCAN_BUFFER = 31 * SCAN_BUFFER_STEP,
    WINDOW_OVERLAP = 1024,
    // The smallest buffer is all overlap: it can search a file shorter than
    // itself whole, but no longer one.
    SMALLEST_SCAN_BUFFER = SCAN_BUFFER_STEP,
};

// Writes the result text of the file at path into result (RESULT_BUFFER_SIZE
// bytes): its first version string, " (Hidden ...)" appended when it has a
// hidden text and show_hidden is nonzero, or one of the failure texts.
// Returns the length of the result text.
int16_t read_version_string(char* result, const char* path, int16_t show_hidden);

// Number of bytes before the first NUL.
uint16_t text_length(const char* text);
// First occurrence of value among the bytes of text and its NUL, or null.
const char* find_char(const char* text, char value);
// Copies count bytes in increasing address order; returns destination.
void* copy_bytes(void* destination, const void* source, uint16_t count);
// First position below count where the bytes equal key (the comparison may
// read up to text_length(key) - 1 bytes beyond count), or null.
const char* find_bytes(const char* data, const char* key, int16_t count);

// The program's own version stamp: "%VER", its visible text, a NUL and the
// empty hidden text. The scanner's search key is stored right behind it, in
// the same section, so the stamp is the first marker in the program file.
enum { VERSION_STAMP_SIZE = 40, MARKER_LENGTH = 4 };
struct version_stamp_section {
    char version_stamp[VERSION_STAMP_SIZE];
    char marker_key[MARKER_LENGTH + 1];
};
extern const version_stamp_section stamp_section;

// Two references into the stamp: its marker and its hidden text.
struct version_stamp_references {
    const char* marker;
    const char* hidden_text;
};
extern const version_stamp_references version_stamp_refs;
