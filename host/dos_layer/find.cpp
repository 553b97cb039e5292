// Find First / Find Next and the file status query.
//
// Each search lives in a table keyed by an id that the find record's
// reserved bytes carry. A search keeps its directory's path and the position
// after its last entry, not an open directory: a few recently used listings
// stay open, and any other one is opened again and continued from the
// position, so thousands of searches can be in progress at once.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>

#include <map>
#include <string>

#include "dos_layer.h"

namespace {

enum {
    OPEN_LISTINGS = 8,
    MAX_SEARCHES = 1 << 16,
    ID_OFFSET = 4,
};
const uint8_t SEARCH_MAGIC[ID_OFFSET] = {'Z', 'F', 'N', 'D'};
const uint16_t MASKED_ATTRIBUTES = ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_DIRECTORY;
const uint32_t LARGEST_SIZE = 0xFFFFFFFFu;

struct search {
    std::string directory; // host path of the directory searched
    dev_t device;
    ino_t inode;
    std::string pattern;
    uint16_t mask;
    bool at_drive_root;    // no "." and ".." there
    bool started_listing;
    long position;         // after the last entry returned
    bool no_xattrs;
};

struct open_listing {
    uint32_t id;
    DIR* listing;
    uint64_t last_use;
};

std::map<uint32_t, search> searches;
uint32_t next_id = 1;
open_listing listings[OPEN_LISTINGS];
uint64_t use_clock;
find_record* transfer_address;
find_record status_record;

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

// One part of a name (the name or the extension) against one part of a
// pattern: '?' takes one character or none at the end, '*' the rest.
bool part_matches(const char* pattern, size_t pattern_length, const char* name, size_t name_length)
{
    size_t at = 0;
    for (size_t index = 0; index < pattern_length; index++) {
        char wanted = pattern[index];
        if (wanted == '*')
            return true;
        if (wanted == '?') {
            if (at < name_length)
                at++;
            continue;
        }
        if (at >= name_length || upper(name[at]) != upper(wanted))
            return false;
        at++;
    }
    return at == name_length;
}

// Length of the part before the last '.'; the whole length without one.
size_t base_length(const char* text, size_t length)
{
    for (size_t at = length; at > 0; at--)
        if (text[at - 1] == '.')
            return at - 1;
    return length;
}

void close_listing(open_listing* slot)
{
    if (slot->listing)
        closedir(slot->listing);
    *slot = open_listing{0, nullptr, 0};
}

void end_search(uint32_t id)
{
    for (open_listing& slot : listings)
        if (slot.id == id)
            close_listing(&slot);
    searches.erase(id);
}

uint32_t id_of(const find_record* record)
{
    if (memcmp(record->reserved, SEARCH_MAGIC, ID_OFFSET) != 0)
        return 0;
    uint32_t id;
    memcpy(&id, record->reserved + ID_OFFSET, sizeof id);
    return id;
}

// The search's open listing: kept from its last step, or opened again and
// moved to where it stopped.
DIR* listing_of(uint32_t id, search& state)
{
    open_listing* oldest = &listings[0];
    for (open_listing& slot : listings) {
        if (slot.listing && slot.id == id) {
            slot.last_use = ++use_clock;
            return slot.listing;
        }
        if (slot.last_use < oldest->last_use)
            oldest = &slot;
    }
    DIR* listing = opendir(state.directory.c_str());
    if (!listing)
        return nullptr;
    struct stat status;
    if (fstat(dirfd(listing), &status) != 0 || status.st_dev != state.device || status.st_ino != state.inode) {
        closedir(listing);
        errno = ENOENT;
        return nullptr;
    }
    if (state.started_listing)
        seekdir(listing, state.position);
    close_listing(oldest);
    *oldest = open_listing{id, listing, ++use_clock};
    return listing;
}

// Fills the record with one directory entry; false if it is gone.
bool describe_entry(search& state, DIR* listing, const char* name, find_record* record)
{
    struct stat status, followed;
    if (fstatat(dirfd(listing), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    followed = status;
    if (S_ISLNK(status.st_mode) && fstatat(dirfd(listing), name, &followed, 0) != 0)
        followed = status;
    std::string path = state.directory;
    if (path.empty() || path[path.size() - 1] != '/')
        path += '/';
    path += name;
    record->attribute = attributes_of_entry(path.c_str(), status, followed, &state.no_xattrs);
    file_stamp stamp = stamp_from_time(followed.st_mtim);
    record->date = stamp.date;
    record->time = stamp.time;
    uint64_t size = S_ISREG(followed.st_mode) ? (uint64_t)followed.st_size : 0;
    record->size = size > LARGEST_SIZE ? LARGEST_SIZE : (uint32_t)size;
    size_t length = strnlen(name, FIND_NAME_SIZE - 1);
    memcpy(record->name, name, length);
    record->name[length] = 0;
    return true;
}

// The next entry of the search that the record carries.
int16_t step_search(find_record* record)
{
    uint32_t id = id_of(record);
    auto found = searches.find(id);
    if (found == searches.end())
        return layer_fail(DOS_NO_MORE_FILES);
    search& state = found->second;
    DIR* listing = listing_of(id, state);
    if (!listing) {
        end_search(id);
        return layer_fail(dos_error_from_errno(errno, DOS_PATH_NOT_FOUND));
    }
    state.started_listing = true;
    while (struct dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        bool dot_entry = strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
        if (dot_entry && state.at_drive_root)
            continue;
        if (!dos_name_matches(state.pattern.c_str(), name))
            continue;
        if (!describe_entry(state, listing, name, record))
            continue;
        if (record->attribute & MASKED_ATTRIBUTES & ~state.mask)
            continue;
        state.position = telldir(listing);
        return 0;
    }
    end_search(id);
    return layer_fail(DOS_NO_MORE_FILES);
}

} // namespace

bool dos_name_matches(const char* pattern, const char* name)
{
    size_t pattern_length = strlen(pattern);
    size_t name_length = strlen(name);
    size_t pattern_base = base_length(pattern, pattern_length);
    size_t name_base = base_length(name, name_length);
    // "." and ".." are names without an extension.
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0)
        name_base = name_length;
    if (strcmp(pattern, ".") == 0 || strcmp(pattern, "..") == 0)
        pattern_base = pattern_length;
    const char* pattern_extension = pattern + pattern_base + (pattern_base < pattern_length);
    const char* name_extension = name + name_base + (name_base < name_length);
    return part_matches(pattern, pattern_base, name, name_base) &&
           part_matches(pattern_extension, strlen(pattern_extension), name_extension, strlen(name_extension));
}

void reset_searches(void)
{
    for (open_listing& slot : listings)
        close_listing(&slot);
    searches.clear();
    transfer_address = nullptr;
}

int16_t dos_set_transfer_address(find_record* record)
{
    transfer_address = record;
    return 0;
}

int16_t dos_find_first(const char* pattern, uint16_t attribute_mask)
{
    find_record* record = transfer_address;
    if (!record)
        return layer_fail(DOS_ACCESS_DENIED);
    // A record used again for a new search ends the one it carried.
    uint32_t previous = id_of(record);
    if (previous)
        end_search(previous);
    memset(record->reserved, 0, sizeof record->reserved);

    host_path resolved;
    int16_t error = resolve_dos_path(pattern, true, &resolved);
    if (error)
        return layer_fail(error);
    struct stat status;
    if (stat(resolved.path.c_str(), &status) != 0)
        return layer_fail(dos_error_from_errno(errno, DOS_PATH_NOT_FOUND));
    if (searches.size() >= MAX_SEARCHES)
        end_search(searches.begin()->first); // the oldest, long abandoned
    uint32_t id = next_id++;
    if (next_id == 0)
        next_id = 1;
    search& state = searches[id];
    state.directory = resolved.path;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.pattern = resolved.leaf;
    state.mask = attribute_mask;
    state.at_drive_root = resolved.is_drive_root;
    state.started_listing = false;
    state.position = 0;
    state.no_xattrs = false;
    memcpy(record->reserved, SEARCH_MAGIC, ID_OFFSET);
    memcpy(record->reserved + ID_OFFSET, &id, sizeof id);
    return step_search(record);
}

int16_t dos_find_next(void)
{
    if (!transfer_address)
        return layer_fail(DOS_NO_MORE_FILES);
    return step_search(transfer_address);
}

int16_t query_file_status(const char* path, file_status* status)
{
    transfer_address = &status_record;
    memset(&status_record, 0, sizeof status_record);
    if (strchr(path, '?') || strchr(path, '*'))
        return -1;
    // A bare drive name has no entry of its own: "D:." names its directory.
    size_t length = strlen(path);
    if (length == 0 || (length == 2 && path[1] == ':'))
        return -1;
    host_path resolved;
    if (resolve_dos_path(path, false, &resolved) != 0 || !resolved.exists)
        return -1;
    struct stat entry, followed;
    if (lstat(resolved.path.c_str(), &entry) != 0)
        return -1;
    if (stat(resolved.path.c_str(), &followed) != 0)
        followed = entry;
    bool no_xattrs = false;
    status_record.attribute = attributes_of_entry(resolved.path.c_str(), entry, followed, &no_xattrs);
    uint64_t size = S_ISREG(followed.st_mode) ? (uint64_t)followed.st_size : 0;
    status->size = size > LARGEST_SIZE ? LARGEST_SIZE : (uint32_t)size;
    status->is_directory = S_ISDIR(followed.st_mode) ? 1 : 0;
    status_record.size = status->size;
    return 0;
}
