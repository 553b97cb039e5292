// The host DOS layer: presents host directories as DOS drives and implements
// the services of dos_services.h on Linux. This header is shared by the
// layer's own modules and by its tests.
//
// A drive holds only regular files and directories, all beneath its root:
// names are followed one at a time from the root's descriptor, links by
// their text, and nothing outside the root, no FIFO, socket or device node
// and no mount of a kernel pseudo file system is ever reached.
#pragma once
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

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

// A file's identity on the host: its device and inode.
struct file_identity {
    dev_t device;
    ino_t inode;
    bool operator==(const file_identity& other) const
    {
        return device == other.device && inode == other.inode;
    }
    bool operator!=(const file_identity& other) const { return !(*this == other); }
    bool operator<(const file_identity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};
inline file_identity identity_of(const struct stat& status)
{
    return file_identity{status.st_dev, status.st_ino};
}

// Whether two stats are of one file, and whether two host times are equal
// to the nanosecond.
inline bool same_file_identity(const struct stat& first, const struct stat& second)
{
    return identity_of(first) == identity_of(second);
}
inline bool same_time(const struct timespec& first, const struct timespec& second)
{
    return first.tv_sec == second.tv_sec && first.tv_nsec == second.tv_nsec;
}

// --- drives (drives.cpp) ----------------------------------------------------

// Sets the layer up on first use; every service calls it.
void layer_start(void);
// The canonical host path of a drive's root, and the host names of its
// current directory below the root ("" or "a/b").
const std::string& drive_root_path(uint8_t drive);
// Whether a canonical host path is the directory or lies beneath it.
bool host_path_within(const std::string& directory, const std::string& path);
const std::string& drive_current_directory(uint8_t drive);
// The working directory when no drive holds it (update cannot find its new
// file there), else null.
const char* working_directory_outside_drives(void);

// --- names (names.cpp) ------------------------------------------------------

// Compares ignoring ASCII case, as strcmp does otherwise.
int compare_ignoring_case(const char* first, const char* second);
// Whether a DOS path can name the host name: no '*', '?', '\\' or control
// characters.
bool is_dos_visible_name(const char* name);
// Its length when it is one, else 0.
size_t visible_name_length(const char* name);
// Whether a host name matches a DOS search name: '?' and '*' in the name
// and in the extension part (behind the last '.'), ASCII case ignored;
// "*.*" matches every name.
bool dos_name_matches(const char* pattern, const char* name);
// The same with the search name split once, for matching many names.
struct dos_pattern {
    std::string text;
    size_t base_length;     // before its last '.'
    size_t extension_start; // behind it; its length when it has none
    bool matches_all;       // "*.*"
};
void set_dos_pattern(dos_pattern* pattern, const char* text);
bool dos_pattern_matches(const dos_pattern& pattern, const char* name);

// --- listings (listing.cpp) and known directories (directories.cpp) ---------

// A directory's entries as read at one moment: files, directories and
// links with names DOS can express. Of names equal but for case only the
// first in byte order is shown.
struct listed_entry {
    uint32_t name; // offset in names
    uint8_t type;  // DT_REG, DT_DIR or DT_LNK
    bool shown;
};
struct directory_listing {
    std::vector<char> names;           // each NUL-terminated
    std::vector<listed_entry> entries; // in the directory's order
    const char* name_of(uint32_t index) const;
    // The shown entries sorted ignoring case, for lookups by DOS name
    // (sorted when first asked for).
    const std::vector<uint32_t>& shown_by_name(void) const;

private:
    mutable std::vector<uint32_t> by_name;
    mutable bool by_name_sorted = false;
};

// A directory's entries from its start (from_start: its descriptor is at
// its first entry; it is not, after this); null with errno on failure.
std::shared_ptr<const directory_listing> read_listing(int fd, bool* from_start);
// Whether the open directory is on a kernel pseudo file system (proc,
// sysfs and their like), and whether every change of it raises an inotify
// event (local file systems; not network, overlay or FUSE ones).
bool is_pseudo_file_system(int fd);
bool raises_change_events(int fd);

// Directories are known by a number, valid while the generation stays the
// same (check_for_changes may forget them).
void directories_reset(void);
bool add_drive_root(uint8_t drive, const char* host_path);
// Forgets what changed since the last call; every service starts with it.
void check_for_changes(void);
uint64_t directories_generation(void);
int drive_root_directory(uint8_t drive); // -1 for no drive
// The directory's descriptor (opened again if it was let go), or -1.
int directory_fd(int directory);
// The subdirectory of that host name, not through a link (errno ELOOP for
// a link), and not a mount of a pseudo file system; -1 with errno if none.
int child_directory(int directory, const char* name);
int parent_directory(int directory); // -1 above the root
bool is_drive_root(int directory);
uint8_t drive_of_directory(int directory);
void directory_identity(int directory, dev_t* device, ino_t* inode);
// The directory's modification time as it is now; false if it is gone.
bool directory_time(int directory, struct timespec* modified);
// Its one DOS identity: the drive and the host names from the root
// ("D:/a/b"); and the directory a key names now, or -1.
const std::string& directory_key(int directory);
int directory_by_key(const std::string& key);
// Its entries as they are now; null with errno when it cannot be read.
std::shared_ptr<const directory_listing> directory_entries(int directory);
// openat in the directory, letting go of kept descriptors when they run out.
int open_in_directory(int directory, const char* name, int flags, mode_t mode);
// Closes the directories kept open; false if there were none.
bool release_search_descriptors(void);

// --- change queues (changes.cpp) --------------------------------------------

// Fresh queues: nothing watched before is told of any more.
void open_change_queues(void);
// A watch on an open directory, or -1 (none left before renewal, or none
// to be had).
int add_watch(int fd);
// Whether the watches before renewal are all used.
bool watch_budget_spent(void);
// What the queues hold now, read without waiting: the watches whose
// directory changed (its entries or its own time), or everything when the
// mounts changed or the queue overflowed.
struct queued_changes {
    bool everything;
    std::vector<int> watches;
};
void read_change_queues(queued_changes* changes);
// Counts the changes of the mount table seen.
uint64_t mount_changes(void);
// The host paths of the mount points strictly beneath any of the roots (host
// paths), as the mount table lists them now; false if it cannot be read.
bool mount_points_beneath(const std::vector<std::string>& roots, std::vector<std::string>* found);

// --- paths (resolve.cpp) ----------------------------------------------------

// Where a DOS path leads: an entry of a known directory (links followed
// when reading), or with an empty name the directory itself.
struct dos_location {
    int directory = -1;
    std::string name; // host name; for a missing entry the name to create
    bool exists = false;
    bool is_link = false; // resolved for writing, and the name is a link
    struct stat status;   // when it exists: of the entry itself, never a link
};

// What a path is resolved for. Reading follows links inside the drive;
// writing follows none: a directory on the way or a last name that is a
// link is "Access denied" (5).
enum path_use { FOR_READING, FOR_WRITING };

// Resolves a DOS path: drive letter, '\\' or '/', relative to the drive's
// current directory, ".." clamped at the root. A missing last name is no
// error (exists is false); a dangling link is missing with its own name.
// At most 40 links are followed in all. 0 or a DOS error code.
int16_t resolve_dos_path(const char* dos_path, dos_location* out, path_use use = FOR_READING);
// The same for a path that must name something: a missing last name is
// "File not found" (2).
int16_t resolve_existing_dos_path(const char* dos_path, dos_location* out,
                                  path_use use = FOR_READING);
// The directory a DOS path names, for reading: 0 or a DOS error code. On
// failure *directory is the last directory reached (-1 for none); when it
// is "Access denied" (5) with errno EACCES or EPERM, a name in it could not
// be entered: the user may not search it.
int16_t resolve_dos_directory(const char* dos_path, int* directory);
// The known directory a location names, or -1 if it names none.
int location_directory(const dos_location& location);

// --- files (files.cpp) and whole-file writes (writes.cpp) -------------------

// Opens the regular file a location names, never through a link and
// never waiting on a FIFO or a device: only the file the location was
// resolved to is opened. -1 with errno.
int open_regular_file(const dos_location& location, int flags);
// The file a Create writes for a location that is no drive root and no
// read-only file: a fresh file in its directory, owner, group and mode
// from the model (null: a new file's), attributes stored; or, where a
// fresh file cannot take the name or (keep_owner) cannot be given the
// model's owner and group, the file there cut to length 0, unless it has
// other names. A Create over a name that holds another file than when it
// was last opened is refused. The descriptor, or -1 with *error.
int open_written_file(const dos_location& found, const struct stat* model, bool keep_owner,
                      uint8_t attributes, int16_t* error);
// Which file a name held when it was opened, for reading or writing.
void remember_opened_name(const dos_location& found);
// Whether the name holds the file it held when it was last opened (or was
// never opened).
bool holds_remembered_file(const dos_location& found);
// A write to the descriptor failed or moved fewer bytes: the fresh file is
// never put under its name.
void written_file_failed(int fd);
// The close of a handle, before its descriptor is closed: stores the stamp
// (null: none set) and puts a fresh file under its name, with one line on
// the error stream for what was not kept. 0 or a DOS error code.
int16_t finish_written_file(int fd, const file_stamp* stamp);
// A written file that got no handle; and all of them, with every name
// remembered (a reset).
void forget_written_file(int fd);
void forget_written_files(void);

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

// The DOS attribute byte of an entry that is no link, named relative to a
// directory descriptor (an empty name: the descriptor's own file). status
// is its stat. *no_xattrs is set when the file system keeps no user
// xattrs, and skips the lookup while it is set.
uint8_t attributes_of_entry(int directory_fd, const char* name, const struct stat& status,
                            bool* no_xattrs);
// Stores hidden, system and archive of an attribute byte in the xattr of an
// open file or directory (removed where they are its default): 0, or -1
// with errno.
int store_attribute_bits(int fd, uint8_t attributes, bool is_directory);
// Where xattrs are read by name from the working directory (kernels
// without getxattrat), the layer moves the process there: a program using
// it leaves the working directory to it between resets. A directory
// descriptor about to be closed is no longer taken for the working
// directory; a reset first moves the process back where it was, unless it
// was moved since.
void directory_descriptor_closing(int fd);
void restore_working_directory(void);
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

// --- console (console.cpp) -------------------------------------------------

// Whether a standard stream (0 to 2) is a terminal, asked once.
bool on_terminal(int fd);
// The text printed since the last line end (a question waiting for its key).
const char* console_pending_line(size_t* length);
// A note of the layer's own to the user, on the error stream: "update: "
// and the text, as one line.
void layer_note(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The walk's status line on a terminal (progress.cpp): a search in the
// pattern's directory begins; and the line erased, before anything else is
// printed.
void progress_searching(const char* pattern);
void progress_erase(void);

// --- signals held while a file is away from its own time (stamp_hold.cpp) ---

// A descriptor opened on an existing file (Open), with the file's stat then.
void note_opened_file(int fd, const struct stat& status);
// Before a time is stored on the file of a descriptor (status): a time other
// than the opened file's own blocks SIGINT, SIGTERM, SIGHUP and SIGTSTP in
// the calling thread. After the store, the time the file has now: its own
// time again lifts the block once no other file is away.
void hold_for_stamp(int fd, const struct stat& status, const struct timespec& time);
void stamp_stored(int fd, const struct stat& status, const struct timespec& time);
// A descriptor about to be closed; the last one on a file ends its hold.
void note_closing_file(int fd);
// Ends every hold and forgets the opened files (a reset).
void forget_opened_files(void);

// --- file systems where one file can show two identities (file_identity.cpp)

// Whether the file a location names is on an overlay, FUSE or network file
// system, where another name of the same file can show another device and
// inode; also when that cannot be found out.
bool identity_may_split(const dos_location& location);

// --- internal resets --------------------------------------------------------
void reset_handles(void);
void reset_searches(void);
