// tagscan's platform calls on Linux, and the process entry.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tagscan_main.h"
#include "tagscan_platform.h"

struct platform_file {
    int descriptor;
};

// Opens with plain open(2): reads go straight into the caller's buffer,
// with no stream buffer in between. A directory is no file to scan.
platform_file* platform_open_binary(const char* path) {
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return nullptr;
    struct stat status;
    platform_file* file = nullptr;
    if (fstat(descriptor, &status) == 0 && !S_ISDIR(status.st_mode))
        file = static_cast<platform_file*>(malloc(sizeof(platform_file)));
    if (file == nullptr) {
        close(descriptor);
        return nullptr;
    }
    file->descriptor = descriptor;
    return file;
}

// Fills the whole count unless the file ends or fails first: pipes and
// terminals deliver in pieces, and a short count means the end of the file.
uint16_t platform_read(platform_file* file, void* buffer, uint16_t count) {
    char* to = static_cast<char*>(buffer);
    uint16_t delivered = 0;
    while (delivered < count) {
        const ssize_t got = read(file->descriptor, to + delivered, count - delivered);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        delivered = static_cast<uint16_t>(delivered + got);
    }
    return delivered;
}

void platform_close(platform_file* file) {
    close(file->descriptor);
    free(file);
}

void* platform_allocate(uint16_t size) { return malloc(size); }
void platform_release(void* block) { free(block); }

const uint8_t* platform_find_byte(const uint8_t* data, uint8_t value, uint16_t count) {
    return static_cast<const uint8_t*>(memchr(data, value, count));
}

void platform_print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vprintf(format, arguments);
    va_end(arguments);
    fflush(stdout);
}

void platform_print_error(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fflush(stderr);
}

void platform_exit(int16_t code) { exit(code); }

int main(int argc, char** argv) {
    // Only the presence of a file name matters; keep a huge count positive.
    const int16_t argument_count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);
    main_tagscan(argument_count, argv);
}
