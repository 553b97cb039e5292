// The walk over the target drive: every directory's matches are offered,
// then its subdirectories are walked, depth first.
#pragma once
#include "dos_services.h"
#include <stdint.h>

// A find record with the flag that tells a new search from a continued one.
struct __attribute__((packed)) walk_record {
    find_record entry;
    int16_t started; // 0: the next find_entry starts a new search
};

// One search step on record: 0 found, -1 no more entries, 9 the transfer
// address could not be set, otherwise the platform's code (reported).
int16_t find_entry(walk_record* record, const char* pattern);
// Walks directory and everything below it: 0, -1 (no memory), 9 or the
// platform's code of a failed search.
int16_t walk_directory(const char* directory);
