// Reads a file front to back through one heap buffer in overlapping windows,
// finds the first "%VER" marker and composes the result text.
#include "scanner.h"

#include "formatter.h"
#include "tagscan_platform.h"

// The stamp comes first in its section and the search key behind it; the
// DOS image places this section ahead of all code and data.
__attribute__((used, aligned(2), section(".version_stamp")))
const version_stamp_section stamp_section = {
    "%VERZarn Standard Version String v1.0m\0",
    "%VER",
};

__attribute__((used)) const version_stamp_references version_stamp_refs = {
    stamp_section.version_stamp,
    stamp_section.version_stamp + VERSION_STAMP_SIZE - 1,
};

static const char FILE_NOT_OPENED[] = "*********** File couldn't be opened.";
static const char NOT_ENOUGH_MEMORY[] = "*********** Not enough memory for buffer.";
static const char NO_VERSION_STRING[] = "************** No version string found.";
static const char HIDDEN_TEXT_OPENING[] = " (Hidden ";
static const char HIDDEN_TEXT_CLOSING[] = ")";

enum : uint16_t { RESULT_TEXT_LIMIT = RESULT_BUFFER_SIZE - 1 };
enum : char { CARRIAGE_RETURN = '\r', SPACE = ' ' };

// Unaligned 16-bit access for copy_bytes: the source may sit at an odd address.
typedef uint16_t __attribute__((may_alias, aligned(1))) byte_pair;

uint16_t text_length(const char* text)
{
    const char* end = text;
    while (*end != '\0')
        ++end;
    return static_cast<uint16_t>(end - text);
}

const char* find_char(const char* text, char value)
{
    for (;; ++text) {
        if (*text == value)
            return text;
        if (*text == '\0')
            return nullptr;
    }
}

void* copy_bytes(void* destination, const void* source, uint16_t count)
{
    char* to = static_cast<char*>(destination);
    const char* from = static_cast<const char*>(source);
    // One byte first when the destination is odd, then words, then a last byte.
    if ((reinterpret_cast<uintptr_t>(to) & 1) != 0 && count > 0) {
        *to++ = *from++;
        --count;
    }
    for (; count >= 2; count -= 2, to += 2, from += 2)
        *reinterpret_cast<byte_pair*>(to) = *reinterpret_cast<const byte_pair*>(from);
    if (count > 0)
        *to = *from;
    return destination;
}

// The portable key search: the platform's scan for the key's first byte,
// and the whole key compared at each hit. Weak, so that a platform's own
// platform_find_key takes its place.
__attribute__((weak)) const uint8_t* platform_find_key(const uint8_t* data, uint16_t count,
                                                       const uint8_t* key, uint16_t key_length)
{
    const uint8_t* position = data;
    const uint8_t* const end = data + count;
    while (position < end) {
        position = platform_find_byte(position, key[0], static_cast<uint16_t>(end - position));
        if (position == nullptr)
            return nullptr;
        uint16_t matched = 1;
        while (matched < key_length && position[matched] == key[matched])
            ++matched;
        if (matched >= key_length)
            return position;
        ++position;
    }
    return nullptr;
}

const char* find_bytes(const char* data, const char* key, int16_t count)
{
    if (count <= 0)
        return nullptr;
    const uint8_t* found =
        platform_find_key(reinterpret_cast<const uint8_t*>(data), static_cast<uint16_t>(count),
                          reinterpret_cast<const uint8_t*>(key), text_length(key));
    return reinterpret_cast<const char*>(found);
}

// The search key, read from the stamp's section at run time. The empty asm
// keeps the optimiser from folding its four bytes into code, which the host
// places ahead of the stamp.
static const char* marker_key()
{
    const char* key = stamp_section.marker_key;
    __asm__("" : "+r"(key));
    return key;
}

// Writes one of the failure texts; returns its length.
static int16_t write_message(char* result, const char* message)
{
    return format_to_buffer(result, message);
}

// Appends up to count bytes of text behind the length characters already
// in result, cut at the result buffer's capacity; returns the new length.
static int16_t append_cut(char* result, int16_t length, const char* text, uint16_t count)
{
    const uint16_t room = static_cast<uint16_t>(RESULT_TEXT_LIMIT - length);
    if (count > room)
        count = room;
    return static_cast<int16_t>(
        length + format_to_buffer(result + length, "%.*s", static_cast<int>(count), text));
}

// First carriage return or NUL from text on, or data_end when none comes first.
static const char* end_of_visible_text(const char* text, const char* data_end)
{
    while (text < data_end && *text != CARRIAGE_RETURN && *text != '\0')
        ++text;
    return text;
}

// First NUL from text on, or data_end when none comes first.
static const char* end_of_hidden_text(const char* text, const char* data_end)
{
    while (text < data_end && *text != '\0')
        ++text;
    return text;
}

// Composes the result text for the marker at marker; data_end is the end of
// the data held in the buffer, past which nothing is read.
static int16_t compose_version_string(char* result, const char* marker, const char* data_end,
                                      int16_t show_hidden)
{
    const char* end = end_of_visible_text(marker + MARKER_LENGTH, data_end);
    const char* text = marker + MARKER_LENGTH;
    while (text < end && *text == SPACE)
        ++text;
    int16_t length = append_cut(result, 0, text, static_cast<uint16_t>(end - text));

    // A hidden text follows a NUL terminator when the next byte is held and not NUL.
    if (show_hidden != 0 && data_end - end >= 2 && end[0] == '\0' && end[1] != '\0') {
        const char* hidden = end + 1;
        const char* hidden_end = end_of_hidden_text(hidden, data_end);
        length = append_cut(result, length, HIDDEN_TEXT_OPENING, sizeof HIDDEN_TEXT_OPENING - 1);
        length = append_cut(result, length, hidden, static_cast<uint16_t>(hidden_end - hidden));
        length = append_cut(result, length, HIDDEN_TEXT_CLOSING, sizeof HIDDEN_TEXT_CLOSING - 1);
    }
    return length;
}

// Requests 31 KiB, 30 KiB, ... down to 1 KiB; returns the granted block and
// its size, or null.
static char* allocate_scan_buffer(uint16_t* size)
{
    for (uint16_t request = LARGEST_SCAN_BUFFER; request >= SMALLEST_SCAN_BUFFER;
         request = static_cast<uint16_t>(request - SCAN_BUFFER_STEP)) {
        void* block = platform_allocate(request);
        if (block != nullptr) {
            *size = request;
            return static_cast<char*>(block);
        }
    }
    return nullptr;
}

// A marker among the first search_count start positions whose four bytes
// all lie within the data held; null when there is none.
static const char* find_marker(const char* buffer, int16_t search_count, int16_t data_held)
{
    const int16_t last_whole_start = static_cast<int16_t>(data_held - (MARKER_LENGTH - 1));
    if (search_count > last_whole_start)
        search_count = last_whole_start;
    return find_bytes(buffer, marker_key(), search_count);
}

// Runs the windows over an open file; returns the result text's length.
static int16_t scan_windows(char* result, platform_file* file, char* buffer, uint16_t size,
                            int16_t show_hidden)
{
    const uint16_t fresh_bytes = static_cast<uint16_t>(size - WINDOW_OVERLAP);
    int16_t data_held = static_cast<int16_t>(platform_read(file, buffer, size));
    bool end_of_file = data_held < static_cast<int16_t>(size);
    // A buffer that the file fills but that holds nothing beside the overlap
    // has no start position to search: too small for this file.
    if (!end_of_file && fresh_bytes == 0)
        return write_message(result, NOT_ENOUGH_MEMORY);
    int16_t search_count = end_of_file ? data_held : static_cast<int16_t>(fresh_bytes);

    while (search_count > 0) {
        const char* marker = find_marker(buffer, search_count, data_held);
        if (marker != nullptr)
            return compose_version_string(result, marker, buffer + data_held, show_hidden);
        if (end_of_file)
            break;

        copy_bytes(buffer, buffer + fresh_bytes, WINDOW_OVERLAP);
        const uint16_t delivered = platform_read(file, buffer + WINDOW_OVERLAP, fresh_bytes);
        end_of_file = delivered < fresh_bytes;
        data_held = static_cast<int16_t>(WINDOW_OVERLAP + delivered);
        search_count = end_of_file ? data_held : static_cast<int16_t>(fresh_bytes);
    }
    return write_message(result, NO_VERSION_STRING);
}

int16_t read_version_string(char* result, const char* path, int16_t show_hidden)
{
    platform_file* file = platform_open_binary(path);
    if (file == nullptr)
        return write_message(result, FILE_NOT_OPENED);

    uint16_t size = 0;
    char* buffer = allocate_scan_buffer(&size);
    int16_t length;
    if (buffer == nullptr) {
        length = write_message(result, NOT_ENOUGH_MEMORY);
    } else {
        length = scan_windows(result, file, buffer, size, show_hidden);
        platform_release(buffer);
    }
    platform_close(file);
    return length;
}
