// update's MS-DOS services on int 21h, its run-time facilities on the DOS
// runtime, and the program's entry. Every failure is judged by the carry flag.
#include "dos_services.h"
#include "runtime.h"
#include "update_main.h"

static_assert(sizeof(find_record) == 43, "DOS fills exactly 43 bytes of a find record");

enum : uint8_t { SUBFUNCTION_GET = 0, SUBFUNCTION_SET = 1 };

enum : uint16_t { TRUENAME_SIZE = 128 };
// The first byte of a key that has no character of its own.
enum : uint8_t { EXTENDED_KEY_PREFIX = 0 };

// Registers for a call: function number in AH, subfunction in AL.
static dos_registers call_of(uint8_t function, uint8_t subfunction = 0)
{
    dos_registers registers = {};
    registers.ax = static_cast<uint16_t>(function << 8 | subfunction);
    return registers;
}

uint8_t dos_get_current_drive(void)
{
    dos_registers registers = call_of(DOS_GET_CURRENT_DRIVE);
    dos_interrupt(&registers);
    return static_cast<uint8_t>(registers.ax);
}

uint8_t dos_select_disk(uint8_t drive)
{
    dos_registers registers = call_of(DOS_SELECT_DISK);
    registers.dx = drive;
    dos_interrupt(&registers);
    return static_cast<uint8_t>(registers.ax);
}

int16_t dos_set_transfer_address(find_record* record)
{
    dos_registers registers = call_of(DOS_SET_TRANSFER_ADDRESS);
    registers.dx = near_address(record);
    return dos_interrupt(&registers);
}

int16_t dos_find_first(const char* pattern, uint16_t attribute_mask)
{
    dos_registers registers = call_of(DOS_FIND_FIRST);
    registers.cx = attribute_mask;
    registers.dx = near_address(pattern);
    return dos_interrupt(&registers);
}

int16_t dos_find_next(void)
{
    dos_registers registers = call_of(DOS_FIND_NEXT);
    return dos_interrupt(&registers);
}

// Open and Create: the handle in AX on success.
static int16_t handle_call(dos_registers* registers, int16_t* handle)
{
    const int16_t error = dos_interrupt(registers);
    if (error == 0)
        *handle = static_cast<int16_t>(registers->ax);
    return error;
}

int16_t dos_open(const char* path, uint8_t mode, int16_t* handle)
{
    dos_registers registers = call_of(DOS_OPEN, mode);
    registers.dx = near_address(path);
    return handle_call(&registers, handle);
}

int16_t dos_create(const char* path, uint16_t attribute, int16_t* handle)
{
    dos_registers registers = call_of(DOS_CREATE);
    registers.cx = attribute;
    registers.dx = near_address(path);
    return handle_call(&registers, handle);
}

// DOS keeps no owners or modes: a copy is a plain new file.
int16_t dos_create_copy(const char* path, int16_t, uint8_t, int16_t* handle)
{
    return dos_create(path, 0, handle);
}

// Read and Write: the count moved in AX on success.
static int16_t transfer_call(uint8_t function, int16_t handle, const void* buffer, uint16_t count,
                             uint16_t* moved)
{
    dos_registers registers = call_of(function);
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = count;
    registers.dx = near_address(buffer);
    const int16_t error = dos_interrupt(&registers);
    *moved = error == 0 ? registers.ax : 0;
    return error;
}

int16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t* moved)
{
    return transfer_call(DOS_READ, handle, buffer, count, moved);
}

int16_t dos_write(int16_t handle, const void* buffer, uint16_t count, uint16_t* moved)
{
    return transfer_call(DOS_WRITE, handle, buffer, count, moved);
}

int16_t dos_close(int16_t handle)
{
    dos_registers registers = call_of(DOS_CLOSE);
    registers.bx = static_cast<uint16_t>(handle);
    return dos_interrupt(&registers);
}

// The offset goes in CX:DX, the new position comes back in DX:AX.
int16_t dos_seek(int16_t handle, uint8_t origin, int32_t offset, uint32_t* position)
{
    dos_registers registers = call_of(DOS_SEEK, origin);
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = static_cast<uint16_t>(static_cast<uint32_t>(offset) >> 16);
    registers.dx = static_cast<uint16_t>(offset);
    const int16_t error = dos_interrupt(&registers);
    if (error == 0)
        *position = static_cast<uint32_t>(registers.dx) << 16 | registers.ax;
    return error;
}

int16_t dos_get_attributes(const char* path, uint16_t* attributes)
{
    dos_registers registers = call_of(DOS_FILE_ATTRIBUTES, SUBFUNCTION_GET);
    registers.dx = near_address(path);
    const int16_t error = dos_interrupt(&registers);
    if (error == 0)
        *attributes = registers.cx;
    return error;
}

int16_t dos_set_attributes(const char* path, uint16_t attributes)
{
    dos_registers registers = call_of(DOS_FILE_ATTRIBUTES, SUBFUNCTION_SET);
    registers.cx = attributes;
    registers.dx = near_address(path);
    return dos_interrupt(&registers);
}

int16_t dos_get_stamp(int16_t handle, file_stamp* stamp)
{
    dos_registers registers = call_of(DOS_FILE_STAMP, SUBFUNCTION_GET);
    registers.bx = static_cast<uint16_t>(handle);
    const int16_t error = dos_interrupt(&registers);
    if (error == 0) {
        stamp->time = registers.cx;
        stamp->date = registers.dx;
    }
    return error;
}

int16_t dos_set_stamp(int16_t handle, const file_stamp* stamp)
{
    dos_registers registers = call_of(DOS_FILE_STAMP, SUBFUNCTION_SET);
    registers.bx = static_cast<uint16_t>(handle);
    registers.cx = stamp->time;
    registers.dx = stamp->date;
    return dos_interrupt(&registers);
}

// An arrow or function key arrives as two bytes, 0 and then its scan code:
// the scan code is taken at once, unechoed, so one key press answers one
// question, and the key counts as 0, a no.
uint8_t dos_read_key_with_echo(void)
{
    dos_registers registers = call_of(DOS_READ_KEY_WITH_ECHO);
    dos_interrupt(&registers);
    uint8_t key = static_cast<uint8_t>(registers.ax);
    if (key == EXTENDED_KEY_PREFIX) {
        registers = call_of(DOS_READ_KEY_WITHOUT_ECHO);
        dos_interrupt(&registers);
    }
    return key;
}

// The fully qualified name DOS resolves path to (drive, every directory,
// "." and ".." taken out, upper case); 0 or the DOS error code.
static int16_t truename(const char* path, char (&resolved)[TRUENAME_SIZE])
{
    dos_registers registers = call_of(DOS_TRUENAME);
    registers.si = near_address(path);
    registers.di = near_address(resolved);
    const int16_t error = dos_interrupt(&registers);
    resolved[TRUENAME_SIZE - 1] = '\0';
    return error;
}

// Equal Truenames are one file. Different ones prove nothing: a second
// drive letter on one disk, or an emulator's host folder reached by two
// paths, gives one file two Truenames; the copier's probes tell then (-1).
int16_t dos_same_file(const char* first_path, const char* second_path)
{
    char first[TRUENAME_SIZE];
    char second[TRUENAME_SIZE];
    if (truename(first_path, first) != 0 || truename(second_path, second) != 0)
        return -1;
    for (uint16_t index = 0; first[index] == second[index]; ++index)
        if (first[index] == '\0')
            return 1;
    return -1;
}

int16_t query_file_status(const char* path, file_status* status)
{
    return runtime_file_status(path, &status->size, &status->is_directory);
}

void print_last_error(void) { runtime_print_last_error(); }

void* heap_allocate(uint16_t size) { return runtime_allocate(size); }
void heap_release(void* block) { runtime_release(block); }

void console_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    runtime_print(STANDARD_OUTPUT, format, arguments);
    va_end(arguments);
}

void process_exit(int16_t code) { runtime_exit(code); }

void program_main(int16_t argument_count, char** arguments)
{
    main_update(argument_count, arguments);
}
