// tagscan's platform calls on the DOS runtime, and the program's entry.
#include "tagscan_platform.h"
#include "runtime.h"
#include "tagscan_main.h"

enum : uint8_t { OPEN_FILE_LIMIT = 4 };

// tagscan needs only DOS 2.0's handle services: open, read, close, write,
// the device query and exit with a code. (The start-up checks this.)
extern "C" const uint8_t dos_major_needed = 2;
extern "C" const char dos_needed[] = "This program needs DOS 2.0 or later.\r\n$";

struct platform_file {
    uint8_t in_use;
    int16_t handle;
};

static platform_file open_files[OPEN_FILE_LIMIT];

platform_file* platform_open_binary(const char* path)
{
    for (platform_file& file : open_files) {
        if (file.in_use)
            continue;
        file.handle = runtime_open_read(path);
        if (file.handle < 0)
            return nullptr;
        file.in_use = 1;
        return &file;
    }
    return nullptr;
}

uint16_t platform_read(platform_file* file, void* buffer, uint16_t count)
{
    return runtime_read(file->handle, buffer, count);
}

void platform_close(platform_file* file)
{
    runtime_close(file->handle);
    file->in_use = 0;
}

void* platform_allocate(uint16_t size) { return runtime_allocate(size); }
void platform_release(void* block) { runtime_release(block); }

// REPNE SCASB: the string instruction that looks for one byte.
const uint8_t* platform_find_byte(const uint8_t* data, uint8_t value, uint16_t count)
{
    if (count == 0)
        return nullptr;
    uint32_t remaining = count;
    uint8_t found;
    asm volatile("repne scasb"
                 : "+D"(data), "+c"(remaining), "=@ccz"(found)
                 : "a"(value)
                 : "memory");
    return found ? data - 1 : nullptr;
}

void platform_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    runtime_print_shown(STANDARD_OUTPUT, format, arguments);
    va_end(arguments);
}

void platform_print_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    runtime_print_shown(STANDARD_ERROR, format, arguments);
    va_end(arguments);
}

void platform_exit(int16_t code) { runtime_exit(code); }

void program_main(int16_t argument_count, char** arguments)
{
    main_tagscan(argument_count, arguments);
}
