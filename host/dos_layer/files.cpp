// Files and handles: DOS handles are small numbers from 5 up, each on a host
// file descriptor. Handles 0 to 2 are the standard streams. A stamp set
// through a handle is stored when the handle is closed.
//
// A Create writes a whole file that its close puts under the name
// (writes.cpp).
//
// A file written past PREALLOCATE_FROM bytes gets its space reserved ahead
// of the writes, a growing stretch at a time (the file is laid out in one
// piece and the writes need no block allocation); what is left over past
// the end is given back at close.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "dos_layer.h"

namespace {

enum {
    FIRST_FILE_HANDLE = 5,
    HANDLE_COUNT = 250,
    STANDARD_HANDLES = 3,
};
const off_t PREALLOCATE_FROM = 1 << 20;
const off_t PREALLOCATE_MOST = 64 << 20;

struct open_file {
    bool open;
    int fd;
    bool stamp_pending;
    file_stamp stamp;
    bool may_preallocate; // a regular file open for writing
    off_t position;       // moved only by reads and writes
    off_t preallocated_end;
};

open_file handles[HANDLE_COUNT];

open_file* file_of(int16_t handle)
{
    if (handle < FIRST_FILE_HANDLE || handle >= FIRST_FILE_HANDLE + HANDLE_COUNT)
        return nullptr;
    open_file* file = &handles[handle - FIRST_FILE_HANDLE];
    return file->open ? file : nullptr;
}

// The host descriptor of a handle, the standard streams included; -1 if none.
int fd_of(int16_t handle)
{
    if (handle >= 0 && handle < STANDARD_HANDLES)
        return handle;
    open_file* file = file_of(handle);
    return file ? file->fd : -1;
}

int16_t add_handle(int fd, bool may_preallocate, int16_t* handle)
{
    for (int index = 0; index < HANDLE_COUNT; index++) {
        if (handles[index].open)
            continue;
        handles[index] = open_file{true, fd, false, file_stamp{0, 0}, may_preallocate, 0, 0};
        *handle = (int16_t)(FIRST_FILE_HANDLE + index);
        return 0;
    }
    close(fd);
    return layer_fail(DOS_TOO_MANY_OPEN_FILES);
}

// Read-only is the owner write bit, kept by the layer even for root.
bool is_read_only(const struct stat& status) { return !(status.st_mode & S_IWUSR); }

// A write that hits a size limit returns short instead of killing us.
void ignore_file_size_signal(void)
{
    static bool ignored;
    if (!ignored) {
        signal(SIGXFSZ, SIG_IGN);
        ignored = true;
    }
}

} // namespace

int open_regular_file(const dos_location& location, int flags)
{
    int fd = open_in_directory(location.directory, location.name.c_str(),
                               flags | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        !same_file_identity(status, location.status) ||
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

namespace {

// Reserves space ahead of a write that takes the file past the reserved end.
void preallocate_for(open_file* file, size_t count)
{
    off_t end = file->position + (off_t)count;
    if (!file->may_preallocate || end <= PREALLOCATE_FROM || end <= file->preallocated_end)
        return;
    off_t ahead = file->position < PREALLOCATE_MOST ? file->position : PREALLOCATE_MOST;
    if (fallocate(file->fd, FALLOC_FL_KEEP_SIZE, file->position, ahead) != 0 && errno == EOPNOTSUPP)
        file->may_preallocate = false;
    file->preallocated_end = file->position + ahead;
}

// Gives back the space reserved past the end of the file; its time stays.
void release_preallocation(open_file* file)
{
    struct stat status;
    if (!file->preallocated_end || fstat(file->fd, &status) != 0 ||
        status.st_size >= file->preallocated_end)
        return;
    struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    if (ftruncate(file->fd, status.st_size) == 0)
        futimens(file->fd, times);
}

// The file a Create or a Create for a copy writes, as a new handle. model:
// whose owner, group and mode the file takes (null: a new file's);
// keep_owner: where they cannot be given, the file there is written in
// place instead.
int16_t create_handle(const dos_location& found, const struct stat* model, bool keep_owner,
                      uint8_t attributes, int16_t* handle)
{
    if (found.name.empty())
        return layer_fail(DOS_ACCESS_DENIED); // a drive root
    if (found.exists && (!S_ISREG(found.status.st_mode) || is_read_only(found.status)))
        return layer_fail(DOS_ACCESS_DENIED);
    int16_t error = 0;
    int fd = open_written_file(found, model, keep_owner, attributes, &error);
    if (fd < 0)
        return layer_fail(error);
    error = add_handle(fd, true, handle);
    if (error)
        forget_written_file(fd);
    return error;
}

} // namespace

void reset_handles(void)
{
    forget_written_files();
    for (open_file& file : handles) {
        if (file.open)
            close(file.fd);
        file.open = false;
    }
}

int16_t dos_open(const char* path, uint8_t mode, int16_t* handle)
{
    static const int host_modes[] = {O_RDONLY, O_WRONLY, O_RDWR};
    if (mode >= sizeof host_modes / sizeof host_modes[0])
        return layer_fail(DOS_INVALID_ACCESS);
    layer_start();
    check_for_changes();
    dos_location found;
    path_use use = mode == OPEN_FOR_READING ? FOR_READING : FOR_WRITING;
    int16_t error = resolve_existing_dos_path(path, &found, use);
    if (error)
        return layer_fail(error);
    if (!S_ISREG(found.status.st_mode) || (mode != OPEN_FOR_READING && is_read_only(found.status)))
        return layer_fail(DOS_ACCESS_DENIED);
    // Another file that took the name since it was opened is not written.
    if (mode != OPEN_FOR_READING && !holds_remembered_file(found))
        return layer_fail(DOS_ACCESS_DENIED);
    int fd = open_regular_file(found, host_modes[mode]);
    if (fd < 0)
        return layer_fail(dos_error_from_errno(errno, DOS_FILE_NOT_FOUND));
    remember_opened_name(found);
    note_opened_file(fd, found.status);
    return add_handle(fd, mode != OPEN_FOR_READING, handle);
}

// Where a Create puts its file: the name itself, never through a link.
int16_t resolve_for_create(const char* path, dos_location* found)
{
    layer_start();
    check_for_changes();
    return resolve_dos_path(path, found, FOR_WRITING);
}

int16_t dos_create(const char* path, uint16_t attribute, int16_t* handle)
{
    dos_location found;
    int16_t error = resolve_for_create(path, &found);
    if (error)
        return layer_fail(error);
    // A file there keeps its owner, group and mode; the file takes the
    // attribute given, archive and the rest.
    uint8_t attributes = (uint8_t)(attribute | ATTRIBUTE_ARCHIVE);
    return create_handle(found, found.exists ? &found.status : nullptr, found.exists, attributes,
                         handle);
}

int16_t dos_create_copy(const char* path, int16_t source_handle, uint8_t permissions,
                        int16_t* handle)
{
    int source_fd = fd_of(source_handle);
    if (source_fd < 0)
        return layer_fail(DOS_INVALID_HANDLE);
    if (permissions != PERMISSIONS_OF_SOURCE && permissions != PERMISSIONS_OF_REPLACED)
        return layer_fail(DOS_INVALID_FUNCTION);
    dos_location found;
    int16_t error = resolve_for_create(path, &found);
    if (error)
        return layer_fail(error);
    struct stat source;
    if (fstat(source_fd, &source) != 0)
        return layer_fail(dos_error_from_errno(errno, DOS_INVALID_HANDLE));
    bool no_xattrs = false;
    uint8_t attributes =
        (uint8_t)(attributes_of_entry(source_fd, "", source, &no_xattrs) & ~ATTRIBUTE_DIRECTORY);
    bool replaces = permissions == PERMISSIONS_OF_REPLACED && found.exists;
    return create_handle(found, replaces ? &found.status : &source, replaces, attributes, handle);
}

int16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t* moved)
{
    int fd = fd_of(handle);
    *moved = 0;
    if (fd < 0)
        return layer_fail(DOS_INVALID_HANDLE);
    size_t total = 0;
    while (total < count) {
        ssize_t got = read(fd, (char*)buffer + total, count - total);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            if (total)
                break;
            return layer_fail(errno == EBADF ? (int16_t)DOS_ACCESS_DENIED
                                             : dos_error_from_errno(errno, DOS_READ_FAULT));
        }
        if (got == 0)
            break;
        total += (size_t)got;
        if (fd < STANDARD_HANDLES)
            break;
    }
    if (open_file* file = file_of(handle))
        file->position += (off_t)total;
    *moved = (uint16_t)total;
    return 0;
}

int16_t dos_write(int16_t handle, const void* buffer, uint16_t count, uint16_t* moved)
{
    int fd = fd_of(handle);
    *moved = 0;
    if (fd < 0)
        return layer_fail(DOS_INVALID_HANDLE);
    ignore_file_size_signal();
    if (count == 0) {
        // DOS cuts the file at the current position on a write of 0 bytes.
        off_t position = lseek(fd, 0, SEEK_CUR);
        if (position >= 0 && ftruncate(fd, position) != 0)
            return layer_fail(dos_error_from_errno(errno, DOS_ACCESS_DENIED));
        return 0;
    }
    open_file* file = file_of(handle);
    if (file)
        preallocate_for(file, count);
    size_t total = 0;
    while (total < count) {
        ssize_t put = write(fd, (const char*)buffer + total, count - total);
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            written_file_failed(fd);
            // A full disk or a size limit moves fewer bytes, as on DOS.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || total)
                break;
            return layer_fail(errno == EBADF ? (int16_t)DOS_ACCESS_DENIED
                                             : dos_error_from_errno(errno, DOS_WRITE_FAULT));
        }
        if (put == 0) {
            written_file_failed(fd);
            break;
        }
        total += (size_t)put;
    }
    if (file)
        file->position += (off_t)total;
    *moved = (uint16_t)total;
    return 0;
}

int16_t dos_close(int16_t handle)
{
    if (handle >= 0 && handle < STANDARD_HANDLES)
        return 0;
    open_file* file = file_of(handle);
    if (!file)
        return layer_fail(DOS_INVALID_HANDLE);
    release_preallocation(file);
    int16_t result = finish_written_file(file->fd, file->stamp_pending ? &file->stamp : nullptr);
    note_closing_file(file->fd);
    close(file->fd);
    file->open = false;
    return result ? layer_fail(result) : 0;
}

int16_t dos_get_stamp(int16_t handle, file_stamp* stamp)
{
    int fd = fd_of(handle);
    if (fd < 0)
        return layer_fail(DOS_INVALID_HANDLE);
    open_file* file = file_of(handle);
    if (file && file->stamp_pending) {
        *stamp = file->stamp;
        return 0;
    }
    struct stat status;
    if (fstat(fd, &status) != 0)
        return layer_fail(dos_error_from_errno(errno, DOS_INVALID_HANDLE));
    *stamp = stamp_from_time(status.st_mtim);
    return 0;
}

int16_t dos_set_stamp(int16_t handle, const file_stamp* stamp)
{
    open_file* file = file_of(handle);
    if (!file)
        return layer_fail(DOS_INVALID_HANDLE);
    file->stamp_pending = true;
    file->stamp = *stamp;
    return 0;
}

// The device and inode decide, except where one file can show two of them
// (overlay, FUSE, network file systems): there only equal ones tell (1),
// and different ones cannot (-1).
int16_t dos_same_file(const char* first_path, const char* second_path)
{
    layer_start();
    check_for_changes();
    dos_location first, second;
    if (resolve_existing_dos_path(first_path, &first) != 0)
        return -1;
    // The second path's resolution may let go of what the first one knew;
    // only the identity found and its file system's kind are kept.
    file_identity identity = identity_of(first.status);
    bool may_split = identity_may_split(first);
    if (resolve_existing_dos_path(second_path, &second) != 0)
        return -1;
    if (identity == identity_of(second.status))
        return 1;
    return may_split || identity_may_split(second) ? -1 : 0;
}

// 42h. Moves the handle's file position: origin 0 counts the offset from
// the start of the file, 1 from the current position, 2 from the end (the
// offset is signed; past the end is allowed, a later write fills the gap).
// Gives the new position from the start of the file, and keeps the handle's
// own record of it in step, since reserving space ahead goes by it. An
// origin above 2 is "Invalid function" (1), a handle that is not open
// "Invalid handle" (6); a position before the start of the file, one that
// 32 bits cannot hold, or a handle that cannot seek (a pipe) is "Access
// denied" (5), and the position stays where it was.
int16_t dos_seek(int16_t handle, uint8_t origin, int32_t offset, uint32_t* position)
{
    static const int host_origins[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin >= sizeof host_origins / sizeof host_origins[0])
        return layer_fail(DOS_INVALID_FUNCTION);
    int fd = fd_of(handle);
    if (fd < 0)
        return layer_fail(DOS_INVALID_HANDLE);
    off_t before = lseek(fd, 0, SEEK_CUR);
    off_t after = before < 0 ? -1 : lseek(fd, offset, host_origins[origin]);
    if (after < 0)
        return layer_fail(before < 0 ? dos_error_from_errno(errno, DOS_ACCESS_DENIED)
                                     : (int16_t)DOS_ACCESS_DENIED);
    if (after > (off_t)UINT32_MAX) {
        lseek(fd, before, SEEK_SET);
        return layer_fail(DOS_ACCESS_DENIED);
    }
    if (open_file* file = file_of(handle))
        file->position = after;
    *position = (uint32_t)after;
    return 0;
}
