// DOS paths to host entries, always beneath the drive's root.
//
// A path is split into names as DOS does it ('\\' or '/', "." and ".."
// applied to the text, never above the root), then followed one name at a
// time through the known directories. A DOS name picks the host name that
// is shown for it; the names of the working directory and of link targets
// are host names and are taken exactly. A symbolic link is followed by its
// text, name by name as well: a link that leads outside the drive, or in a
// loop, is a dangling link. One resolution follows at most
// MOST_LINKS_FOLLOWED links in all, as the kernel does, so that links that
// name each other twice over cost no more than a long chain.
//
// A path resolved for writing follows no link at any step: a directory on
// the way that is a link is not entered, and a last name that is a link is
// refused, so that a write lands on the name itself or nowhere.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <unistd.h>

#include <ctype.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos_layer.h"

namespace {

enum { MOST_LINKS_FOLLOWED = 40 };

struct path_name {
    std::string text;
    bool exact; // a host name rather than a DOS name
};

// What one resolution may do.
struct resolution {
    bool for_writing; // follows no link at all
    int links_left;   // links it may still follow
};

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Splits a path into names, applying "." and ".." (never above the root).
// Host names (exact) are separated by '/' only: '\\' is a character of a
// host name.
void push_names(const char* text, size_t length, bool exact, std::vector<path_name>* names)
{
    size_t start = 0;
    for (size_t at = 0; at <= length; at++) {
        if (at < length && !(exact ? text[at] == '/' : is_separator(text[at])))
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
        names->push_back(path_name{name, exact});
    }
}

// The host name shown for a DOS name in a directory, with its type; false
// when none is. A directory that cannot be listed is looked in by the
// name as given.
bool shown_name(int directory, const std::string& dos_name, std::string* host_name, uint8_t* type)
{
    if (!is_dos_visible_name(dos_name.c_str()))
        return false;
    std::shared_ptr<const directory_listing> listing = directory_entries(directory);
    if (!listing) {
        *host_name = dos_name;
        *type = DT_UNKNOWN;
        return true;
    }
    const std::vector<uint32_t>& order = listing->shown_by_name();
    size_t low = 0, high = order.size();
    while (low < high) {
        size_t middle = (low + high) / 2;
        int compared = compare_ignoring_case(listing->name_of(order[middle]), dos_name.c_str());
        if (compared == 0) {
            *host_name = listing->name_of(order[middle]);
            *type = listing->entries[order[middle]].type;
            return true;
        }
        if (compared < 0)
            low = middle + 1;
        else
            high = middle;
    }
    return false;
}

bool follow_link(int directory, const std::string& name, resolution* how, dos_location* out);

bool is_link(int directory, const std::string& name)
{
    struct stat status;
    int fd = directory_fd(directory);
    return fd >= 0 && fstatat(fd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 &&
           S_ISLNK(status.st_mode);
}

// The directory a name leads to, through links; -1 if none.
int enter_directory(int directory, const std::string& name, resolution* how)
{
    int entered = child_directory(directory, name.c_str());
    struct stat status;
    if (entered >= 0 || (errno != ELOOP && errno != ENOTDIR) ||
        fstatat(directory_fd(directory), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(status.st_mode))
        return entered;
    dos_location target;
    if (!follow_link(directory, name, how, &target) || !target.exists)
        return -1;
    if (target.name.empty())
        return target.directory;
    return enter_directory(target.directory, target.name, how);
}

// The entry a host name names in a directory, through links unless
// writing. false: a dangling link, a link when writing (is_link set), or
// an entry that is no file or directory.
bool find_entry(int directory, const std::string& name, resolution* how, dos_location* out)
{
    out->directory = directory;
    out->name = name;
    out->exists = false;
    out->is_link = false;
    int fd = directory_fd(directory);
    if (fd < 0 || fstatat(fd, name.c_str(), &out->status, AT_SYMLINK_NOFOLLOW) != 0)
        return fd >= 0 && errno == ENOENT;
    if (S_ISLNK(out->status.st_mode)) {
        out->is_link = how->for_writing;
        return !how->for_writing && follow_link(directory, name, how, out);
    }
    if (S_ISDIR(out->status.st_mode)) {
        // A mount point of a pseudo file system is not entered.
        dev_t device;
        ino_t inode;
        directory_identity(directory, &device, &inode);
        if (out->status.st_dev != device && child_directory(directory, name.c_str()) < 0)
            return false;
    } else if (!S_ISREG(out->status.st_mode)) {
        return false;
    }
    out->exists = true;
    return true;
}

// Follows a link by its text, beneath its drive's root; every link met on
// the way counts against the resolution's links.
bool follow_link(int directory, const std::string& name, resolution* how, dos_location* out)
{
    if (how->links_left <= 0) {
        errno = ELOOP;
        return false;
    }
    how->links_left--;
    char target[PATH_MAX];
    ssize_t length = readlinkat(directory_fd(directory), name.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return false;
    target[length] = 0;
    const char* rest = target;
    int at = directory;
    if (target[0] == '/') {
        const std::string& root = drive_root_path(drive_of_directory(directory));
        size_t skip = root == "/" ? 0 : root.size();
        if (root != "/" &&
            (strncmp(target, root.c_str(), skip) != 0 || (target[skip] && target[skip] != '/')))
            return false; // outside the drive
        rest = target + skip;
        at = drive_root_directory(drive_of_directory(directory));
    }
    // Every name but the last is a directory to enter.
    std::string last = ".";
    for (const char* next = rest; *next;) {
        const char* end = strchr(next, '/');
        size_t size = end ? (size_t)(end - next) : strlen(next);
        std::string part(next, size);
        next += size + (end ? 1 : 0);
        if (part.empty())
            continue;
        if (last != ".") {
            at = last == ".." ? parent_directory(at) : enter_directory(at, last, how);
            if (at < 0)
                return false;
        }
        last = part;
    }
    if (last == "..") {
        at = parent_directory(at);
        last = ".";
    }
    if (at < 0)
        return false;
    if (last == ".") {
        out->directory = at;
        out->name.clear();
        out->exists = fstat(directory_fd(at), &out->status) == 0;
        return out->exists;
    }
    return find_entry(at, last, how, out);
}

// Enters one name of a path: 0 or a DOS error code. On failure the
// directory stays the one the name was looked for in, and errno says why
// when the host refused: "Access denied" (5) for a directory the user may
// not enter or search (EACCES, EPERM), and for a link when writing.
int16_t enter_name(int* directory, const path_name& name, resolution* how)
{
    std::string host_name = name.text;
    uint8_t type = DT_DIR;
    if (!name.exact && !shown_name(*directory, name.text, &host_name, &type))
        return DOS_PATH_NOT_FOUND;
    if (type == DT_REG)
        return DOS_PATH_NOT_FOUND;
    int entered = how->for_writing ? child_directory(*directory, host_name.c_str())
                                   : enter_directory(*directory, host_name, how);
    if (entered < 0) {
        int host_error = errno;
        bool refused = host_error == EACCES || host_error == EPERM ||
                       (how->for_writing && is_link(*directory, host_name));
        bool no_descriptors = host_error == EMFILE || host_error == ENFILE;
        errno = host_error;
        if (no_descriptors)
            return DOS_TOO_MANY_OPEN_FILES;
        return refused ? (int16_t)DOS_ACCESS_DENIED : (int16_t)DOS_PATH_NOT_FOUND;
    }
    *directory = entered;
    return 0;
}

// Splits a DOS path into its drive's root and names, and enters every
// name but the last: 0 or a DOS error code.
int16_t enter_all_but_last(const char* dos_path, int* directory, std::vector<path_name>* names,
                           resolution* how)
{
    size_t length = strnlen(dos_path, PATH_MAX);
    if (length >= PATH_MAX)
        return DOS_PATH_NOT_FOUND;

    // Drive letter, then the names from the root or the current directory.
    uint8_t drive = dos_get_current_drive();
    if (length >= 2 && dos_path[1] == ':') {
        char letter = dos_path[0];
        if (letter >= 'a' && letter <= 'z')
            letter = (char)(letter - 32);
        if (letter < 'A' || letter > 'Z')
            return DOS_PATH_NOT_FOUND;
        drive = (uint8_t)(letter - 'A');
        dos_path += 2;
        length -= 2;
    }
    *directory = drive_root_directory(drive);
    if (*directory < 0)
        return DOS_PATH_NOT_FOUND;
    if (length == 0 || !is_separator(dos_path[0])) {
        const std::string& current = drive_current_directory(drive);
        push_names(current.c_str(), current.size(), true, names);
    }
    push_names(dos_path, length, false, names);
    for (size_t index = 0; index + 1 < names->size(); index++) {
        int16_t error = enter_name(directory, (*names)[index], how);
        if (error)
            return error;
    }
    return 0;
}

resolution new_resolution(path_use use)
{
    return resolution{use == FOR_WRITING, MOST_LINKS_FOLLOWED};
}

} // namespace

int16_t resolve_dos_path(const char* dos_path, dos_location* out, path_use use)
{
    out->directory = -1;
    out->name.clear();
    out->exists = false;
    out->is_link = false;
    resolution how = new_resolution(use);
    std::vector<path_name> names;
    int directory;
    int16_t error = enter_all_but_last(dos_path, &directory, &names, &how);
    if (error)
        return error;
    out->directory = directory;
    if (names.empty()) {
        out->exists = fstat(directory_fd(directory), &out->status) == 0;
        return out->exists ? 0 : dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
    }
    const path_name& last = names.back();
    std::string host_name = last.text;
    uint8_t type = DT_UNKNOWN;
    if (!last.exact && !shown_name(directory, last.text, &host_name, &type)) {
        // A missing name: what a new file would be called.
        out->name = is_dos_visible_name(last.text.c_str()) ? last.text : std::string();
        return out->name.empty() ? DOS_PATH_NOT_FOUND : 0;
    }
    errno = 0;
    if (!find_entry(directory, host_name, &how, out)) {
        if (errno == EACCES || out->is_link)
            return DOS_ACCESS_DENIED;
        // A dangling link: missing, and nothing may be made in its place.
        out->directory = directory;
        out->name = host_name;
        out->exists = false;
    }
    return 0;
}

namespace {

// The directories of the last path resolved from a root, one for each of
// its separators: a walk resolves each directory's path twice in a row,
// then the paths of its subdirectories and of its next sibling, which
// share all but the last name with it. They stay valid while nothing known
// is forgotten.
struct resolved_prefix {
    size_t length; // of the text up to and with the separator
    int directory;
};
std::string last_text;
std::vector<resolved_prefix> last_prefixes;
uint64_t last_generation;

// Resolves a path from a root that ends in a separator by entering the
// names behind the longest prefix it shares with the last one, or behind
// its drive's root; false when it cannot ("." or ".." in it, or a name
// that is no directory: the long way says which error). Its prefixes may
// have been reached through links, so only reading resolutions use them.
bool resolve_from_last(const char* dos_path, size_t length, int* directory)
{
    resolution how = new_resolution(FOR_READING);
    uint64_t generation = directories_generation();
    size_t shared = 0;
    while (shared < length && shared < last_text.size() && dos_path[shared] == last_text[shared])
        shared++;
    size_t kept = last_prefixes.size();
    while (kept > 0 && last_prefixes[kept - 1].length > shared)
        kept--;
    if (last_generation != generation || kept == 0) {
        char letter = (char)toupper((unsigned char)dos_path[0]);
        int root =
            letter >= 'A' && letter <= 'Z' ? drive_root_directory((uint8_t)(letter - 'A')) : -1;
        if (root < 0)
            return false;
        last_prefixes.clear();
        last_prefixes.push_back(resolved_prefix{3, root});
        last_generation = generation;
    } else {
        last_prefixes.resize(kept);
    }
    // Every prefix kept is one of this path too.
    last_text.assign(dos_path, length);
    int at = last_prefixes.back().directory;
    for (size_t start = last_prefixes.back().length; start < length;) {
        size_t end = start;
        while (!is_separator(dos_path[end]))
            end++;
        std::string name(dos_path + start, end - start);
        if (name.empty() || name == "." || name == "..")
            return false;
        if (enter_name(&at, path_name{name, false}, &how) != 0)
            return false;
        last_prefixes.push_back(resolved_prefix{end + 1, at});
        start = end + 1;
    }
    if (directories_generation() != generation) {
        last_prefixes.clear();
        return false;
    }
    *directory = at;
    return true;
}

} // namespace

int16_t resolve_dos_directory(const char* dos_path, int* directory)
{
    *directory = -1;
    size_t length = strlen(dos_path);
    if (length >= 3 && dos_path[1] == ':' && is_separator(dos_path[2]) &&
        is_separator(dos_path[length - 1]) && resolve_from_last(dos_path, length, directory))
        return 0;
    resolution how = new_resolution(FOR_READING);
    std::vector<path_name> names;
    int16_t error = enter_all_but_last(dos_path, directory, &names, &how);
    if (error == 0 && !names.empty())
        error = enter_name(directory, names.back(), &how);
    return error;
}

int16_t resolve_existing_dos_path(const char* dos_path, dos_location* out, path_use use)
{
    int16_t error = resolve_dos_path(dos_path, out, use);
    if (error == 0 && !out->exists)
        error = DOS_FILE_NOT_FOUND;
    return error;
}

int location_directory(const dos_location& location)
{
    if (!location.exists || !S_ISDIR(location.status.st_mode))
        return -1;
    if (location.name.empty())
        return location.directory;
    return child_directory(location.directory, location.name.c_str());
}
