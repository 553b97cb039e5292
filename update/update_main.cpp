#include "update_main.h"
#include "dos_services.h"
#include "walk.h"

update_settings settings = {0, 0, {0, 0, 0, 0}, START_DRIVE_NOT_READ, 0};

// update's own version string, which tagscan shows: "%VER", the visible
// text, its NUL and the empty hidden text (the array's own NUL). It lives in
// this file, which every build links, and in a section of its own, which
// the DOS image places right behind the entry jump, so that it is the first
// "%VER" in the program file.
__attribute__((used, section(".version_stamp"))) extern const char update_version_stamp[] =
    "%VERZarn Update v1.0\0";

namespace {

enum : uint8_t { CASE_BIT_MASK = 0xDF };

// Only 'a' to 'z' change; every other byte stays as it is.
void upper_case_in_place(char* text)
{
    for (; *text != 0; ++text) {
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
    }
}

// The first byte of the drive argument with bit 5 cleared, then ":\".
// A byte that masks to 0 leaves the root as ":\" alone.
void build_target_root(const char* drive_argument)
{
    char letter = static_cast<char>(static_cast<uint8_t>(drive_argument[0]) & CASE_BIT_MASK);
    char* root = settings.target_root;
    if (letter != 0)
        *root++ = letter;
    root[0] = ':';
    root[1] = '\\';
    root[2] = 0;
}

// Records the start drive, selects the target drive and refuses a drive
// number above the count of logical drives.
void select_target_drive(void)
{
    uint8_t start = dos_get_current_drive();
    settings.start_drive_number = start;
    settings.start_drive_letter = static_cast<char>('A' + start);

    int16_t drive = static_cast<int16_t>(static_cast<int8_t>(settings.target_root[0]) - 'A');
    uint8_t drive_count = dos_select_disk(static_cast<uint8_t>(drive));
    if (drive_count < drive) {
        console_print("invalid drive \n");
        restore_drive_and_exit(EXIT_INVALID_DRIVE);
    }
}

} // namespace

void restore_drive_and_exit(int16_t code)
{
    if (settings.start_drive_number != START_DRIVE_NOT_READ)
        dos_select_disk(static_cast<uint8_t>(settings.start_drive_number));
    process_exit(code);
}

void main_update(int16_t argument_count, char** arguments)
{
    if (argument_count != 3 && argument_count != 4) {
        console_print("Syntax: 'Update target_drive file_name [search_file]'\n");
        process_exit(EXIT_SYNTAX);
    }
    char* search_file = argument_count == 4 ? arguments[3] : arguments[2];
    upper_case_in_place(arguments[2]);
    upper_case_in_place(search_file);
    settings.file_name = arguments[2];
    settings.search_file = search_file;

    build_target_root(arguments[1]);
    if (settings.target_root[1] == ':')
        select_target_drive();

    walk_directory(settings.target_root);
    restore_drive_and_exit(EXIT_DONE);
}
