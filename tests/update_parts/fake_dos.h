// An in-memory stand-in for the DOS services, for tests of the copier and
// the offer: files by exact path (several paths may name one file),
// handles that record any misuse, and knobs for the faults that real
// platforms show.
#pragma once
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos_services.h"

struct fake_file {
    std::string data;
    file_stamp stamp;
    uint16_t attributes;
};

struct fake_handle {
    int file;
    bool open;
    bool writing;
    bool stamp_pending;
    file_stamp pending_stamp;
    size_t position;
    bool created; // by Create, not Open
};

// The same answer as the identity service of the platform would give.
const int16_t IDENTITY_REAL = 2;

struct fake_disk {
    std::map<std::string, int> paths; // path as written → file
    std::set<std::string> directories;
    std::vector<fake_file> files;
    std::vector<fake_handle> handles; // handle number = index + FIRST_HANDLE

    // Knobs.
    bool stamps_ignored = false;      // Set File Date and Time does nothing
    int16_t identity = IDENTITY_REAL; // or a forced answer of dos_same_file
    std::set<int> failing_opens;      // these Opens (counted from 1) are denied
    size_t capacity = SIZE_MAX;       // bytes all files may hold together
    int grow_at_status_query = 0;     // this file status query (counted from 1)
    std::string growth;               // first appends this to the file it asks about
    std::string keys;                 // typed keys, in order

    // Observations.
    int opens = 0;
    int stamps_set_on_opened = 0; // through handles of Open: the probe's markers and restores
    int status_queries = 0;
    int16_t last_error = 0;
    std::string output;              // standard output, echoed keys included
    std::string errors;              // the error stream
    std::vector<std::string> faults; // misuse of handles, keys run out
    // The path and permissions of each Create for a copy.
    std::vector<std::pair<std::string, uint8_t>> copies_created;

    int add_file(const std::string& path, const std::string& data, file_stamp stamp,
                 uint16_t attributes = ATTRIBUTE_ARCHIVE);
    void add_name(const std::string& path, const std::string& existing_path);
    const fake_file* find(const std::string& path) const;
    int open_handle_count() const;
};

enum { FIRST_HANDLE = 5 };

// The one disk the services work on; emptied by fake_reset.
fake_disk& disk();
void fake_reset();
