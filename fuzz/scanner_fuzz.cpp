// libFuzzer target for read_version_string over arbitrary file contents and
// heap limits. The platform serves the file from memory and grants blocks
// only up to the limit; each result is checked against a plain model that
// looks at the whole file at once.
//
// Input: two bytes of heap limit (0 to 32767), one byte whose low bit is
// show_hidden, then the file's contents.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "scanner.h"
#include "tagscan_platform.h"

namespace {

const uint8_t* file_data;
size_t file_size;
size_t file_position;
uint32_t heap_limit;
int open_files;
int live_blocks;

} // namespace

struct platform_file {
    int unused;
};

platform_file* platform_open_binary(const char*)
{
    static platform_file file;
    file_position = 0;
    ++open_files;
    return &file;
}

uint16_t platform_read(platform_file*, void* buffer, uint16_t count)
{
    const size_t delivered = std::min<size_t>(count, file_size - file_position);
    memcpy(buffer, file_data + file_position, delivered);
    file_position += delivered;
    return static_cast<uint16_t>(delivered);
}

void platform_close(platform_file*) { --open_files; }

void* platform_allocate(uint16_t size)
{
    if (size > heap_limit)
        return nullptr;
    void* block = malloc(size);
    // Stale bytes that complete a cut marker and run on any text read too far.
    for (uint16_t i = 0; i < size; ++i)
        static_cast<char*>(block)[i] = "%VER"[i % 4];
    ++live_blocks;
    return block;
}

void platform_release(void* block)
{
    free(block);
    --live_blocks;
}

const uint8_t* platform_find_byte(const uint8_t* data, uint8_t value, uint16_t count)
{
    return static_cast<const uint8_t*>(memchr(data, value, count));
}

namespace {

// The result text from the whole file: the first marker, and its texts cut
// at the end of the data that its window holds.
std::string expected_result(const std::string& file, bool show_hidden)
{
    const uint32_t size =
        std::min<uint32_t>(heap_limit, LARGEST_SCAN_BUFFER) / SCAN_BUFFER_STEP * SCAN_BUFFER_STEP;
    if (size < SMALLEST_SCAN_BUFFER)
        return "*********** Not enough memory for buffer.";
    // A buffer of the overlap alone searches only a file shorter than itself.
    if (size == WINDOW_OVERLAP && file.size() >= size)
        return "*********** Not enough memory for buffer.";
    const size_t marker = file.find("%VER");
    if (marker == std::string::npos)
        return "************** No version string found.";

    const size_t step = size - WINDOW_OVERLAP;
    // A 1 KiB buffer holds the whole (shorter) file in its one window.
    const size_t held_end =
        step == 0 ? file.size() : std::min(file.size(), marker / step * step + size);
    size_t end = marker + MARKER_LENGTH;
    while (end < held_end && file[end] != '\r' && file[end] != '\0')
        ++end;
    size_t text = marker + MARKER_LENGTH;
    while (text < end && file[text] == ' ')
        ++text;
    std::string result = file.substr(text, end - text);

    if (show_hidden && end + 1 < held_end && file[end] == '\0' && file[end + 1] != '\0') {
        size_t hidden_end = end + 1;
        while (hidden_end < held_end && file[hidden_end] != '\0')
            ++hidden_end;
        result += " (Hidden " + file.substr(end + 1, hidden_end - end - 1) + ")";
    }
    return result.substr(0, RESULT_BUFFER_SIZE - 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    heap_limit = static_cast<uint32_t>(data[0]) << 7 | (data[1] & 0x7F);
    const int16_t show_hidden = data[2] & 1;
    file_data = data + 3;
    file_size = size - 3;

    // The result buffer lies at the end of its block, so writing past it is
    // caught.
    char* result = static_cast<char*>(malloc(RESULT_BUFFER_SIZE));
    const int16_t length = read_version_string(result, "fuzzed", show_hidden);

    const std::string file(reinterpret_cast<const char*>(file_data), file_size);
    const std::string expected = expected_result(file, show_hidden != 0);
    if (length < 0 || static_cast<size_t>(length) != expected.size() ||
        memcmp(result, expected.data(), expected.size()) != 0 || result[length] != '\0')
        abort();
    if (open_files != 0 || live_blocks != 0)
        abort();
    free(result);
    return 0;
}
