// The MS-DOS services, records and run-time facilities that update relies on.
// Two implementations exist: int 21h in the real-mode DOS program, and the
// host layer that presents host directories as DOS drives. Nothing else in
// update/ touches the platform.
#pragma once
#include <stdint.h>

// Sizes of names and path buffers. DOS has its own small fixed ones; on the
// host, names and paths have the host's lengths.
#if defined(UPDATE_FOR_DOS)
enum {
    FIND_NAME_SIZE = 13,
    PATTERN_PATH_SIZE = 80,      // directory, separator, search file or "*.*"
    SUBDIRECTORY_PATH_SIZE = 80, // directory, separator, subdirectory name
    DESTINATION_PATH_SIZE = 68,  // directory, separator, file name
    EFFECTIVE_DESTINATION_SIZE = 80,
};
#else
#include <limits.h>
enum {
    FIND_NAME_SIZE = NAME_MAX + 1,
    PATTERN_PATH_SIZE = PATH_MAX,
    SUBDIRECTORY_PATH_SIZE = PATH_MAX,
    DESTINATION_PATH_SIZE = PATH_MAX,
    EFFECTIVE_DESTINATION_SIZE = PATH_MAX,
};
#endif

// Find record: filled by Find First, read back by Find Next.
struct __attribute__((packed)) find_record {
    uint8_t reserved[21]; // the platform's search state
    uint8_t attribute;
    uint16_t time; // packed time
    uint16_t date; // packed date
    uint32_t size;
    char name[FIND_NAME_SIZE];
};

// A packed date: bits 15-9 years since 1980, 8-5 month, 4-0 day.
// A packed time: bits 15-11 hours, 10-5 minutes, 4-0 seconds / 2.
struct file_stamp {
    uint16_t date;
    uint16_t time;
};

enum : uint8_t {
    ATTRIBUTE_READ_ONLY = 0x01,
    ATTRIBUTE_HIDDEN = 0x02,
    ATTRIBUTE_SYSTEM = 0x04,
    ATTRIBUTE_VOLUME = 0x08,
    ATTRIBUTE_DIRECTORY = 0x10,
    ATTRIBUTE_ARCHIVE = 0x20,
};

enum : int16_t {
    DOS_INVALID_FUNCTION = 1,
    DOS_FILE_NOT_FOUND = 2,
    DOS_PATH_NOT_FOUND = 3,
    DOS_TOO_MANY_OPEN_FILES = 4,
    DOS_ACCESS_DENIED = 5,
    DOS_INVALID_HANDLE = 6,
    DOS_NO_MORE_FILES = 18,
};

enum : uint8_t { OPEN_FOR_READING = 0, OPEN_FOR_WRITING = 1 };
// Where a seek counts its offset from.
enum : uint8_t { SEEK_FROM_START = 0, SEEK_FROM_CURRENT = 1, SEEK_FROM_END = 2 };

// Services. Those that can fail return 0 on success or the platform's error
// code (the carry flag set on DOS).
uint8_t dos_get_current_drive(void);                   // 19h: 0 = A
uint8_t dos_select_disk(uint8_t drive);                // 0Eh: count of logical drives
int16_t dos_set_transfer_address(find_record* record); // 1Ah
int16_t dos_find_first(const char* pattern, uint16_t attribute_mask);                   // 4Eh
int16_t dos_find_next(void);                                                            // 4Fh
int16_t dos_open(const char* path, uint8_t mode, int16_t* handle);                      // 3Dh
int16_t dos_create(const char* path, uint16_t attribute, int16_t* handle);              // 3Ch
int16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t* moved);        // 3Fh
int16_t dos_write(int16_t handle, const void* buffer, uint16_t count, uint16_t* moved); // 40h
int16_t dos_close(int16_t handle);                                                      // 3Eh
// 42h: moves the handle's file position by offset (signed) from the origin
// and gives the new position, counted from the start of the file. A write
// of 0 bytes then cuts or extends the file at that position.
int16_t dos_seek(int16_t handle, uint8_t origin, int32_t offset, uint32_t* position);
int16_t dos_get_attributes(const char* path, uint16_t* attributes); // 4300h
int16_t dos_set_attributes(const char* path, uint16_t attributes);  // 4301h
int16_t dos_get_stamp(int16_t handle, file_stamp* stamp);           // 5700h
int16_t dos_set_stamp(int16_t handle, const file_stamp* stamp);     // 5701h
uint8_t dos_read_key_with_echo(void);                               // 01h

// Create (attribute 0) for a copy of the file open on source_handle. The
// host gives the new file the source's attributes at once, and the mode
// and (run as root) the owner and group of the source or of the file whose
// name it takes (the source's where it takes none); DOS makes a plain file.
enum : uint8_t { PERMISSIONS_OF_SOURCE = 0, PERMISSIONS_OF_REPLACED = 1 };
int16_t dos_create_copy(const char* path, int16_t source_handle, uint8_t permissions,
                        int16_t* handle);

// Whether two paths name one file: 1 one file, 0 two files, -1 the platform
// cannot tell. DOS compares Truenames (60h): equal ones are one file, and
// different ones cannot tell. The host compares device and inode, which
// cannot tell either on file systems where one file shows two of them
// (overlay, FUSE, network), nor when a path cannot be resolved.
int16_t dos_same_file(const char* first_path, const char* second_path);

// Run-time facilities.
struct file_status {
    uint32_t size;
    uint8_t is_directory;
};
// Fails (-1) when the path holds '?' or '*' or names nothing; 0 otherwise.
// Leaves the disk transfer address pointing at a find record of its own.
int16_t query_file_status(const char* path, file_status* status);
// The platform's message for the error of the last failed service, and a
// newline, on the error stream.
void print_last_error(void);

// Heap block of size bytes, or null when the heap cannot grant it; and its
// release (a null block is ignored).
void* heap_allocate(uint16_t size);
void heap_release(void* block);

// Formatted printing to the standard output, written out at once.
void console_print(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Ends the process with the code; buffered output is written first.
[[noreturn]] void process_exit(int16_t code);
