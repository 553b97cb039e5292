// Errors: host errno values as the DOS codes a DOS program would see, the
// code of the last failed service, and its message.
#include <errno.h>
#include <stdio.h>

#include "dos_layer.h"

namespace {

int16_t last_error;

struct error_text {
    int16_t code;
    const char* message;
};

const error_text error_texts[] = {
    {DOS_FILE_NOT_FOUND, "File not found"},
    {DOS_PATH_NOT_FOUND, "Path not found"},
    {DOS_TOO_MANY_OPEN_FILES, "Too many open files"},
    {DOS_ACCESS_DENIED, "Access denied"},
    {DOS_INVALID_HANDLE, "Invalid handle"},
    {DOS_INVALID_ACCESS, "Invalid access code"},
    {DOS_NO_MORE_FILES, "No more files"},
    {DOS_WRITE_FAULT, "Write fault"},
    {DOS_READ_FAULT, "Read fault"},
};

} // namespace

int16_t dos_error_from_errno(int host_error, int16_t missing_code)
{
    switch (host_error) {
    case ENOENT:
        return missing_code;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return DOS_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
        return DOS_TOO_MANY_OPEN_FILES;
    case EBADF:
        return DOS_INVALID_HANDLE;
    case EIO:
        return DOS_WRITE_FAULT;
    default: // EACCES, EPERM, EISDIR, EROFS, ETXTBSY and the rest
        return DOS_ACCESS_DENIED;
    }
}

int16_t layer_fail(int16_t code)
{
    last_error = code;
    return code;
}

const char* dos_error_message(int16_t code)
{
    for (const error_text& text : error_texts)
        if (text.code == code)
            return text.message;
    return code ? "Unknown error" : "No error";
}

void print_last_error(void)
{
    fflush(stdout);
    fprintf(stderr, "%s\n", dos_error_message(last_error));
    fflush(stderr);
}
