/*
 * Walks a directory tree depth first. walk_directory joins the directory with the search file,
 * takes a walk_record from the heap and runs two passes on it. offer_matches offers an update for
 * each match, then walk_subdirectories searches "*.*" in the same pattern buffer and recurses into
 * each real subdirectory. find_entry is the one search step both passes share; the record's
 * started flag tells it whether to start a new search or continue one.
 */
#include "walk.h"
#include "offer.h"
#include "path_text.h"
#include "update_main.h"

namespace {

const int16_t FIND_FOUND = 0;
const int16_t FIND_NO_MORE = -1;
const int16_t SET_TRANSFER_FAILED = 9;

// Hidden, system, volume label and directory entries besides plain files.
const uint16_t SEARCH_ATTRIBUTES =
    ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_VOLUME | ATTRIBUTE_DIRECTORY;

bool is_dot_entry(const char* name)
{
    // True only for "." and "..".
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// First pass: offers the file name in directory once for every entry that
// matches the search file. Returns the find_entry result that ended it.
int16_t offer_matches(walk_record* record, const char* directory, const char* pattern)
{
    char destination[DESTINATION_PATH_SIZE];
    int16_t result;
    record->started = 0;
    // The offered path is always the file name in this directory, whichever entry matched; only
    // the date comes from the match.
    while ((result = find_entry(record, pattern)) == FIND_FOUND) {
        if (join_path(destination, sizeof destination, directory, settings.file_name) != 0)
            report_path_too_long(directory, settings.file_name);
        else
            offer_update(destination, record->entry.date);
    }
    return result;
}

// Second pass: walks every subdirectory of directory. A subdirectory whose
// walk fails ends the pass quietly; its message was printed below.
int16_t walk_subdirectories(walk_record* record, const char* directory, char* pattern)
{
    static const char ALL_ENTRIES[] = "*.*";
    char subdirectory[SUBDIRECTORY_PATH_SIZE];
    if (join_path(pattern, PATTERN_PATH_SIZE, directory, ALL_ENTRIES) != 0) {
        report_path_too_long(directory, ALL_ENTRIES);
        return 0;
    }
    int16_t result;
    record->started = 0;
    while ((result = find_entry(record, pattern)) == FIND_FOUND) {
        const char* name = record->entry.name;
        // Skipping "." and ".." keeps the walk from revisiting this directory or its parent.
        if ((record->entry.attribute & ATTRIBUTE_DIRECTORY) == 0 || is_dot_entry(name))
            continue;
        if (join_path(subdirectory, sizeof subdirectory, directory, name) != 0) {
            report_path_too_long(directory, name);
            continue;
        }
        // The nested walk printed its own error; returning 0 lets the parent's pass go on.
        if (walk_directory(subdirectory) != 0)
            return 0;
    }
    return result == FIND_NO_MORE ? 0 : result;
}

} // namespace

int16_t find_entry(walk_record* record, const char* pattern)
{
    // The address is set before every step because nested walks point it at their own records, and
    // a next search reads its state from the transfer area.
    int16_t code = dos_set_transfer_address(&record->entry);
    if (code != 0) {
        console_print("Error on Set DTA call, Return = %d\n", code);
        return SET_TRANSFER_FAILED;
    }
    bool starting = record->started == 0;
    if (starting) {
        record->started = 1;
        code = dos_find_first(pattern, SEARCH_ATTRIBUTES);
    } else {
        code = dos_find_next();
    }
    if (code == 0)
        return FIND_FOUND;
    if (code == DOS_NO_MORE_FILES)
        return FIND_NO_MORE;
    if (starting)
        console_print("Error on Find 1st call, Return = %d\n", code);
    else
        console_print("Error on Find Nxt call, Return = %d\n", code);
    return code;
}

int16_t walk_directory(const char* directory)
{
    char pattern[PATTERN_PATH_SIZE];
    bool pattern_fits = join_path(pattern, sizeof pattern, directory, settings.search_file) == 0;
    if (!pattern_fits)
        report_path_too_long(directory, settings.search_file);

    walk_record* record = static_cast<walk_record*>(heap_allocate(sizeof(walk_record)));
    if (record == 0) {
        console_print("Can't allocate dta memory\n");
        return -1;
    }
    // A pattern that does not fit skips only the matches; subdirectories are still walked.
    int16_t result = pattern_fits ? offer_matches(record, directory, pattern) : FIND_NO_MORE;
    if (result == FIND_NO_MORE)
        result = walk_subdirectories(record, directory, pattern);
    heap_release(record);
    return result;
}
