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

#include "dos_layer.h"

namespace {

const uint8_t KEPT_IN_XATTR = ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_ARCHIVE;
const uint8_t SETTABLE = ATTRIBUTE_READ_ONLY | KEPT_IN_XATTR;
enum { XATTR_TEXT_SIZE = 16 };

uint8_t default_attributes(bool is_directory) { return is_directory ? 0 : ATTRIBUTE_ARCHIVE; }

bool xattrs_unsupported(int host_error) { return host_error == ENOTSUP || host_error == ENOSYS; }

// getxattrat (Linux 6.13) reads an entry's xattr relative to its directory,
// without walking the whole path again. Older kernels read it by its name
// relative to the working directory, moved to the entry's directory once
// for all the entries read there in a row.
#if !defined(SYS_getxattrat) && (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__))
#define SYS_getxattrat 464
#endif
struct xattr_arguments {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

int working_directory_fd = -1; // the directory the process was moved to
int original_working_directory = -1;

ssize_t read_xattr(int directory_fd, const char* name, char* text, size_t size)
{
    if (!*name)
        return fgetxattr(directory_fd, DOS_ATTRIBUTE_XATTR, text, size);
#ifdef SYS_getxattrat
    static bool unavailable;
    if (!unavailable) {
        xattr_arguments arguments = {(uint64_t)(uintptr_t)text, (uint32_t)size, 0};
        long length = syscall(SYS_getxattrat, directory_fd, name, AT_SYMLINK_NOFOLLOW,
                              DOS_ATTRIBUTE_XATTR, &arguments, sizeof arguments);
        if (length >= 0 || errno != ENOSYS)
            return length;
        unavailable = true;
    }
#endif
    if (working_directory_fd != directory_fd) {
        if (original_working_directory < 0)
            original_working_directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (original_working_directory < 0 || fchdir(directory_fd) != 0)
            return -1;
        working_directory_fd = directory_fd;
    }
    // A host name holds no '/': it names an entry of that directory.
    return lgetxattr(name, DOS_ATTRIBUTE_XATTR, text, size);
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

uint8_t attributes_of_entry(int directory_fd, const char* name, const struct stat& status,
                            bool* no_xattrs)
{
    bool is_directory = S_ISDIR(status.st_mode);
    uint8_t attributes = read_xattr_bits(directory_fd, name, is_directory, no_xattrs);
    if (is_directory)
        attributes |= ATTRIBUTE_DIRECTORY;
    if (!(status.st_mode & S_IWUSR))
        attributes |= ATTRIBUTE_READ_ONLY;
    return attributes;
}

void directory_descriptor_closing(int fd)
{
    if (fd == working_directory_fd)
        working_directory_fd = -1;
}

void restore_working_directory(void)
{
    // Moved back only if nobody moved the process since.
    struct stat here, moved_to;
    if (working_directory_fd >= 0 && stat(".", &here) == 0 &&
        fstat(working_directory_fd, &moved_to) == 0 && same_file_identity(here, moved_to))
        (void)!fchdir(original_working_directory);
    working_directory_fd = -1;
    if (original_working_directory >= 0)
        close(original_working_directory);
    original_working_directory = -1;
}

uint8_t attributes_without_xattr(uint8_t attribute)
{
    bool is_directory = attribute & ATTRIBUTE_DIRECTORY;
    return (uint8_t)((attribute & ~KEPT_IN_XATTR) | default_attributes(is_directory));
}

int store_attribute_bits(int fd, uint8_t attributes, bool is_directory)
{
    uint8_t bits = (uint8_t)(attributes & KEPT_IN_XATTR);
    if (bits == default_attributes(is_directory)) {
        int result = fremovexattr(fd, DOS_ATTRIBUTE_XATTR);
        return result != 0 && errno == ENODATA ? 0 : result;
    }
    char text[XATTR_TEXT_SIZE];
    int length = snprintf(text, sizeof text, "0x%x", bits);
    return fsetxattr(fd, DOS_ATTRIBUTE_XATTR, text, (size_t)length, 0);
}

int16_t dos_get_attributes(const char* path, uint16_t* attributes)
{
    layer_start();
    check_for_changes();
    dos_location found;
    int16_t error = resolve_existing_dos_path(path, &found);
    if (error)
        return layer_fail(error);
    bool no_xattrs = false;
    *attributes = attributes_of_entry(directory_fd(found.directory), found.name.c_str(),
                                      found.status, &no_xattrs);
    return 0;
}

int16_t dos_set_attributes(const char* path, uint16_t attributes)
{
    layer_start();
    check_for_changes();
    dos_location found;
    int16_t error = resolve_existing_dos_path(path, &found, FOR_WRITING);
    if (error)
        return layer_fail(error);
    bool is_directory = S_ISDIR(found.status.st_mode);
    // Only the bits DOS lets a program change; the directory bit may be
    // given for a directory.
    uint16_t extra = attributes & (uint16_t)~SETTABLE;
    if (extra && !(extra == ATTRIBUTE_DIRECTORY && is_directory))
        return layer_fail(DOS_ACCESS_DENIED);

    // Changed through a descriptor of the entry itself, never through a link.
    int fd = found.name.empty()
                 ? dup(directory_fd(found.directory))
                 : open_in_directory(found.directory, found.name.c_str(),
                                     (is_directory ? O_DIRECTORY : 0) | O_RDONLY | O_NOFOLLOW |
                                         O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                                     0);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || !same_file_identity(status, found.status))) {
        close(fd);
        fd = -1;
        errno = ENOENT;
    }
    if (fd < 0)
        return layer_fail(dos_error_from_errno(errno, DOS_FILE_NOT_FOUND));
    mode_t mode = status.st_mode & 07777;
    mode = attributes & ATTRIBUTE_READ_ONLY ? mode & ~(mode_t)S_IWUSR : mode | S_IWUSR;
    int result = 0;
    if (mode != (status.st_mode & 07777) && fchmod(fd, mode) != 0)
        result = -1;
    if (result == 0)
        result = store_attribute_bits(fd, (uint8_t)attributes, is_directory);
    int host_error = errno;
    close(fd);
    // Where the file system keeps no user xattrs, only read-only is kept.
    if (result != 0 && !xattrs_unsupported(host_error))
        return layer_fail(dos_error_from_errno(host_error, DOS_FILE_NOT_FOUND));
    return 0;
}
