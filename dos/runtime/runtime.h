// The freestanding run-time library of the real-mode DOS programs: start-up,
// int 21h, printing, exit, the near heap, binary file reading, the file
// status query and the last-error text. Tiny model: code, data, heap and
// stack share one 64 KiB segment, and a pointer is an offset into it.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Registers passed to and returned from int 21h; DS and ES stay the segment.
struct dos_registers {
    uint16_t ax, bx, cx, dx, si, di;
};

// The int 21h functions the programs and the runtime call (AH).
enum : uint8_t {
    DOS_READ_KEY_WITH_ECHO = 0x01,
    DOS_READ_KEY_WITHOUT_ECHO = 0x08,
    DOS_SELECT_DISK = 0x0E,
    DOS_GET_CURRENT_DRIVE = 0x19,
    DOS_SET_TRANSFER_ADDRESS = 0x1A,
    DOS_SET_INTERRUPT_VECTOR = 0x25,
    DOS_CREATE = 0x3C,
    DOS_OPEN = 0x3D,
    DOS_CLOSE = 0x3E,
    DOS_READ = 0x3F,
    DOS_WRITE = 0x40,
    DOS_SEEK = 0x42,
    DOS_FILE_ATTRIBUTES = 0x43,
    DOS_IOCTL = 0x44,
    DOS_TERMINATE = 0x4C,
    DOS_FIND_FIRST = 0x4E,
    DOS_FIND_NEXT = 0x4F,
    DOS_FILE_STAMP = 0x57,
    DOS_TRUENAME = 0x60,
};

// The offset of a pointer in the program's one segment, as DS:DX wants it.
inline uint16_t near_address(const void* pointer)
{
    return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// int 21h. Returns 0 when DOS clears the carry flag, otherwise the error code
// in AX, which is also kept as the last error. Success is judged by the carry
// flag alone: some DOS versions leave AX unchanged on success.
int16_t dos_interrupt(dos_registers* registers);
// Closes every handle that Open (3Dh) or Create (3Ch) gave and that is not
// closed yet: up to 8 of them are kept track of.
void runtime_close_open_handles(void);
// The code of the last failed call (0 when none failed yet).
int16_t runtime_last_error(void);
// The message for the last error and a newline, on the error stream.
void runtime_print_last_error(void);

enum : int16_t { STANDARD_OUTPUT = 1, STANDARD_ERROR = 2 };
// Formatted printing to a handle, written out before returning; "\n" is
// written as CR LF. Directives: %s %c %d %i %u %x %X %%, with the flags '-'
// and '0', a width and a precision (digits or '*'); 'l' and 'h' are accepted.
void runtime_print(int16_t handle, const char* format, va_list arguments);
void runtime_print_to(int16_t handle, const char* format, ...);
// runtime_print for texts from outside the program: when the handle is a
// character device (the console, but also NUL or a printer), each control
// byte in the %s and %c texts (0x00 to 0x1F except tab, and 0x7F) is shown
// as '?', so that a file cannot drive the screen through ANSI.SYS escapes.
// Redirected to a file, every byte goes out unchanged.
void runtime_print_shown(int16_t handle, const char* format, va_list arguments);

[[noreturn]] void runtime_exit(int16_t code);

// Exit code of a program started on a processor below the 80386 or a DOS
// below the version it needs (see startup.cpp); DOS 1.x gets no exit code.
enum : int16_t { EXIT_MACHINE_TOO_OLD = 4 };

// Ctrl-C and Ctrl-Break. After this call, DOS's int 23h (a break typed while
// DOS reads or writes the console) runs on_break instead of ending the
// program: with DS, ES and SS set to the program's segment, on the stack the
// program started with, after every handle still open has been closed.
// on_break must end the process.
void runtime_catch_break(void (*on_break)(void));

// Called by the start-up before program_main when a program defines it.
extern "C" void program_prepare(void) __attribute__((weak));

// Near heap between the end of the program and the stack.
void* runtime_allocate(uint16_t size);
void runtime_release(void* block);
// Bytes of the largest block runtime_allocate could grant now.
uint16_t runtime_largest_free_block(void);

// Binary file reading: a handle, or -1 when the file cannot be opened.
int16_t runtime_open_read(const char* path);
// Up to count bytes; fewer only at the end of the file or after an error.
uint16_t runtime_read(int16_t handle, void* buffer, uint16_t count);
void runtime_close(int16_t handle);

// File status: 0 and the size and directory flag, or -1 when the path holds
// '?' or '*' or names nothing. Searches with a find record of its own and
// leaves the disk transfer address pointing there.
int16_t runtime_file_status(const char* path, uint32_t* size, uint8_t* is_directory);

// Each program's entry, called by the start-up with the command line split
// into arguments; argument 0 is the program's path from the environment.
[[noreturn]] void program_main(int16_t argument_count, char** arguments);

extern "C" {
void* memcpy(void* destination, const void* source, size_t count);
void* memmove(void* destination, const void* source, size_t count);
void* memset(void* destination, int value, size_t count);
int memcmp(const void* first, const void* second, size_t count);
}
