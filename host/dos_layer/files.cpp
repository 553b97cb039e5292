// Files and handles: DOS handles are small numbers from 5 up, each on a host
// file descriptor. Handles 0 to 2 are the standard streams. A stamp set
// through a handle is stored when the handle is closed.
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
    NEW_FILE_MODE = 0666,
};
const off_t PREALLOCATE_FROM = 1 << 20;
const off_t PREALLOCATE_MOST = 64 << 20;

struct open_file {
    bool open;
    int fd;
    bool stamp_pending;
    file_stamp stamp;
    bool may_preallocate;  // a regular file open for writing
    off_t position;        // moved only by reads and writes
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
bool is_read_only(const struct stat& status)
{
    return !(status.st_mode & S_IWUSR);
}

// A write that hits a size limit returns short instead of killing us.
void ignore_file_size_signal(void)
{
    static bool ignored;
    if (!ignored) {
        signal(SIGXFSZ, SIG_IGN);
        ignored = true;
    }
}

// open(2), trying once more after the layer let go of the directories it
// keeps open when the descriptors ran out.
int open_host_file(const char* path, int flags, mode_t mode)
{
    int fd = open(path, flags, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && release_search_descriptors())
        fd = open(path, flags, mode);
    return fd;
}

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
    if (!file->preallocated_end || fstat(file->fd, &status) != 0 || status.st_size >= file->preallocated_end)
        return;
    struct timespec times[2] = {{0, UTIME_OMIT}, status.st_mtim};
    if (ftruncate(file->fd, status.st_size) == 0)
        futimens(file->fd, times);
}

} // namespace

void reset_handles(void)
{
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
    host_path resolved;
    int16_t error = resolve_existing_dos_path(path, &resolved);
    if (error)
        return layer_fail(error);
    int fd = open_host_file(resolved.path.c_str(), host_modes[mode] | O_CLOEXEC, 0);
    if (fd < 0)
        return layer_fail(dos_error_from_errno(errno, DOS_FILE_NOT_FOUND));
    struct stat status;
    if (fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) ||
        (mode != OPEN_FOR_READING && is_read_only(status))) {
        close(fd);
        return layer_fail(DOS_ACCESS_DENIED);
    }
    return add_handle(fd, mode != OPEN_FOR_READING && S_ISREG(status.st_mode), handle);
}

int16_t dos_create(const char* path, uint16_t attribute, int16_t* handle)
{
    host_path resolved;
    int16_t error = resolve_dos_path(path, false, &resolved);
    if (error)
        return layer_fail(error);
    if (resolved.is_drive_root)
        return layer_fail(DOS_ACCESS_DENIED);
    struct stat status;
    if (resolved.exists && stat(resolved.path.c_str(), &status) == 0 &&
        (S_ISDIR(status.st_mode) || is_read_only(status)))
        return layer_fail(DOS_ACCESS_DENIED);
    int fd = open_host_file(resolved.path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, NEW_FILE_MODE);
    if (fd < 0)
        return layer_fail(dos_error_from_errno(errno, DOS_PATH_NOT_FOUND));
    if (!resolved.exists)
        note_directory_change();
    // The file takes the attribute given: archive and the rest.
    uint8_t bits = (uint8_t)((attribute | ATTRIBUTE_ARCHIVE) & (ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE));
    if (bits == ATTRIBUTE_ARCHIVE) {
        fremovexattr(fd, DOS_ATTRIBUTE_XATTR);
    } else {
        char text[8];
        text[0] = '0';
        text[1] = 'x';
        text[2] = "0123456789abcdef"[bits >> 4];
        text[3] = "0123456789abcdef"[bits & 15];
        fsetxattr(fd, DOS_ATTRIBUTE_XATTR, text, 4, 0);
    }
    if (fstat(fd, &status) != 0) {
        close(fd);
        note_entry_change();
        return layer_fail(DOS_ACCESS_DENIED);
    }
    if (attribute & ATTRIBUTE_READ_ONLY)
        fchmod(fd, status.st_mode & 07777 & ~(mode_t)S_IWUSR);
    note_entry_change();
    return add_handle(fd, S_ISREG(status.st_mode), handle);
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
            return layer_fail(errno == EBADF ? (int16_t)DOS_ACCESS_DENIED : dos_error_from_errno(errno, DOS_READ_FAULT));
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
        note_entry_change();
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
            // A full disk or a size limit moves fewer bytes, as on DOS.
            if (errno == ENOSPC || errno == EFBIG || errno == EDQUOT || total)
                break;
            note_entry_change(); // the space reserved ahead may have changed
            return layer_fail(errno == EBADF ? (int16_t)DOS_ACCESS_DENIED : dos_error_from_errno(errno, DOS_WRITE_FAULT));
        }
        if (put == 0)
            break;
        total += (size_t)put;
    }
    if (file)
        file->position += (off_t)total;
    note_entry_change();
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
    if (file->stamp_pending)
        store_stamp(file->fd, file->stamp);
    close(file->fd);
    note_entry_change();
    file->open = false;
    return 0;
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

int16_t dos_same_file(const char* first_path, const char* second_path)
{
    host_path first, second;
    struct stat first_status, second_status;
    if (resolve_dos_path(first_path, false, &first) != 0 || !first.exists ||
        resolve_dos_path(second_path, false, &second) != 0 || !second.exists ||
        stat(first.path.c_str(), &first_status) != 0 || stat(second.path.c_str(), &second_status) != 0)
        return -1;
    return first_status.st_dev == second_status.st_dev && first_status.st_ino == second_status.st_ino;
}
