// The host DOS layer: presents host directories as DOS drives and implements
// the services of dos_services.h on Linux. This header is shared by the
// layer's own modules and by its tests.
#pragma once
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <string>

#include "dos_services.h"

// Environment variables DOS_DRIVE_A ... DOS_DRIVE_Z name the drive roots.
#define DRIVE_VARIABLE_PREFIX "DOS_DRIVE_"
enum {
    DRIVE_COUNT = 26,
    DEFAULT_LAST_DRIVES = 5, // DOS reports drives A to E at least
};

// Drops every drive, handle, search and remembered stamp, and reads the
// drive variables and the working directory again (tests change them).
void dos_layer_reset(void);

// --- drives and paths -------------------------------------------------------

// Sets the layer up on first use; every service calls it.
void layer_start(void);

// A DOS path resolved to a host path.
struct host_path {
    std::string path;      // host path; when the last name is missing, as given
    std::string leaf;      // with split_leaf: the last name, not looked up
    bool exists;           // the whole path names an existing host entry
    bool is_drive_root;    // the path (or the leaf's directory) is a drive root
    struct stat status;    // when it exists: lstat, or with split_leaf stat
                           // of the directory
};

// Resolves a DOS path: drive letter, '\\' or '/', relative to the drive's
// current directory, ".." clamped at the root, names looked up ASCII
// case-insensitively (an exact match wins). With split_leaf the last name
// is returned in leaf and the rest must name a directory. A missing last
// name is no error (exists is false); 0 or a DOS error code.
int16_t resolve_dos_path(const char* dos_path, bool split_leaf, host_path* out);
// The same for a path that must name something: a missing last name is
// "File not found" (2).
int16_t resolve_existing_dos_path(const char* dos_path, host_path* out);

// Whether a host name matches a DOS search name: '?' and '*' in the name
// and in the extension part (behind the last '.'), ASCII case ignored;
// "*.*" matches every name.
bool dos_name_matches(const char* pattern, const char* name);

// --- errors -----------------------------------------------------------------

// The DOS code for a host errno; missing_code is given for ENOENT.
int16_t dos_error_from_errno(int host_error, int16_t missing_code);
// Records the code as the last error and returns it.
int16_t layer_fail(int16_t code);
// The message for a DOS error code, without a newline.
const char* dos_error_message(int16_t code);

enum : int16_t {
    DOS_INVALID_ACCESS = 12,
    DOS_WRITE_FAULT = 29,
    DOS_READ_FAULT = 30,
};

// --- attributes and stamps --------------------------------------------------

// Extended attribute that holds hidden, system and archive as "0x%x".
#define DOS_ATTRIBUTE_XATTR "user.DOSATTRIB"

// The DOS attribute byte of a host entry, named relative to a directory
// descriptor (or AT_FDCWD). st holds its lstat result (the directory bit
// comes from it), followed holds stat through a symbolic link (the same as
// st otherwise). *no_xattrs is set when the file system keeps no user
// xattrs, and skips the lookup while it is set.
uint8_t attributes_of_entry(int directory_fd, const char* name, const struct stat& st,
                            const struct stat& followed, bool* no_xattrs);
// An attribute byte as it reads without the xattr: its directory and
// read-only bits, and archive for a file.
uint8_t attributes_without_xattr(uint8_t attribute);

// Packing of host times in local time; dates before 1980 have date word 0.
file_stamp stamp_from_time(const struct timespec& time);
struct timespec time_from_stamp(const file_stamp& stamp);

// Stores a stamp on an open file (the close of a handle with a stamp set),
// giving back the exact earlier host time when the stamp is that time's.
int16_t store_stamp(int fd, const file_stamp& stamp);
void forget_stamps(void);

// Counts the layer's own changes to directories (files created), so that a
// directory listing read before one is not used again.
void note_directory_change(void);
// Counts the layer's changes to entries (contents, stamps, attributes, files
// created), made before the call, so that metadata read ahead of them is
// not used.
void note_entry_change(void);

// Closes the directories that searches keep open (they open them again when
// needed); false if there were none.
bool release_search_descriptors(void);

// --- internal resets --------------------------------------------------------
void reset_handles(void);
void reset_searches(void);
