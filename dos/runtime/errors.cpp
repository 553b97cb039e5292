// The last-error text: DOS's error codes in words.
#include "runtime.h"

// Each text sits at the index of its DOS error code, so the order must not change: 2 is "File not
// found", 18 is "No more files" and 36, the last, is "Sharing buffer overflow".
static const char* const error_texts[] = {
    "No error",
    "Invalid function",
    "File not found",
    "Path not found",
    "Too many open files",
    "Access denied",
    "Invalid handle",
    "Memory control blocks destroyed",
    "Insufficient memory",
    "Invalid memory block address",
    "Invalid environment",
    "Invalid format",
    "Invalid access code",
    "Invalid data",
    "Reserved error 14",
    "Invalid drive",
    "Attempt to remove the current directory",
    "Not same device",
    "No more files",
    "Disk write-protected",
    "Unknown unit",
    "Drive not ready",
    "Unknown command",
    "Data error (CRC)",
    "Bad request structure length",
    "Seek error",
    "Unknown media type",
    "Sector not found",
    "Printer out of paper",
    "Write fault",
    "Read fault",
    "General failure",
    "Sharing violation",
    "Lock violation",
    "Invalid disk change",
    "FCB unavailable",
    "Sharing buffer overflow",
};

enum : int16_t {
    ERROR_TEXT_COUNT = sizeof error_texts / sizeof error_texts[0],
    DOS_FILE_EXISTS = 0x50,
    DOS_CANNOT_MAKE_ENTRY = 0x52,
    DOS_FAIL_ON_CRITICAL_ERROR = 0x53,
};

void runtime_print_last_error(void)
{
    // The code is read before anything is printed, because the DOS write that prints could change
    // the last error if it failed.
    const int16_t code = runtime_last_error();
    const char* text = "Unknown error";
    // Codes 0 to 36 index the table, while 0x50, 0x52 and 0x53 lie past its end and are matched
    // one by one. Any other code gives "Unknown error", including the -1 that dos_interrupt keeps
    // when a failed call left AX at 0.
    if (code >= 0 && code < ERROR_TEXT_COUNT)
        text = error_texts[code];
    else if (code == DOS_FILE_EXISTS)
        text = "File exists";
    else if (code == DOS_CANNOT_MAKE_ENTRY)
        text = "Cannot make directory entry";
    else if (code == DOS_FAIL_ON_CRITICAL_ERROR)
        text = "Fail on critical error";
    runtime_print_to(STANDARD_ERROR, "%s\n", text);
}
