// Find First / Find Next and the file status query.
//
// Each search lives in a table keyed by an id that the find record's
// reserved bytes carry. A search keeps its directory's path and the position
// after its last entry, never an open directory of its own, so thousands of
// searches can be in progress at once.
//
// Listings of recently searched directories are kept (names and positions,
// with the directory open), so that the second search of a directory, the
// searches of the levels above a walk's current one and the opening of a
// subdirectory cost no directory reading or path lookup. A search whose
// listing was dropped opens its directory again and goes on from its
// position.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "dos_layer.h"

namespace {

enum {
    KEPT_LISTINGS = 64,
    FRESH_MILLISECONDS = 50, // a listing this young is used without a look
    KEPT_ENTRIES = 1 << 18, // in all kept listings together
    LISTING_BUFFER_SIZE = 32768,
    OPEN_DIRECTORIES = 8,   // for searches whose listing was dropped
    MAX_SEARCHES = 1 << 16,
    ID_OFFSET = 4,
};
const uint8_t SEARCH_MAGIC[ID_OFFSET] = {'Z', 'F', 'N', 'D'};
const uint16_t MASKED_ATTRIBUTES = ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_DIRECTORY;
const uint32_t LARGEST_SIZE = 0xFFFFFFFFu;

struct listed_entry {
    size_t name;   // offset in the listing's names
    long position; // after this entry
};

// A directory read from start to end.
struct listing {
    uint32_t id;           // 0: slot free
    bool by_text;          // may be found by the text below
    std::string dos_directory; // the search path's directory part, as given
    uint8_t drive;         // the current drive it was given with
    std::string host_directory;
    bool at_drive_root;
    int fd;                // the directory, open
    struct stat status;    // of the directory, when last known unchanged
    int64_t known_at;      // then, in milliseconds of the monotonic clock
    uint64_t change_count; // the layer's own changes when it was read
    uint64_t last_use;
    std::vector<listed_entry> entries;
    std::string names;     // each name NUL-terminated
};

// A name or a pattern in its two parts: before the last '.' and behind it.
// "." and ".." are names without an extension.
struct name_parts {
    const char* base;
    size_t base_length;
    const char* extension;
    size_t extension_length;
};

struct search {
    std::string directory; // host path of the directory searched
    struct stat directory_status;
    std::string pattern;
    name_parts pattern_parts; // of pattern
    uint16_t mask;
    bool at_drive_root;    // no "." and ".." there
    listing* kept;         // the kept listing it reads...
    uint32_t listing_id;   // ...while that one still carries this id
    size_t next_entry;     // in that listing
    long position;         // after the last entry returned; 0 at the start
    bool no_xattrs;
};

// A directory opened again for a search whose listing was dropped.
struct open_directory {
    uint32_t search_id;
    DIR* directory;
    uint64_t last_use;
};

std::map<uint32_t, search> searches;
uint32_t next_search_id = 1;
listing listings[KEPT_LISTINGS];
size_t kept_entries;
uint32_t next_listing_id = 1;
open_directory open_directories[OPEN_DIRECTORIES];
uint64_t use_clock;
uint64_t change_count;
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

name_parts split_name(const char* text)
{
    size_t length = strlen(text);
    size_t base = length;
    bool dot_entry = text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0));
    if (!dot_entry)
        for (size_t at = length; at > 0; at--)
            if (text[at - 1] == '.') {
                base = at - 1;
                break;
            }
    size_t extension = base < length ? base + 1 : length;
    return name_parts{text, base, text + extension, length - extension};
}

bool parts_match(const name_parts& pattern, const char* name)
{
    name_parts entry = split_name(name);
    return part_matches(pattern.base, pattern.base_length, entry.base, entry.base_length) &&
           part_matches(pattern.extension, pattern.extension_length, entry.extension, entry.extension_length);
}

uint32_t new_id(uint32_t* counter)
{
    uint32_t id = (*counter)++;
    if (*counter == 0)
        *counter = 1;
    return id;
}

// --- kept listings ---------------------------------------------------------

void drop_listing(listing* kept)
{
    if (!kept->id)
        return;
    close(kept->fd);
    kept_entries -= kept->entries.size();
    kept->id = 0;
    kept->fd = -1;
    kept->dos_directory.clear();
    kept->host_directory.clear();
    kept->entries.clear();
    kept->entries.shrink_to_fit();
    kept->names.clear();
    kept->names.shrink_to_fit();
}

int64_t milliseconds_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

bool unchanged(const listing& kept, const struct stat& status)
{
    return kept.status.st_dev == status.st_dev && kept.status.st_ino == status.st_ino &&
           kept.status.st_mtim.tv_sec == status.st_mtim.tv_sec &&
           kept.status.st_mtim.tv_nsec == status.st_mtim.tv_nsec && kept.change_count == change_count;
}

// A kept listing of the directory that is still as it was read.
listing* current_listing(const struct stat& status)
{
    for (listing& kept : listings) {
        if (kept.id && unchanged(kept, status)) {
            kept.last_use = ++use_clock;
            return &kept;
        }
    }
    return nullptr;
}

// A kept listing read for the same directory text, still as it was read:
// the directory is known without looking its path up again.
listing* listing_for_text(const std::string& dos_directory, uint8_t drive, struct stat* status)
{
    for (listing& kept : listings) {
        if (!kept.id || !kept.by_text || kept.drive != drive || kept.dos_directory != dos_directory)
            continue;
        // A directory read a moment ago is taken as it was then; the layer's
        // own changes always count.
        int64_t now = milliseconds_now();
        if (kept.change_count == change_count && now - kept.known_at < FRESH_MILLISECONDS) {
            *status = kept.status;
        } else {
            if (fstat(kept.fd, status) != 0 || !unchanged(kept, *status)) {
                kept.by_text = false; // out of date: found by text no more
                continue;
            }
            kept.known_at = now;
        }
        kept.last_use = ++use_clock;
        return &kept;
    }
    return nullptr;
}

// The directory part of a search path: up to its last separator, or its
// drive letter and ':'.
size_t directory_part_length(const char* pattern)
{
    size_t length = 0;
    if (pattern[0] && pattern[1] == ':')
        length = 2;
    for (size_t at = 0; pattern[at]; at++)
        if (pattern[at] == '\\' || pattern[at] == '/')
            length = at + 1;
    return length;
}

listing* least_used_listing(void)
{
    listing* oldest = &listings[0];
    for (listing& kept : listings) {
        if (!kept.id)
            return &kept;
        if (kept.last_use < oldest->last_use)
            oldest = &kept;
    }
    return oldest;
}

// The least used listing that holds entries; there is one while any are kept.
listing* least_used_kept_listing(void)
{
    listing* oldest = nullptr;
    for (listing& kept : listings)
        if (kept.id && (!oldest || kept.last_use < oldest->last_use))
            oldest = &kept;
    return oldest;
}

// Reads the whole directory (an open descriptor, handed over) into a kept
// listing; nullptr when it cannot be read (errno set) or is too large to
// keep (errno 0).
listing* read_listing(int fd, const struct stat& status)
{
    static char buffer[LISTING_BUFFER_SIZE] __attribute__((aligned(8)));
    std::vector<listed_entry> entries;
    std::string names;
    for (;;) {
        ssize_t got = getdents64(fd, buffer, sizeof buffer);
        if (got == 0)
            break;
        if (got < 0 || entries.size() > KEPT_ENTRIES) {
            int error = got < 0 ? errno : 0;
            close(fd);
            errno = error;
            return nullptr;
        }
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = (const struct dirent64*)(buffer + at);
            entries.push_back(listed_entry{names.size(), (long)entry->d_off});
            names.append(entry->d_name, strlen(entry->d_name) + 1);
            at += entry->d_reclen;
        }
    }
    listing* kept = least_used_listing();
    if (kept->id)
        drop_listing(kept);
    while (kept_entries + entries.size() > KEPT_ENTRIES)
        drop_listing(least_used_kept_listing());
    kept->id = new_id(&next_listing_id);
    kept->fd = fd;
    kept->status = status;
    kept->known_at = milliseconds_now();
    kept->change_count = change_count;
    kept->last_use = ++use_clock;
    kept->entries.swap(entries);
    kept->names.swap(names);
    kept_entries += kept->entries.size();
    return kept;
}

// --- directories opened again ------------------------------------------------

void close_open_directory(open_directory* slot)
{
    if (slot->directory)
        closedir(slot->directory);
    *slot = open_directory{0, nullptr, 0};
}

// The search's directory, open and at its position.
DIR* reopened_directory(uint32_t id, search& state)
{
    open_directory* oldest = &open_directories[0];
    for (open_directory& slot : open_directories) {
        if (slot.directory && slot.search_id == id) {
            slot.last_use = ++use_clock;
            return slot.directory;
        }
        if (slot.last_use < oldest->last_use)
            oldest = &slot;
    }
    close_open_directory(oldest);
    DIR* directory = opendir(state.directory.c_str());
    if (!directory && (errno == EMFILE || errno == ENFILE) && release_search_descriptors())
        directory = opendir(state.directory.c_str());
    if (!directory)
        return nullptr;
    struct stat status;
    if (fstat(dirfd(directory), &status) != 0 || status.st_dev != state.directory_status.st_dev ||
        status.st_ino != state.directory_status.st_ino) {
        closedir(directory);
        errno = ENOENT;
        return nullptr;
    }
    if (state.position)
        seekdir(directory, state.position);
    *oldest = open_directory{id, directory, ++use_clock};
    return directory;
}

// --- searches --------------------------------------------------------------

void end_search(uint32_t id)
{
    for (open_directory& slot : open_directories)
        if (slot.search_id == id)
            close_open_directory(&slot);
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

void fill_record(find_record* record, const char* name, uint8_t attribute, const struct stat& status)
{
    record->attribute = attribute;
    file_stamp stamp = stamp_from_time(status.st_mtim);
    record->date = stamp.date;
    record->time = stamp.time;
    uint64_t size = S_ISREG(status.st_mode) ? (uint64_t)status.st_size : 0;
    record->size = size > LARGEST_SIZE ? LARGEST_SIZE : (uint32_t)size;
    size_t length = strnlen(name, FIND_NAME_SIZE - 1);
    memcpy(record->name, name, length);
    record->name[length] = 0;
}

// Offers one directory entry to the search: true when it matches and the
// record now describes it.
bool take_entry(search& state, int directory_fd, const char* name, find_record* record)
{
    bool dot_entry = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    if (dot_entry && state.at_drive_root)
        return false;
    if (!parts_match(state.pattern_parts, name))
        return false;
    // "." and ".." are the directory itself, as when DOS made them.
    if (dot_entry) {
        if (!(state.mask & ATTRIBUTE_DIRECTORY))
            return false;
        fill_record(record, name, ATTRIBUTE_DIRECTORY, state.directory_status);
        return true;
    }
    struct stat status, followed;
    if (fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false; // gone since the listing was read
    followed = status;
    if (S_ISLNK(status.st_mode) && fstatat(directory_fd, name, &followed, 0) != 0)
        followed = status;
    uint8_t attribute = attributes_of_entry(directory_fd, name, status, followed, &state.no_xattrs);
    if (attribute & MASKED_ATTRIBUTES & ~state.mask)
        return false;
    fill_record(record, name, attribute, followed);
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

    listing* kept = state.kept;
    if (kept && kept->id == state.listing_id) {
        kept->last_use = ++use_clock;
        while (state.next_entry < kept->entries.size()) {
            const listed_entry& entry = kept->entries[state.next_entry++];
            if (take_entry(state, kept->fd, kept->names.c_str() + entry.name, record)) {
                state.position = entry.position;
                return 0;
            }
        }
        end_search(id);
        return layer_fail(DOS_NO_MORE_FILES);
    }

    state.kept = nullptr;
    DIR* directory = reopened_directory(id, state);
    if (!directory) {
        int16_t error = dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        end_search(id);
        return layer_fail(error);
    }
    while (struct dirent* entry = readdir(directory)) {
        if (take_entry(state, dirfd(directory), entry->d_name, record)) {
            state.position = entry->d_off;
            return 0;
        }
    }
    end_search(id);
    return layer_fail(DOS_NO_MORE_FILES);
}

// Opens a subdirectory, by its exact name, of a directory whose listing is
// kept: one name to look up instead of the whole path. -1 if there is none.
int open_below_kept_listing(const std::string& dos_directory, uint8_t drive, host_path* resolved)
{
    size_t end = dos_directory.size();
    if (end == 0 || (dos_directory[end - 1] != '\\' && dos_directory[end - 1] != '/'))
        return -1;
    size_t start = directory_part_length(dos_directory.substr(0, end - 1).c_str());
    std::string name = dos_directory.substr(start, end - 1 - start);
    if (name.empty() || name == "." || name == "..")
        return -1;
    std::string parent_text = dos_directory.substr(0, start);
    for (listing& parent : listings) {
        if (!parent.id || !parent.by_text || parent.drive != drive || parent.dos_directory != parent_text)
            continue;
        int fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (fstat(fd, &resolved->status) != 0) {
            close(fd);
            return -1;
        }
        resolved->path = parent.host_directory;
        if (resolved->path[resolved->path.size() - 1] != '/')
            resolved->path += '/';
        resolved->path += name;
        resolved->is_drive_root = false;
        return fd;
    }
    return -1;
}

// Finds the directory of a search path and, where it can be kept, its
// listing: 0 or a DOS error code.
int16_t search_directory(const char* pattern, host_path* resolved, listing** kept_listing)
{
    size_t directory_length = directory_part_length(pattern);
    std::string dos_directory(pattern, directory_length);
    uint8_t drive = dos_get_current_drive();
    listing* kept = listing_for_text(dos_directory, drive, &resolved->status);
    if (kept) {
        resolved->path = kept->host_directory;
        resolved->leaf = pattern + directory_length;
        resolved->is_drive_root = kept->at_drive_root;
        *kept_listing = kept;
        return 0;
    }
    int fd = open_below_kept_listing(dos_directory, drive, resolved);
    if (fd >= 0) {
        resolved->leaf = pattern + directory_length;
    } else {
        int16_t error = resolve_dos_path(pattern, true, resolved);
        if (error)
            return error;
    }
    kept = current_listing(resolved->status);
    if (kept) {
        if (fd >= 0)
            close(fd);
    } else {
        if (fd < 0)
            fd = open(resolved->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Out of descriptors: let go of the kept listings and try again.
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && release_search_descriptors())
            fd = open(resolved->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        kept = read_listing(fd, resolved->status);
        if (!kept && errno)
            return dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
    }
    if (kept) {
        kept->by_text = true;
        kept->dos_directory = dos_directory;
        kept->drive = drive;
        kept->host_directory = resolved->path;
        kept->at_drive_root = resolved->is_drive_root;
    }
    *kept_listing = kept;
    return 0;
}

} // namespace

bool dos_name_matches(const char* pattern, const char* name)
{
    return parts_match(split_name(pattern), name);
}

bool release_search_descriptors(void)
{
    bool released = false;
    for (open_directory& slot : open_directories) {
        released = released || slot.directory;
        close_open_directory(&slot);
    }
    for (listing& kept : listings) {
        released = released || kept.id;
        drop_listing(&kept);
    }
    return released;
}

void note_directory_change(void)
{
    change_count++;
}

void reset_searches(void)
{
    for (open_directory& slot : open_directories)
        close_open_directory(&slot);
    for (listing& kept : listings)
        if (kept.id)
            drop_listing(&kept);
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
    listing* kept = nullptr;
    int16_t error = search_directory(pattern, &resolved, &kept);
    if (error)
        return layer_fail(error);

    if (searches.size() >= MAX_SEARCHES)
        end_search(searches.begin()->first); // the oldest, long abandoned
    uint32_t id = new_id(&next_search_id);
    search& state = searches[id];
    state.directory = resolved.path;
    state.directory_status = resolved.status;
    state.pattern = resolved.leaf;
    state.pattern_parts = split_name(state.pattern.c_str());
    state.mask = attribute_mask;
    state.at_drive_root = resolved.is_drive_root;
    state.kept = kept;
    state.listing_id = kept ? kept->id : 0;
    state.next_entry = 0;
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
    struct stat followed;
    if (stat(resolved.path.c_str(), &followed) != 0)
        followed = resolved.status;
    bool no_xattrs = false;
    uint8_t attribute = attributes_of_entry(AT_FDCWD, resolved.path.c_str(), resolved.status, followed, &no_xattrs);
    fill_record(&status_record, "", attribute, followed);
    status->size = status_record.size;
    status->is_directory = S_ISDIR(followed.st_mode) ? 1 : 0;
    return 0;
}
