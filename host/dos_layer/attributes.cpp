// Attributes: read-only is the owner write bit; hidden, system and archive
// live in the user.DOSATTRIB extended attribute as "0x%x". Without it a file
// reads as archive and a directory as a plain directory.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>

#include "dos_layer.h"

namespace {

const uint8_t KEPT_IN_XATTR = ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE;
const uint8_t SETTABLE = ATTRIBUTE_READ_ONLY | KEPT_IN_XATTR;
enum { XATTR_TEXT_SIZE = 16 };

uint8_t default_attributes(bool is_directory)
{
    return is_directory ? 0 : ATTRIBUTE_ARCHIVE;
}

bool xattrs_unsupported(int host_error)
{
    return host_error == ENOTSUP || host_error == ENOSYS;
}

// getxattrat (Linux 6.13) reads an entry's xattr relative to its directory,
// without walking the whole path again; older kernels take the path.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif
struct xattr_arguments {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

ssize_t read_xattr(int directory_fd, const char* name, char* text, size_t size)
{
#ifdef SYS_getxattrat
    static std::atomic<bool> unavailable; // the searches' reader thread reads too
    if (!unavailable.load(std::memory_order_relaxed)) {
        xattr_arguments arguments = {(uint64_t)(uintptr_t)text, (uint32_t)size, 0};
        long length = syscall(SYS_getxattrat, directory_fd, name, 0, DOS_ATTRIBUTE_XATTR, &arguments,
                              sizeof arguments);
        if (length >= 0 || errno != ENOSYS)
            return length;
        unavailable.store(true, std::memory_order_relaxed);
    }
#endif
    if (directory_fd == AT_FDCWD)
        return getxattr(name, DOS_ATTRIBUTE_XATTR, text, size);
    char path[PATH_MAX];
    if (snprintf(path, sizeof path, "/proc/self/fd/%d/%s", directory_fd, name) >= (int)sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return getxattr(path, DOS_ATTRIBUTE_XATTR, text, size);
}

// The bits kept in the extended attribute, or the default without it.
uint8_t read_xattr_bits(int directory_fd, const char* name, bool is_directory, bool* no_xattrs)
{
    if (*no_xattrs)
        return default_attributes(is_directory);
    char text[XATTR_TEXT_SIZE];
    ssize_t length = read_xattr(directory_fd, name, text, sizeof text - 1);
    if (length < 0) {
        if (xattrs_unsupported(errno))
            *no_xattrs = true;
        return default_attributes(is_directory);
    }
    text[length] = 0;
    char* end = nullptr;
    unsigned long value = strtoul(text, &end, 16);
    if (end == text)
        return default_attributes(is_directory);
    return (uint8_t)(value & KEPT_IN_XATTR);
}

} // namespace

uint8_t attributes_of_entry(int directory_fd, const char* name, const struct stat& st,
                            const struct stat& followed, bool* no_xattrs)
{
    bool is_directory = S_ISDIR(st.st_mode);
    uint8_t attributes = read_xattr_bits(directory_fd, name, is_directory, no_xattrs);
    if (is_directory)
        attributes |= ATTRIBUTE_DIRECTORY;
    if (!(followed.st_mode & S_IWUSR))
        attributes |= ATTRIBUTE_READ_ONLY;
    return attributes;
}

uint8_t attributes_without_xattr(uint8_t attribute)
{
    bool is_directory = attribute & ATTRIBUTE_DIRECTORY;
    return (uint8_t)((attribute & ~KEPT_IN_XATTR) | default_attributes(is_directory));
}

int16_t dos_get_attributes(const char* path, uint16_t* attributes)
{
    host_path resolved;
    int16_t error = resolve_existing_dos_path(path, &resolved);
    if (error)
        return layer_fail(error);
    struct stat status, followed;
    if (lstat(resolved.path.c_str(), &status) != 0)
        return layer_fail(dos_error_from_errno(errno, DOS_FILE_NOT_FOUND));
    if (stat(resolved.path.c_str(), &followed) != 0)
        followed = status;
    bool no_xattrs = false;
    *attributes = attributes_of_entry(AT_FDCWD, resolved.path.c_str(), status, followed, &no_xattrs);
    return 0;
}

int16_t dos_set_attributes(const char* path, uint16_t attributes)
{
    host_path resolved;
    int16_t error = resolve_existing_dos_path(path, &resolved);
    if (error)
        return layer_fail(error);
    struct stat status;
    if (stat(resolved.path.c_str(), &status) != 0)
        return layer_fail(dos_error_from_errno(errno, DOS_FILE_NOT_FOUND));
    bool is_directory = S_ISDIR(status.st_mode);
    // Only the bits DOS lets a program change; the directory bit may be
    // given for a directory.
    uint16_t extra = attributes & (uint16_t)~SETTABLE;
    if (extra && !(extra == ATTRIBUTE_DIRECTORY && is_directory))
        return layer_fail(DOS_ACCESS_DENIED);

    mode_t mode = status.st_mode & 07777;
    mode = attributes & ATTRIBUTE_READ_ONLY ? mode & ~(mode_t)S_IWUSR : mode | S_IWUSR;
    if (mode != (status.st_mode & 07777) && chmod(resolved.path.c_str(), mode) != 0)
        return layer_fail(dos_error_from_errno(errno, DOS_FILE_NOT_FOUND));

    uint8_t bits = (uint8_t)(attributes & KEPT_IN_XATTR);
    int result;
    if (bits == default_attributes(is_directory)) {
        result = removexattr(resolved.path.c_str(), DOS_ATTRIBUTE_XATTR);
        if (result != 0 && errno == ENODATA)
            result = 0;
    } else {
        char text[XATTR_TEXT_SIZE];
        int length = snprintf(text, sizeof text, "0x%x", bits);
        result = setxattr(resolved.path.c_str(), DOS_ATTRIBUTE_XATTR, text, (size_t)length, 0);
    }
    note_entry_change();
    // Where the file system keeps no user xattrs, only read-only is kept.
    if (result != 0 && !xattrs_unsupported(errno))
        return layer_fail(dos_error_from_errno(errno, DOS_FILE_NOT_FOUND));
    return 0;
}
