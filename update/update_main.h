// The entry of update: the command line, the program-wide settings, the
// target drive and the one way out that puts the start drive back.
#pragma once
#include <stdint.h>

enum : int16_t {
    EXIT_DONE = 0,
    EXIT_SYNTAX = 1,
    EXIT_INVALID_DRIVE = 3,
    START_DRIVE_NOT_READ = -1,
};

enum { TARGET_ROOT_SIZE = 4 }; // letter, ':', '\\' and the terminator

// Written once by main_update before the walk starts, read afterwards.
struct update_settings {
    const char* file_name;   // the file_name argument, upper-cased in place
    const char* search_file; // the search_file argument, or the file name
    char target_root[TARGET_ROOT_SIZE];
    int16_t start_drive_number; // START_DRIVE_NOT_READ until it is read
    char start_drive_letter;    // 0 until the start drive is read
};
extern update_settings settings;

// Runs the whole program on the command line; ends the process.
[[noreturn]] void main_update(int16_t argument_count, char** arguments);
// Makes the start drive current again (when it was read) and exits.
[[noreturn]] void restore_drive_and_exit(int16_t code);
