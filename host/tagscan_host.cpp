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
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tagscan_main.h"
#include "tagscan_platform.h"
#include "terminal_text.h"

struct platform_file {
    int descriptor;
};

// Opens with plain open(2): reads go straight into the caller's buffer,
// with no stream buffer in between. A directory is no file to scan.
platform_file* platform_open_binary(const char* path)
{
    const int descriptor = open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return nullptr;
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
uint16_t platform_read(platform_file* file, void* buffer, uint16_t count)
{
    char* to = static_cast<char*>(buffer);
    uint16_t delivered = 0;
    while (delivered < count) {
        const ssize_t got = read(file->descriptor, to + delivered, count - delivered);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        delivered = static_cast<uint16_t>(delivered + got);
    }
    return delivered;
}

void platform_close(platform_file* file)
{
    close(file->descriptor);
    free(file);
}

void* platform_allocate(uint16_t size) { return malloc(size); }
void platform_release(void* block) { free(block); }

const uint8_t* platform_find_byte(const uint8_t* data, uint8_t value, uint16_t count)
{
    if (count == 0)
        return nullptr;
    return static_cast<const uint8_t*>(memchr(data, value, count));
}

// Whether the key_length bytes at position equal key, its first two known equal.
static bool rest_of_key_at(const uint8_t* position, const uint8_t* key, uint16_t key_length)
{
    return memcmp(position + 2, key + 2, key_length - 2u) == 0;
}

#if defined(__SSE2__)
enum : uint16_t { VECTOR_BYTES = 16, BLOCK_BYTES = 4 * VECTOR_BYTES };

// Bytes 0xFF where data[i] is the key's first byte and data[i + 1] its
// second, for the 16 positions from data.
static __m128i pair_matches(const uint8_t* data, __m128i first, __m128i second)
{
    const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(next, second));
}

// Bit i set for each position i of the 16 from data that pair_matches marks.
static uint32_t pair_mask(const uint8_t* data, __m128i first, __m128i second)
{
    return static_cast<uint32_t>(_mm_movemask_epi8(pair_matches(data, first, second)));
}
#endif

// Tests 64 positions at a time for the key's first two bytes, and compares
// the rest of the key only where both are found: random data holds the
// first byte of "%VER" every 256 bytes, but its first two bytes only every
// 64 KiB, so the scan seldom stops.
const uint8_t* platform_find_key(const uint8_t* data, uint16_t count, const uint8_t* key,
                                 uint16_t key_length)
{
    if (key_length < 2)
        return platform_find_byte(data, key[0], count);
    const uint8_t* position = data;
    const uint8_t* const end = data + count;
#if defined(__SSE2__)
    const __m128i first = _mm_set1_epi8(static_cast<char>(key[0]));
    const __m128i second = _mm_set1_epi8(static_cast<char>(key[1]));
    // The second byte of the last position lies behind count, which the
    // comparison may read.
    for (; end - position >= BLOCK_BYTES; position += BLOCK_BYTES) {
        const __m128i any =
            _mm_or_si128(_mm_or_si128(pair_matches(position, first, second),
                                      pair_matches(position + VECTOR_BYTES, first, second)),
                         _mm_or_si128(pair_matches(position + 2 * VECTOR_BYTES, first, second),
                                      pair_matches(position + 3 * VECTOR_BYTES, first, second)));
        if (_mm_movemask_epi8(any) == 0)
            continue;
        for (uint16_t offset = 0; offset < BLOCK_BYTES; offset += VECTOR_BYTES) {
            for (uint32_t hits = pair_mask(position + offset, first, second); hits != 0;
                 hits &= hits - 1) {
                const uint8_t* candidate = position + offset + __builtin_ctz(hits);
                if (rest_of_key_at(candidate, key, key_length))
                    return candidate;
            }
        }
    }
#endif
    for (; position < end; ++position) {
        if (position[0] == key[0] && position[1] == key[1] &&
            rest_of_key_at(position, key, key_length))
            return position;
    }
    return nullptr;
}

// The format's own characters go out as they are; "%s" writes its text.
static void print_to(FILE* stream, const char* format, va_list arguments)
{
    const bool on_terminal = isatty(fileno(stream)) != 0;
    for (const char* position = format; *position != '\0'; ++position) {
        if (position[0] == '%' && position[1] == 's') {
            const char* text = va_arg(arguments, const char*);
            write_shown(stream, text, strlen(text), on_terminal, SHOW_C0_CONTROLS);
            ++position;
        } else if (position[0] == '%' && position[1] == '%') {
            putc('%', stream);
            ++position;
        } else {
            putc(*position, stream);
        }
    }
    fflush(stream);
}

void platform_print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_to(stdout, format, arguments);
    va_end(arguments);
}

void platform_print_error(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    print_to(stderr, format, arguments);
    va_end(arguments);
}

void platform_exit(int16_t code) { exit(code); }

#ifndef TAGSCAN_HOST_WITHOUT_MAIN // defined where the platform calls are tested alone
int main(int argc, char** argv)
{
    // Only the presence of a file name matters; keep a huge count positive.
    const int16_t argument_count = static_cast<int16_t>(argc > INT16_MAX ? INT16_MAX : argc);
    main_tagscan(argument_count, argv);
}
#endif
