// A platform for the scanner tests: real files, a heap that grants only up
// to a set size, and a record of every allocation request and read.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct test_platform_record {
    std::vector<uint16_t> allocation_requests;
    std::vector<uint16_t> read_requests;
    uint64_t bytes_delivered = 0;
    int open_files = 0;
    int live_blocks = 0;
};

// Forgets the record and lets the heap grant blocks of at most limit bytes
// (no limit: the largest request is granted).
void reset_test_platform(uint32_t heap_limit = UINT32_MAX);
const test_platform_record& test_platform();

// A temporary folder that removes itself with everything in it.
class temporary_folder {
public:
    temporary_folder();
    ~temporary_folder();
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;
    // Writes bytes to the file name in this folder; returns its path.
    std::string write(const std::string& name, const std::string& bytes) const;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};
