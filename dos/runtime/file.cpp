// Binary file reading and the file status query.
#include "runtime.h"

enum : uint16_t {
    OPEN_READ_ONLY = 0,
    FIND_RECORD_SIZE = 43,
    FIND_ATTRIBUTE = 21,
    FIND_SIZE = 26,
    ATTRIBUTE_DIRECTORY = 0x10,
    STATUS_SEARCH_MASK = 0x16, // hidden, system and directory entries too
    TRUENAME_SIZE = 128,
    ROOT_LENGTH = 3, // "C:\"
    DOS_NO_MORE_FILES = 18,
};

int16_t runtime_open_read(const char* path)
{
    dos_registers registers = {};
    registers.ax = DOS_OPEN << 8 | OPEN_READ_ONLY;
    registers.dx = near_address(path);
    if (dos_interrupt(&registers) != 0)
        return -1;
    return static_cast<int16_t>(registers.ax);
}

uint16_t runtime_read(int16_t handle, void* buffer, uint16_t count)
{
    uint16_t delivered = 0;
    while (delivered < count) {
        dos_registers registers = {};
        registers.ax = DOS_READ << 8;
        registers.bx = static_cast<uint16_t>(handle);
        registers.cx = count - delivered;
        registers.dx = near_address(static_cast<uint8_t*>(buffer) + delivered);
        if (dos_interrupt(&registers) != 0 || registers.ax == 0)
            break;
        delivered += registers.ax;
    }
    return delivered;
}

void runtime_close(int16_t handle)
{
    dos_registers registers = {};
    registers.ax = DOS_CLOSE << 8;
    registers.bx = static_cast<uint16_t>(handle);
    dos_interrupt(&registers);
}

static uint8_t status_record[FIND_RECORD_SIZE];

// Find First into the query's own record; 0 or the DOS error code.
static int16_t find_into_status_record(const char* pattern)
{
    dos_registers registers = {};
    registers.ax = DOS_SET_TRANSFER_ADDRESS << 8;
    registers.dx = near_address(status_record);
    dos_interrupt(&registers);
    registers = {};
    registers.ax = DOS_FIND_FIRST << 8;
    registers.cx = STATUS_SEARCH_MASK;
    registers.dx = near_address(pattern);
    return dos_interrupt(&registers);
}

static uint8_t holds_any(const char* text, const char* characters)
{
    for (; *text != '\0'; ++text)
        for (const char* character = characters; *character != '\0'; ++character)
            if (*text == *character)
                return 1;
    return 0;
}

// Whether path names an existing directory that Find First cannot find by
// that name: a root, which has no directory entry, or a directory named with
// a trailing '\'. DOS resolves the path to its Truename first.
static uint8_t names_existing_directory(const char* path)
{
    char truename[TRUENAME_SIZE];
    dos_registers registers = {};
    registers.ax = DOS_TRUENAME << 8;
    registers.si = near_address(path);
    registers.di = near_address(truename);
    if (dos_interrupt(&registers) != 0)
        return 0;
    truename[TRUENAME_SIZE - 1] = '\0';
    if (truename[1] == ':' && truename[2] == '\\' && truename[ROOT_LENGTH] == '\0') {
        const char everything[] = {truename[0], ':', '\\', '*', '.', '*', '\0'};
        const int16_t error = find_into_status_record(everything);
        return error == 0 || error == DOS_NO_MORE_FILES;
    }
    registers = {};
    registers.ax = DOS_FILE_ATTRIBUTES << 8; // get
    registers.dx = near_address(truename);
    return dos_interrupt(&registers) == 0 && (registers.cx & ATTRIBUTE_DIRECTORY) != 0;
}

// A drive letter and ':' alone: DOSBox finds it, real DOS does not; the
// query leaves it unfound everywhere (its callers append ".").
static uint8_t is_bare_drive(const char* path)
{
    return path[0] != '\0' && path[1] == ':' && path[2] == '\0';
}

int16_t runtime_file_status(const char* path, uint32_t* size, uint8_t* is_directory)
{
    if (holds_any(path, "?*") || is_bare_drive(path))
        return -1;
    if (find_into_status_record(path) == 0) {
        uint32_t found_size;
        memcpy(&found_size, status_record + FIND_SIZE, sizeof found_size);
        *is_directory = (status_record[FIND_ATTRIBUTE] & ATTRIBUTE_DIRECTORY) != 0;
        *size = *is_directory ? 0 : found_size;
        return 0;
    }
    // Only a path that spells a directory with '.', '/' or '\' gets a second look.
    if (holds_any(path, "./\\") && names_existing_directory(path)) {
        *size = 0;
        *is_directory = 1;
        return 0;
    }
    return -1;
}
