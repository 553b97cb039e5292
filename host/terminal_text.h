// Text shown on a terminal the way ls shows file names: control characters
// as '?', so that a name or a version string read from a file cannot move
// the cursor, clear the screen or set the terminal's title. Shared by the
// hosted programs.
#pragma once
#include <stddef.h>
#include <stdio.h>

enum : bool { SHOW_C0_CONTROLS = true, KEEP_C0_CONTROLS = false };

// Writes size bytes of text to the stream. Not on a terminal they go out as
// they are. On a terminal the C1 controls (U+0080..U+009F in UTF-8, and the
// bytes 0x80..0x9F outside a well-formed UTF-8 sequence, which an 8-bit
// terminal takes as C1 controls) go out as '?', and so do, with
// SHOW_C0_CONTROLS, the C0 controls but tab, and DEL. Other UTF-8
// characters go out whole; other bytes as they are.
void write_shown(FILE* stream, const char* text, size_t size, bool on_terminal, bool c0_controls);
