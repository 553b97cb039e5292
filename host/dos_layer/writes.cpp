// Whole-file writes. A Create makes a fresh file in the directory of the
// name it is for: unnamed where the file system allows it, else under a
// temporary name the drive never shows. The close of its handle stores its
// stamp and puts it under the name, its owner, mode and attributes already
// in place. Another name of the file that was there (a hard link, inside
// the drive or out of it) keeps its content, and a kill at any moment
// leaves the name with the old file or the new one.
//
// Where a fresh file cannot take the name (the directory may not be
// written, a sticky directory keeps the name for its owner, or the file's
// owner and group cannot be given to a new file that must have them), the
// file is cut and written in place, unless it has other names.
//
// The file a name held when it was last opened is remembered: a Create
// over that name, or an open for writing, when it holds another file now
// is refused. So a copy read for its backup is replaced only while the
// name still holds it.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>

#include "dos_layer.h"

namespace {

enum {
    NEW_FILE_MODE = 0666,
    PRIVATE_MODE = 0600, // until the owner and mode are given
    REMEMBERED_NAMES = 16,
    TEMPORARY_NAME_TRIES = 100,
    PROC_FD_PATH_SIZE = 32,
    TEMPORARY_NAME_SIZE = 48,
};
const mode_t PERMISSION_BITS = 07777;
const mode_t SET_ID_BITS = S_ISUID | S_ISGID;
const mode_t GROUP_BITS = S_IRWXG | S_ISGID;

// What the close of a created file's handle does with it.
struct written_file {
    int directory_fd = -1; // a descriptor of its own, while it has a temporary name
    file_identity directory = {0, 0};
    std::string key;       // the directory's DOS identity, "D:/a/b"
    std::string name;      // the host name the file goes under
    std::string temporary; // its temporary name while it has one
    bool in_place = false;
    bool replaces = false; // a file was under the name at the Create
    file_identity replaced = {0, 0};
    bool failed = false;     // a write failed or moved fewer bytes
    int attribute_error = 0; // errno of attributes not stored, or 0
};
std::map<int, written_file> written; // by the file's descriptor

// The file a name (directory key, '/', host name) held when last written.
struct remembered_name {
    std::string path;
    file_identity file;
};
remembered_name remembered[REMEMBERED_NAMES];
unsigned next_remembered;

std::string name_path(const std::string& key, const std::string& name) { return key + "/" + name; }

void remember_name(const std::string& path, const struct stat& status)
{
    for (remembered_name& entry : remembered) {
        if (entry.path == path) {
            entry.file = identity_of(status);
            return;
        }
    }
    remembered[next_remembered] = remembered_name{path, identity_of(status)};
    next_remembered = (next_remembered + 1) % REMEMBERED_NAMES;
}

const remembered_name* remembered_for(const std::string& path)
{
    for (const remembered_name& entry : remembered)
        if (!entry.path.empty() && entry.path == path)
            return &entry;
    return nullptr;
}

// The host path of a name for the notes to the user: the drive's root,
// the directory's names below it, the name.
std::string host_path_of(const written_file& file)
{
    return drive_root_path((uint8_t)(file.key[0] - 'A')) + file.key.substr(2) + "/" + file.name;
}

// One line on the error stream about what of a copy was not kept.
void note(const char* format, const written_file& file, const char* reason)
{
    layer_note(format, host_path_of(file).c_str(), reason);
}

// A descriptor of the known directory of its own; the directories kept
// open give way when descriptors run out. -1 with errno.
int hold_directory(int directory)
{
    int fd = directory_fd(directory);
    int copy = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0 && (errno == EMFILE || errno == ENFILE) && release_search_descriptors()) {
        fd = directory_fd(directory);
        copy = fd < 0 ? -1 : fcntl(fd, F_DUPFD_CLOEXEC, 0);
    }
    return copy;
}

// A name no DOS path can express ('?' is none of its characters), so the
// walk never offers it; unique to this process.
std::string temporary_name(void)
{
    static unsigned counter;
    char text[TEMPORARY_NAME_SIZE];
    snprintf(text, sizeof text, ".update?%ld?%u", (long)getpid(), counter++);
    return text;
}

int open_temporary(int directory, std::string* name)
{
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES; attempt++) {
        *name = temporary_name();
        int fd =
            open_in_directory(directory, name->c_str(),
                              O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, PRIVATE_MODE);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// Whether an unnamed file can be given a name later: through its
// descriptor, or through /proc where the process may not do that.
bool unnamed_files_can_be_linked(void)
{
    static const bool linkable = geteuid() == 0 || access("/proc/self/fd", X_OK) == 0;
    return linkable;
}

// A fresh file, private to the process, in the known directory; unnamed
// where the file system can make one (temporary stays empty), else under
// a temporary name. -1 with errno.
int open_fresh(int directory, std::string* temporary)
{
    temporary->clear();
    if (unnamed_files_can_be_linked()) {
        int fd = open_in_directory(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, PRIVATE_MODE);
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
            return fd;
    }
    return open_temporary(directory, temporary);
}

int link_unnamed(int fd, int directory_fd, const char* name)
{
    if (linkat(fd, "", directory_fd, name, AT_EMPTY_PATH) == 0)
        return 0;
    char path[PROC_FD_PATH_SIZE];
    snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    return linkat(AT_FDCWD, path, directory_fd, name, AT_SYMLINK_FOLLOW);
}

// Drops the temporary name of a fresh file (in that directory descriptor)
// and what held it.
void drop_fresh(written_file* file, int directory_fd)
{
    if (!file->temporary.empty())
        unlinkat(directory_fd, file->temporary.c_str(), 0);
    file->temporary.clear();
    if (file->directory_fd >= 0)
        close(file->directory_fd);
    file->directory_fd = -1;
}

// Whether a fresh file may be renamed over the file there: not in a sticky
// directory where neither the file nor the directory is the user's.
bool may_replace_name(int directory_fd, const struct stat& file)
{
    struct stat directory;
    if (geteuid() == 0 || fstat(directory_fd, &directory) != 0 || !(directory.st_mode & S_ISVTX))
        return true;
    return file.st_uid == geteuid() || directory.st_uid == geteuid();
}

// Gives a fresh file the model's owner and group, as far as the user may,
// and then the mode: never more people may read it than the model lets,
// so the group's bits go where its group could not be given. False when
// the owner or the group could not be given.
bool give_permissions(int fd, const struct stat& model, mode_t mode)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return false;
    bool owner = status.st_uid == model.st_uid;
    bool group = status.st_gid == model.st_gid;
    if (!(owner && group) && fchown(fd, model.st_uid, model.st_gid) == 0)
        owner = group = true;
    if (!group && fchown(fd, (uid_t)-1, model.st_gid) == 0)
        group = true;
    if (!group)
        mode &= ~GROUP_BITS;
    if (!owner)
        mode &= ~SET_ID_BITS;
    fchmod(fd, mode);
    return owner && group;
}

// The mode of a file with those attributes: the model's, or a new file's
// under the process's umask, with read-only as the owner write bit.
mode_t mode_for(const struct stat* model, uint8_t attributes)
{
    static const mode_t mask = [] {
        mode_t current = umask(0);
        umask(current);
        return current;
    }();
    mode_t mode = model ? model->st_mode & PERMISSION_BITS : NEW_FILE_MODE & ~mask;
    return attributes & ATTRIBUTE_READ_ONLY ? mode & ~(mode_t)S_IWUSR : mode | S_IWUSR;
}

// Whether a copy of the model, written into the file there, is readable by
// no one the model does not let read it. The owner of the file there can
// always read it; its group and others as its mode says.
bool shows_no_more(const struct stat& there, const struct stat& model)
{
    bool everyone = model.st_mode & S_IROTH;
    bool owner = there.st_uid == model.st_uid || everyone;
    bool group = !(there.st_mode & S_IRGRP) || everyone ||
                 (there.st_gid == model.st_gid && (model.st_mode & S_IRGRP));
    bool others = !(there.st_mode & S_IROTH) || everyone;
    return owner && group && others;
}

// The file that was checked, cut to length 0, when it has no other name.
int open_in_place(const dos_location& found, uint8_t attributes, written_file* file, int16_t* error)
{
    int fd = open_regular_file(found, O_RDWR);
    if (fd < 0) {
        *error = dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        return -1;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || status.st_nlink > 1 || ftruncate(fd, 0) != 0) {
        close(fd);
        *error = DOS_ACCESS_DENIED;
        return -1;
    }
    mode_t mode = mode_for(&status, attributes);
    if (mode != (status.st_mode & PERMISSION_BITS) && fchmod(fd, mode) != 0)
        file->attribute_error = errno;
    file->in_place = true;
    return fd;
}

// A fresh file for the name, with its owner, group and mode; -1 with
// errno, or with *in_place set where the file there must be written in
// place instead.
int open_fresh_for(const dos_location& found, const struct stat* model, bool keep_owner,
                   uint8_t attributes, written_file* file, bool* in_place)
{
    *in_place = false;
    if (found.exists && !may_replace_name(directory_fd(found.directory), found.status)) {
        *in_place = true;
        return -1;
    }
    int fd = open_fresh(found.directory, &file->temporary);
    if (fd < 0) {
        *in_place = found.exists && (errno == EACCES || errno == EPERM);
        return -1;
    }
    mode_t mode = mode_for(model, attributes);
    bool owner_given = true;
    if (model)
        owner_given = give_permissions(fd, *model, mode);
    else
        fchmod(fd, mode);
    if (keep_owner && !owner_given) {
        close(fd);
        drop_fresh(file, directory_fd(found.directory));
        *in_place = true;
        return -1;
    }
    // A temporary name must be removed from that directory whatever
    // happens to its name meanwhile.
    if (!file->temporary.empty() && (file->directory_fd = hold_directory(found.directory)) < 0) {
        int host_error = errno;
        close(fd);
        drop_fresh(file, directory_fd(found.directory));
        errno = host_error;
        return -1;
    }
    return fd;
}

// The descriptor of the name's directory at the close, if its DOS
// identity still names the directory of the Create; else -1.
int directory_at_close(const written_file& file)
{
    check_for_changes();
    int directory = directory_by_key(file.key);
    dev_t device = 0;
    ino_t inode = 0;
    if (directory >= 0)
        directory_identity(directory, &device, &inode);
    if (device != file.directory.device || inode != file.directory.inode)
        return -1;
    return file.directory_fd >= 0 ? file.directory_fd : directory_fd(directory);
}

// The name must still hold what it held at the Create; checked right
// before the rename.
bool name_as_created(const written_file& file, int directory_fd)
{
    struct stat now;
    bool present = fstatat(directory_fd, file.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0;
    return present == file.replaces && (!present || file.replaced == identity_of(now));
}

// Puts the fresh file under its name: linked where the name is absent, else
// linked under a temporary name and renamed over it. -1 with errno.
int put_under_name(int fd, written_file* file, int directory)
{
    const char* name = file->name.c_str();
    if (file->temporary.empty()) {
        if (!file->replaces)
            return link_unnamed(fd, directory, name);
        std::string temporary = temporary_name();
        if (link_unnamed(fd, directory, temporary.c_str()) != 0)
            return -1;
        file->temporary = temporary;
    } else if (!file->replaces) {
        // Never over a name another file took meanwhile.
        if (renameat2(directory, file->temporary.c_str(), directory, name, RENAME_NOREPLACE) == 0) {
            file->temporary.clear();
            return 0;
        }
        if (errno != EINVAL && errno != ENOSYS)
            return -1;
        if (linkat(directory, file->temporary.c_str(), directory, name, 0) != 0)
            return -1;
        return 0; // the temporary name goes with the rest
    }
    if (renameat(directory, file->temporary.c_str(), directory, name) != 0)
        return -1;
    file->temporary.clear();
    return 0;
}

// Puts a fresh file under its name at the close, once the checks pass,
// and names what stopped it. *directory: the directory descriptor used.
// 0 or a DOS error code.
int16_t put_fresh_file(int fd, written_file* file, int* directory)
{
    int found = directory_at_close(*file);
    if (found < 0) {
        note("%s was left as it was: %s", *file, "its folder was moved");
        return DOS_PATH_NOT_FOUND;
    }
    *directory = found;
    if (!name_as_created(*file, found)) {
        note("%s was left as it was: %s", *file, "another file took its name");
        return DOS_ACCESS_DENIED;
    }
    if (put_under_name(fd, file, found) != 0) {
        int host_error = errno;
        note("%s was left as it was: %s", *file, strerror(host_error));
        return dos_error_from_errno(host_error, DOS_PATH_NOT_FOUND);
    }
    return 0;
}

} // namespace

int open_written_file(const dos_location& found, const struct stat* model, bool keep_owner,
                      uint8_t attributes, int16_t* error)
{
    *error = DOS_ACCESS_DENIED;
    if (found.exists && !holds_remembered_file(found))
        return -1; // another file took the name since it was checked
    written_file file;
    file.key = directory_key(found.directory);
    file.name = found.name;
    file.replaces = found.exists;
    if (found.exists)
        file.replaced = identity_of(found.status);
    directory_identity(found.directory, &file.directory.device, &file.directory.inode);
    // Only a new file where nothing is: a dangling link, or a FIFO or
    // device the drive does not show, is never created over.
    struct stat present;
    int directory = directory_fd(found.directory);
    if (directory < 0) {
        *error = dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        return -1;
    }
    if (!found.exists && fstatat(directory, found.name.c_str(), &present, AT_SYMLINK_NOFOLLOW) == 0)
        return -1;

    bool in_place = false;
    int fd = open_fresh_for(found, model, keep_owner, attributes, &file, &in_place);
    if (fd < 0 && in_place && !keep_owner && model && !shows_no_more(found.status, *model))
        return -1; // a copy of the model would be readable by more people there
    if (fd < 0 && in_place) {
        fd = open_in_place(found, attributes, &file, error);
        if (fd < 0)
            return -1;
    } else if (fd < 0) {
        *error = dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        return -1;
    }
    if (store_attribute_bits(fd, attributes, false) != 0 && errno != ENOTSUP && errno != ENOSYS)
        file.attribute_error = errno;
    written.erase(fd);
    written.emplace(fd, file);
    return fd;
}

void remember_opened_name(const dos_location& found)
{
    remember_name(name_path(directory_key(found.directory), found.name), found.status);
}

bool holds_remembered_file(const dos_location& found)
{
    const remembered_name* last =
        remembered_for(name_path(directory_key(found.directory), found.name));
    return !last || last->file == identity_of(found.status);
}

void written_file_failed(int fd)
{
    auto found = written.find(fd);
    if (found != written.end())
        found->second.failed = true;
}

int16_t finish_written_file(int fd, const file_stamp* stamp)
{
    auto found = written.find(fd);
    if (found == written.end()) {
        if (stamp)
            store_stamp(fd, *stamp);
        return 0;
    }
    written_file file = found->second;
    written.erase(found);
    if (file.failed && !file.in_place) {
        drop_fresh(&file, file.directory_fd);
        return 0;
    }
    if (stamp && store_stamp(fd, *stamp) != 0)
        note("the time of %s was not kept: %s", file, strerror(errno));
    if (file.attribute_error)
        note("the attributes of %s were not kept: %s", file, strerror(file.attribute_error));
    int directory = file.directory_fd;
    int16_t result = file.in_place ? 0 : put_fresh_file(fd, &file, &directory);
    struct stat status;
    if (result == 0 && fstat(fd, &status) == 0)
        remember_name(name_path(file.key, file.name), status);
    drop_fresh(&file, directory);
    return result;
}

void forget_written_file(int fd)
{
    auto found = written.find(fd);
    if (found == written.end())
        return;
    drop_fresh(&found->second, found->second.directory_fd);
    written.erase(found);
}

void forget_written_files(void)
{
    for (auto& entry : written)
        drop_fresh(&entry.second, entry.second.directory_fd);
    written.clear();
    for (remembered_name& entry : remembered)
        entry = remembered_name{};
    next_remembered = 0;
}
