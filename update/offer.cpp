#include "offer.h"
#include "copier.h"
#include "path_text.h"
#include "update_main.h"

namespace {

enum : int16_t { COPY_LEVEL_BACKUP = 3, COPY_LEVEL_UPDATE = 1 };
enum { EXTENSION_SEARCH_LENGTH = 4, SHORTEST_NAME_WITH_EXTENSION = 5 };
const char BACKUP_EXTENSION[] = ".old";

// Packed date fields; the year shows as years since 1900.
int date_month(uint16_t date) { return (date >> 5) & 0x0F; }
int date_day(uint16_t date) { return date & 0x1F; }
int date_year(uint16_t date) { return (date >> 9) + 80; }

// The drive part of the source path: the start drive's letter and ':'.
const char* source_drive(char* drive)
{
    drive[0] = settings.start_drive_letter;
    drive[1] = ':';
    drive[2] = 0;
    return settings.start_drive_letter != 0 ? drive : drive + 1;
}

} // namespace

int16_t make_backup_name(char* backup, size_t size, const char* destination)
{
    size_t length = text_length(destination);
    size_t keep = length;
    if (length >= SHORTEST_NAME_WITH_EXTENSION) {
        for (size_t back = 1; back <= EXTENSION_SEARCH_LENGTH; ++back) {
            char c = destination[length - back];
            if (c == '\\')
                break;
            if (c == '.') {
                keep = length - back;
                break;
            }
        }
    }
    if (keep >= size || BACKUP_EXTENSION_LENGTH >= size - keep) {
        if (size > 0)
            backup[0] = 0;
        return -1;
    }
    for (size_t i = 0; i < keep; ++i)
        backup[i] = destination[i];
    for (size_t i = 0; i <= BACKUP_EXTENSION_LENGTH; ++i)
        backup[keep + i] = BACKUP_EXTENSION[i];
    return 0;
}

void offer_update(const char* destination, uint16_t date)
{
    // The source file: the file name in the current directory of the start
    // drive, as in C:EDIT.COM.
    char drive[3];
    char source[SOURCE_PATH_SIZE];
    char backup[BACKUP_NAME_SIZE];
    if (concatenate(source, sizeof source, source_drive(drive), settings.file_name) != 0) {
        console_print("Path too long, skipped: %s%s\n", source_drive(drive), settings.file_name);
        return;
    }
    if (make_backup_name(backup, sizeof backup, destination) != 0) {
        console_print("Path too long, skipped: %s%s\n", destination, BACKUP_EXTENSION);
        return;
    }

    console_print("Update?  %s", destination);
    console_print(" %d-%d-%d  y/n: ", date_month(date), date_day(date), date_year(date));
    uint8_t key = dos_read_key_with_echo();
    if (key == 'y' || key == 'Y') {
        // Neither copy may write into the new file, whatever names it: a
        // backup name that is another name for it is refused like a copy
        // onto itself.
        protect_from_copies(source);
        if (copy_file(destination, backup, COPY_LEVEL_BACKUP) == 0)
            copy_file(source, destination, COPY_LEVEL_UPDATE);
        protect_from_copies(0);
    } else {
        console_print("\nFile not copied.\n");
    }
    console_print("\n");
}
