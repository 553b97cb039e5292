/*
 * Backs the scanner's platform calls with stdio files and malloc, and logs into one shared record
 * the size of every read and allocation request, the bytes delivered, and counts of open files and
 * live blocks. reset_test_platform clears that record and sets the largest block the heap will
 * grant. Opens and closes, and allocations and releases, raise and lower the counts in pairs, so a
 * test can check that nothing was left open or unreleased.
 */
#include "test_platform.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "tagscan_platform.h"

namespace {
test_platform_record record;
uint32_t heap_limit = UINT32_MAX;
} // namespace

void reset_test_platform(uint32_t limit)
{
    // Assigning a fresh record empties the request lists and zeroes every count.
    record = test_platform_record();
    heap_limit = limit;
}

const test_platform_record& test_platform() { return record; }

struct platform_file {
    FILE* stream;
};

platform_file* platform_open_binary(const char* path)
{
    FILE* stream = fopen(path, "rb");
    if (stream == nullptr)
        return nullptr;
    // Counted only after fopen succeeds, so a failed open leaves open_files unchanged and needs no
    // close.
    ++record.open_files;
    return new platform_file{stream};
}

uint16_t platform_read(platform_file* file, void* buffer, uint16_t count)
{
    record.read_requests.push_back(count);
    // fread may return fewer than count bytes, and that short count is returned as is; it never
    // exceeds count, so the cast back to uint16_t keeps its value.
    const size_t delivered = fread(buffer, 1, count, file->stream);
    record.bytes_delivered += delivered;
    return static_cast<uint16_t>(delivered);
}

void platform_close(platform_file* file)
{
    fclose(file->stream);
    delete file;
    --record.open_files;
}

void* platform_allocate(uint16_t size)
{
    // The request is logged before the limit check, so refused requests appear in the record too.
    record.allocation_requests.push_back(size);
    // With limit 1024, a 2048-byte request returns null; with the default UINT32_MAX, no uint16_t
    // size is refused.
    if (size > heap_limit)
        return nullptr;
    void* block = malloc(size);
    // Stale bytes that complete a cut "%VE" and run on any text read too far.
    memset(block, 'R', size);
    ++record.live_blocks;
    return block;
}

void platform_release(void* block)
{
    free(block);
    --record.live_blocks;
}

const uint8_t* platform_find_byte(const uint8_t* data, uint8_t value, uint16_t count)
{
    // Returns null when value is not among the first count bytes.
    return static_cast<const uint8_t*>(memchr(data, value, count));
}

temporary_folder::temporary_folder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tagscan-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in the string itself, so pattern becomes the new folder's
    // path.
    if (mkdtemp(pattern.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

temporary_folder::~temporary_folder() { std::filesystem::remove_all(path_); }

std::string temporary_folder::write(const std::string& name, const std::string& bytes) const
{
    const std::string file = path_ + "/" + name;
    // The unnamed stream closes at the end of this statement, so the bytes are on disk before the
    // path is returned.
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return file;
}
