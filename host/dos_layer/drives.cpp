// Drives and paths: DOS_DRIVE_* name the roots, the working directory picks
// the current drive, and DOS paths are resolved to host paths.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dos_layer.h"

namespace {

struct drive {
    bool exists;
    std::string root;    // canonical host directory, no trailing '/' unless "/"
    std::string current; // current directory below the root: "" or "a/b"
};

drive drives[DRIVE_COUNT];
uint8_t current_drive;
bool started;

// Whether the host directory lies in (or is) the root.
bool root_contains(const std::string& root, const std::string& directory)
{
    if (root == "/")
        return true;
    return directory.compare(0, root.size(), root) == 0 &&
           (directory.size() == root.size() || directory[root.size()] == '/');
}

std::string join_host(const std::string& base, const std::string& name)
{
    if (base.empty() || base[base.size() - 1] == '/')
        return base + name;
    return base + "/" + name;
}

void load_drives(void)
{
    for (int letter = 0; letter < DRIVE_COUNT; letter++) {
        drive& slot = drives[letter];
        slot = drive{false, std::string(), std::string()};
        char variable[sizeof DRIVE_VARIABLE_PREFIX + 1] = DRIVE_VARIABLE_PREFIX;
        variable[sizeof DRIVE_VARIABLE_PREFIX - 1] = (char)('A' + letter);
        variable[sizeof DRIVE_VARIABLE_PREFIX] = 0;
        const char* value = getenv(variable);
        if (!value && letter == 'C' - 'A')
            value = "/";
        if (!value || !*value)
            continue;
        char canonical[PATH_MAX];
        struct stat status;
        if (!realpath(value, canonical) || stat(canonical, &status) != 0 || !S_ISDIR(status.st_mode))
            continue;
        slot.exists = true;
        slot.root = canonical;
    }

    // The current drive is the one whose root holds the working directory
    // most closely; its current directory is the working directory.
    current_drive = 'C' - 'A';
    char working[PATH_MAX];
    size_t deepest = 0;
    bool found = false;
    if (getcwd(working, sizeof working)) {
        std::string directory = working;
        for (int letter = 0; letter < DRIVE_COUNT; letter++) {
            const drive& slot = drives[letter];
            if (!slot.exists || !root_contains(slot.root, directory))
                continue;
            if (!found || slot.root.size() > deepest) {
                found = true;
                deepest = slot.root.size();
                current_drive = (uint8_t)letter;
            }
        }
        if (found) {
            drive& slot = drives[current_drive];
            size_t skip = slot.root == "/" ? 1 : slot.root.size() + 1;
            slot.current = directory.size() > skip ? directory.substr(skip) : std::string();
        }
    }
    if (!found) {
        for (int letter = 0; letter < DRIVE_COUNT && !drives[current_drive].exists; letter++)
            if (drives[letter].exists)
                current_drive = (uint8_t)letter;
    }
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

bool same_name_ignoring_case(const char* first, const char* second)
{
    for (;; first++, second++) {
        char a = *first >= 'a' && *first <= 'z' ? (char)(*first - 32) : *first;
        char b = *second >= 'a' && *second <= 'z' ? (char)(*second - 32) : *second;
        if (a != b)
            return false;
        if (!a)
            return true;
    }
}

// Splits a DOS path into names, applying "." and ".." (never above the root).
void push_names(const char* text, size_t length, std::vector<std::string>* names)
{
    size_t start = 0;
    for (size_t at = 0; at <= length; at++) {
        if (at < length && !is_separator(text[at]))
            continue;
        std::string name(text + start, at - start);
        start = at + 1;
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (!names->empty())
                names->pop_back();
            continue;
        }
        names->push_back(name);
    }
}

// Finds the name in the host directory: exactly, else ignoring ASCII case.
// 0 with *found set, or a DOS error code for an unreadable directory.
int16_t look_up_name(const std::string& directory, const std::string& name, std::string* found, bool* exists)
{
    struct stat status;
    std::string candidate = join_host(directory, name);
    *exists = false;
    if (fstatat(AT_FDCWD, candidate.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0) {
        *found = name;
        *exists = true;
        return 0;
    }
    if (errno != ENOENT)
        return dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
    DIR* listing = opendir(directory.c_str());
    if (!listing)
        return dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
    while (struct dirent* entry = readdir(listing)) {
        if (same_name_ignoring_case(entry->d_name, name.c_str())) {
            *found = entry->d_name;
            *exists = true;
            break;
        }
    }
    closedir(listing);
    return 0;
}

bool is_directory_following_links(const std::string& path)
{
    struct stat status;
    return stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

} // namespace

void layer_start(void)
{
    if (started)
        return;
    started = true;
    load_drives();
}

void dos_layer_reset(void)
{
    started = false;
    reset_handles();
    reset_searches();
    forget_stamps();
    layer_start();
}

uint8_t dos_get_current_drive(void)
{
    layer_start();
    return current_drive;
}

uint8_t dos_select_disk(uint8_t drive_number)
{
    layer_start();
    if (drive_number < DRIVE_COUNT && drives[drive_number].exists)
        current_drive = drive_number;
    int count = DEFAULT_LAST_DRIVES;
    for (int letter = 0; letter < DRIVE_COUNT; letter++)
        if (drives[letter].exists && letter + 1 > count)
            count = letter + 1;
    return (uint8_t)count;
}

int16_t resolve_dos_path(const char* dos_path, bool split_leaf, host_path* out)
{
    layer_start();
    out->path.clear();
    out->leaf.clear();
    out->exists = false;
    out->is_drive_root = false;
    size_t length = strnlen(dos_path, PATH_MAX);
    if (length >= PATH_MAX)
        return DOS_PATH_NOT_FOUND;

    // Drive letter, then the names from the root or the current directory.
    uint8_t drive_number = current_drive;
    if (length >= 2 && dos_path[1] == ':') {
        char letter = dos_path[0];
        if (letter >= 'a' && letter <= 'z')
            letter = (char)(letter - 32);
        if (letter < 'A' || letter > 'Z')
            return DOS_PATH_NOT_FOUND;
        drive_number = (uint8_t)(letter - 'A');
        dos_path += 2;
        length -= 2;
    }
    const drive& slot = drives[drive_number];
    if (!slot.exists)
        return DOS_PATH_NOT_FOUND;
    std::vector<std::string> names;
    if (length == 0 || !is_separator(dos_path[0]))
        push_names(slot.current.c_str(), slot.current.size(), &names);
    size_t directory_length = length;
    if (split_leaf) {
        size_t leaf_start = length;
        while (leaf_start > 0 && !is_separator(dos_path[leaf_start - 1]))
            leaf_start--;
        out->leaf.assign(dos_path + leaf_start, length - leaf_start);
        directory_length = leaf_start;
    }
    push_names(dos_path, directory_length, &names);
    out->is_drive_root = names.empty();

    // Fast path: the names exist exactly as written. A directory to search
    // may be reached through a link; the entry itself is looked at as it is.
    int stat_flags = split_leaf ? 0 : AT_SYMLINK_NOFOLLOW;
    std::string path = slot.root;
    for (const std::string& name : names)
        path = join_host(path, name);
    if (fstatat(AT_FDCWD, path.c_str(), &out->status, stat_flags) != 0) {
        if (errno == ENAMETOOLONG)
            return DOS_PATH_NOT_FOUND;

        // Otherwise name by name, ignoring case where no exact name exists.
        path = slot.root;
        for (size_t index = 0; index < names.size(); index++) {
            bool last = index + 1 == names.size();
            std::string found;
            bool exists = false;
            int16_t error = look_up_name(path, names[index], &found, &exists);
            if (error)
                return error;
            if (!exists) {
                if (!last || split_leaf)
                    return DOS_PATH_NOT_FOUND;
                out->path = join_host(path, names[index]);
                return 0;
            }
            path = join_host(path, found);
            if ((!last || split_leaf) && !is_directory_following_links(path))
                return DOS_PATH_NOT_FOUND;
        }
        if (fstatat(AT_FDCWD, path.c_str(), &out->status, stat_flags) != 0)
            return dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
    }
    if (split_leaf && !S_ISDIR(out->status.st_mode))
        return DOS_PATH_NOT_FOUND;
    out->path = path;
    out->exists = true;
    return 0;
}

int16_t resolve_existing_dos_path(const char* dos_path, host_path* out)
{
    int16_t error = resolve_dos_path(dos_path, false, out);
    if (error == 0 && !out->exists)
        error = DOS_FILE_NOT_FOUND;
    return error;
}
