// Find First / Find Next and the file status query.
//
// Each search lives in a table keyed by an id that the find record's
// reserved bytes carry. A search holds the directory's entries as they were
// at its Find First and the directory's identity, never an open directory,
// so thousands of searches can be in progress at once. Each entry's facts
// are read when the search reaches it.
//
// Within one run a host directory is searched under one DOS path only: a
// search of a directory that may have been searched under another path (a
// bind mount of it, a second drive on it) finds nothing, as for a loop.
//
// A search shows no symbolic link: a walk that offers and enters what it
// finds never reaches a file or directory by a second name through one.
// A directory the user may not read or search is searched as an empty one,
// so the rest of the tree still is, and the user is told once per run.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos_layer.h"

namespace {

enum {
    MAX_SEARCHES = 1 << 16,
    ID_OFFSET = 4,
};
const uint8_t SEARCH_MAGIC[ID_OFFSET] = {'Z', 'F', 'N', 'D'};
const uint16_t MASKED_ATTRIBUTES = ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_DIRECTORY;
const uint32_t LARGEST_SIZE = 0xFFFFFFFFu;
const char* const DOT_NAMES[] = {".", ".."};
enum { DOT_NAME_COUNT = 2 };

struct search {
    std::shared_ptr<const directory_listing> listing;
    std::string directory_key; // finds the directory again...
    int directory;             // ...unless this is still known
    uint64_t generation;
    dev_t device;
    ino_t inode;
    dos_pattern pattern;
    uint16_t mask;
    bool at_drive_root; // no "." and ".." there
    size_t next_dot;    // "." and ".." come first...
    bool dot_time_read;
    struct timespec dot_time; // ...with the directory's time
    size_t next_entry;
    bool no_xattrs;
};

struct identity {
    dev_t device;
    ino_t inode;
    bool operator==(const identity& other) const
    {
        return device == other.device && inode == other.inode;
    }
};
struct identity_hash {
    size_t operator()(const identity& key) const
    {
        return std::hash<uint64_t>()((uint64_t)key.device * 31 + key.inode);
    }
};

std::map<uint32_t, search> searches;
uint32_t next_search_id = 1;
// The DOS path (as a hash of its key) each searched directory was searched under.
std::unordered_map<identity, size_t, identity_hash> searched_under;
find_record* transfer_address;
find_record status_record;
// The host paths of the directories the user was told they cannot be read.
std::set<std::string> unreadable_told;

uint32_t new_search_id(void)
{
    uint32_t id = next_search_id++;
    if (next_search_id == 0)
        next_search_id = 1;
    return id;
}

uint32_t id_of(const find_record* record)
{
    if (memcmp(record->reserved, SEARCH_MAGIC, ID_OFFSET) != 0)
        return 0;
    uint32_t id;
    memcpy(&id, record->reserved + ID_OFFSET, sizeof id);
    return id;
}

uint64_t size_of(const struct stat& status)
{
    return S_ISREG(status.st_mode) ? (uint64_t)status.st_size : 0;
}

void fill_record(find_record* record, const char* name, uint8_t attribute,
                 const struct timespec& modified, uint64_t size)
{
    record->attribute = attribute;
    file_stamp stamp = stamp_from_time(modified);
    record->date = stamp.date;
    record->time = stamp.time;
    record->size = size > LARGEST_SIZE ? LARGEST_SIZE : (uint32_t)size;
    size_t length = strnlen(name, FIND_NAME_SIZE - 1);
    memcpy(record->name, name, length);
    record->name[length] = 0;
}

// The directory of the search as it is now, or -1 when it is gone.
int searched_directory(search& state)
{
    if (state.generation == directories_generation())
        return state.directory;
    int directory = directory_by_key(state.directory_key);
    dev_t device = 0;
    ino_t inode = 0;
    if (directory >= 0)
        directory_identity(directory, &device, &inode);
    if (directory < 0 || device != state.device || inode != state.inode)
        return -1;
    state.directory = directory;
    state.generation = directories_generation();
    return directory;
}

// An entry's attribute, time and size as they are now; false when it is
// gone or is no file or directory of the drive (a link, a mount of a
// pseudo file system).
bool read_entry(search& state, int directory, const char* name, uint8_t* attribute,
                struct timespec* modified, uint64_t* size)
{
    int fd = directory_fd(directory);
    struct stat status;
    if (fd < 0 || fstatat(fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (S_ISDIR(status.st_mode)) {
        if (status.st_dev != state.device && child_directory(directory, name) < 0)
            return false;
    } else if (!S_ISREG(status.st_mode)) {
        return false; // a link, FIFO, socket or device node
    }
    bool no_xattrs = state.no_xattrs;
    *attribute = attributes_of_entry(fd, name, status, &no_xattrs);
    *modified = status.st_mtim;
    *size = size_of(status);
    // Once an entry showed no xattrs, the search looks for them no more.
    if (state.no_xattrs)
        *attribute = attributes_without_xattr(*attribute);
    state.no_xattrs = no_xattrs;
    return true;
}

void end_search(uint32_t id) { searches.erase(id); }

// The next entry of the search that the record carries.
int16_t step_search(find_record* record)
{
    uint32_t id = id_of(record);
    auto found = searches.find(id);
    if (found == searches.end())
        return layer_fail(DOS_NO_MORE_FILES);
    search& state = found->second;

    // "." and ".." are the directory itself, as when DOS made them.
    while (!state.at_drive_root && state.next_dot < DOT_NAME_COUNT) {
        const char* name = DOT_NAMES[state.next_dot++];
        if (!(state.mask & ATTRIBUTE_DIRECTORY) || !dos_pattern_matches(state.pattern, name))
            continue;
        // The directory's time, read when the first of them is returned.
        int directory;
        if (!state.dot_time_read && (directory = searched_directory(state)) >= 0 &&
            directory_time(directory, &state.dot_time))
            state.dot_time_read = true;
        if (state.dot_time_read) {
            fill_record(record, name, ATTRIBUTE_DIRECTORY, state.dot_time, 0);
            return 0;
        }
    }
    int directory = -1;
    const directory_listing& listing = *state.listing;
    while (state.next_entry < listing.entries.size()) {
        size_t index = state.next_entry++;
        const char* name = listing.name_of((uint32_t)index);
        if (!listing.entries[index].shown || !dos_pattern_matches(state.pattern, name))
            continue;
        if (directory < 0 && (directory = searched_directory(state)) < 0)
            break;
        uint8_t attribute;
        struct timespec modified;
        uint64_t size;
        if (!read_entry(state, directory, name, &attribute, &modified, &size))
            continue; // gone since it was listed, or not for DOS
        if (attribute & MASKED_ATTRIBUTES & ~state.mask)
            continue;
        fill_record(record, name, attribute, modified, size);
        return 0;
    }
    end_search(id);
    return layer_fail(DOS_NO_MORE_FILES);
}

// The length of a search path's directory part, up to and with its last
// '\\', '/' or drive ':'.
size_t directory_part_length(const char* pattern)
{
    size_t length = 0;
    for (size_t at = 0; pattern[at]; at++)
        if (pattern[at] == '\\' || pattern[at] == '/' || (at == 1 && pattern[at] == ':'))
            length = at + 1;
    return length;
}

// The directory a search path searches: 0 or a DOS error code.
int16_t search_directory(const char* pattern, int* directory)
{
    char directory_text[PATH_MAX];
    size_t length = directory_part_length(pattern);
    if (length >= sizeof directory_text)
        return DOS_PATH_NOT_FOUND;
    memcpy(directory_text, pattern, length);
    directory_text[length] = 0;
    return resolve_dos_directory(directory_text, directory);
}

// Whether a directory can be met under two paths at all: only through a
// mount point beneath a drive's root, or on two drives whose roots
// overlap. When the run's first search starts on a drive without mount
// points beneath its root, no identity is kept, and what could be met
// twice is not searched: what lies behind a mount point beneath a searched
// drive's root (made since), and on a drive searched later what lies
// beneath the root of one searched before.
struct two_path_rule {
    bool decided;
    bool keep_identities;
    uint64_t mount_changes_seen;
    std::vector<uint8_t> drives;           // searched, in the order of their first search
    std::vector<std::string> mount_points; // beneath their roots
};
two_path_rule rule;

// The mount points beneath the searched drives' roots; false if the mount
// table cannot be read.
bool find_mount_points(void)
{
    std::vector<std::string> roots;
    for (uint8_t drive : rule.drives)
        roots.push_back(drive_root_path(drive));
    rule.mount_changes_seen = mount_changes();
    return mount_points_beneath(roots, &rule.mount_points);
}

// The directory's host path: its drive's root and the names of its key.
std::string host_path_of(int directory)
{
    const std::string& root = drive_root_path(drive_of_directory(directory));
    const std::string& key = directory_key(directory);
    return (root == "/" ? std::string() : root) +
           (key.size() > 2 ? key.substr(2) : std::string("/"));
}

bool is_permission_error(int host_error) { return host_error == EACCES || host_error == EPERM; }

// A directory the user may not read is searched as an empty one: the user
// is told once per run (a walk searches each directory twice).
int16_t pass_over_unreadable(int directory)
{
    std::string path = host_path_of(directory);
    if (unreadable_told.insert(path).second)
        layer_note("cannot read %s: Permission denied", path.c_str());
    return layer_fail(DOS_NO_MORE_FILES);
}

// Says on the error stream which host directory a failed search stands for,
// beside the walk's "Error on Find" line (DOS codes alone do not say).
void note_search_failure(const char* pattern, int16_t error)
{
    size_t length = directory_part_length(pattern);
    bool has_drive = length >= 2 && pattern[1] == ':';
    char letter = has_drive ? (char)toupper((unsigned char)pattern[0]) : 0;
    if ((has_drive && (letter < 'A' || letter > 'Z')) || pattern[0] == ':') {
        layer_note("cannot search: the drive argument begins with no drive letter");
        return;
    }
    uint8_t drive = has_drive ? (uint8_t)(letter - 'A') : dos_get_current_drive();
    if (drive_root_directory(drive) < 0) {
        char variable[] = DRIVE_VARIABLE_PREFIX "?";
        variable[sizeof variable - 2] = (char)('A' + drive);
        const char* value = getenv(variable);
        if (value && *value)
            return; // the variable was said to name no directory at the start
        layer_note("cannot search %.*s: there is no drive %c: (no DOS_DRIVE_%c names a directory)",
                   (int)length, pattern, 'A' + drive, 'A' + drive);
        return;
    }
    std::string host = drive_root_path(drive);
    const char* names = pattern + (has_drive ? 2 : 0);
    const char* end = pattern + length;
    if (names == end || (*names != '\\' && *names != '/')) {
        // Relative to the drive's current directory.
        const std::string& current = drive_current_directory(drive);
        if (!current.empty())
            host += (host == "/" ? "" : "/") + current;
    }
    for (const char* at = names; at < end; at++) {
        if (*at == '\\' || *at == '/') {
            if (host.empty() || host.back() != '/')
                host += '/';
        } else {
            host += *at;
        }
    }
    if (host.size() > 1 && host.back() == '/')
        host.pop_back();
    layer_note("cannot search %.*s (host directory %s): %s", (int)length, pattern, host.c_str(),
               dos_error_message(error));
}

// Without identities kept: whether the directory cannot have been searched
// under another path.
bool only_path_to(int directory)
{
    uint8_t drive = drive_of_directory(directory);
    size_t order = 0;
    while (order < rule.drives.size() && rule.drives[order] != drive)
        order++;
    if (order == rule.drives.size()) {
        rule.drives.push_back(drive);
        rule.mount_changes_seen = mount_changes() - 1; // look at the mounts again
    }
    if (rule.mount_changes_seen != mount_changes() && !find_mount_points())
        return false;
    if (rule.mount_points.empty() && order == 0)
        return true;
    std::string path = host_path_of(directory);
    for (const std::string& point : rule.mount_points)
        if (host_path_within(point, path))
            return false;
    for (size_t earlier = 0; earlier < order; earlier++)
        if (host_path_within(drive_root_path(rule.drives[earlier]), path))
            return false;
    return true;
}

// Whether the directory may be searched under its DOS path: it was not
// searched under another one before.
bool first_path_to(int directory)
{
    if (!rule.decided) {
        rule.decided = true;
        rule.drives.assign(1, drive_of_directory(directory));
        rule.keep_identities = !find_mount_points() || !rule.mount_points.empty();
    }
    if (!rule.keep_identities)
        return only_path_to(directory);
    identity key;
    directory_identity(directory, &key.device, &key.inode);
    size_t path = std::hash<std::string>()(directory_key(directory));
    auto seen = searched_under.emplace(key, path);
    return seen.second || seen.first->second == path;
}

} // namespace

void reset_searches(void)
{
    searches.clear();
    searched_under.clear();
    unreadable_told.clear();
    rule.decided = false;
    transfer_address = nullptr;
}

int16_t dos_set_transfer_address(find_record* record)
{
    transfer_address = record;
    return 0;
}

int16_t dos_find_first(const char* pattern, uint16_t attribute_mask)
{
    progress_searching(pattern);
    layer_start();
    check_for_changes();
    find_record* record = transfer_address;
    if (!record)
        return layer_fail(DOS_ACCESS_DENIED);
    // A record used again for a new search ends the one it carried.
    uint32_t previous = id_of(record);
    if (previous)
        end_search(previous);
    memset(record->reserved, 0, sizeof record->reserved);

    int directory = -1;
    int16_t error = search_directory(pattern, &directory);
    if (error == DOS_ACCESS_DENIED && directory >= 0 && is_permission_error(errno))
        return pass_over_unreadable(directory);
    if (error) {
        note_search_failure(pattern, error);
        return layer_fail(error);
    }
    if (!first_path_to(directory))
        return layer_fail(DOS_NO_MORE_FILES);
    std::shared_ptr<const directory_listing> listing = directory_entries(directory);
    if (!listing && is_permission_error(errno))
        return pass_over_unreadable(directory);
    if (!listing) {
        error = dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        note_search_failure(pattern, error);
        return layer_fail(error);
    }

    if (searches.size() >= MAX_SEARCHES)
        end_search(searches.begin()->first); // the oldest, long abandoned
    uint32_t id = new_search_id();
    search& state = searches[id];
    state.listing = listing;
    state.directory_key = directory_key(directory);
    state.directory = directory;
    state.generation = directories_generation();
    directory_identity(directory, &state.device, &state.inode);
    set_dos_pattern(&state.pattern, pattern + directory_part_length(pattern));
    state.mask = attribute_mask;
    state.at_drive_root = is_drive_root(directory);
    state.next_dot = 0;
    state.dot_time_read = false;
    state.next_entry = 0;
    state.no_xattrs = false;
    memcpy(record->reserved, SEARCH_MAGIC, ID_OFFSET);
    memcpy(record->reserved + ID_OFFSET, &id, sizeof id);
    return step_search(record);
}

int16_t dos_find_next(void)
{
    if (!transfer_address)
        return layer_fail(DOS_NO_MORE_FILES);
    // The search goes on over the entries its Find First saw.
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
    layer_start();
    check_for_changes();
    dos_location found;
    if (resolve_existing_dos_path(path, &found) != 0)
        return -1;
    bool no_xattrs = false;
    uint8_t attribute = attributes_of_entry(directory_fd(found.directory), found.name.c_str(),
                                            found.status, &no_xattrs);
    fill_record(&status_record, "", attribute, found.status.st_mtim, size_of(found.status));
    status->size = status_record.size;
    status->is_directory = S_ISDIR(found.status.st_mode) ? 1 : 0;
    return 0;
}
