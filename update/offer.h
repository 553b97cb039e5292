// The offer for one found copy: show it, ask, back it up, update it.
#pragma once
#include "dos_services.h"
#include <stddef.h>
#include <stdint.h>

enum {
    BACKUP_EXTENSION_LENGTH = 4, // ".old"
    BACKUP_NAME_SIZE = DESTINATION_PATH_SIZE + BACKUP_EXTENSION_LENGTH,
    SOURCE_PATH_SIZE = DESTINATION_PATH_SIZE,
};

// Offers to update the copy at destination, found with the packed date.
void offer_update(const char* destination, uint16_t date);
// backup = destination with ".old" in place of its extension, or appended.
// Returns 0, or -1 when it would not fit in size bytes.
int16_t make_backup_name(char* backup, size_t size, const char* destination);
