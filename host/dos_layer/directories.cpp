// Known directories: the host directories the layer has reached from a
// drive root, as a tree of names, each with its descriptor and its listing.
//
// A directory is only ever reached by opening one name at a time below the
// one above it, without following links, so nothing a path names can lie
// outside its drive. What is known of a directory (its listing, the names
// of its known subdirectories) is used again only while the kernel says
// nothing changed: every directory whose listing or time is kept carries
// a watch of the change queues (changes.cpp), and check_for_changes, run at
// the start of every service, reads them without waiting and forgets what
// they name. A change of mounts forgets everything. On file systems whose
// changes raise no events for us (network and overlay file systems, FUSE)
// nothing is used again.
//
// Mount points of kernel pseudo file systems (/proc, /sys and their like)
// are not entered: a drive holds only files and directories.
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "dos_layer.h"

namespace {

enum {
    KEPT_DIRECTORIES = 1024, // beyond this, those not used lately are forgotten
    KEPT_LISTINGS = 64,      // beyond this, listings not used lately are dropped
    OPEN_DIRECTORIES = 64,   // descriptors kept open beyond those in use
};
struct known_directory {
    bool used = false;
    int parent = -1; // -1 for a drive root
    uint8_t drive = 0;
    std::string name; // host name in the parent
    int fd = -1;      // -1 while closed: opened again below the parent
    dev_t device = 0;
    ino_t inode = 0;
    bool watchable = false;
    bool listable = true; // opened for reading, not only as a path
    int watch = -1;       // set when it is opened, or before its listing is read
    bool time_known = false;
    struct timespec modified; // read after the watch was set, so kept with it
    std::shared_ptr<const directory_listing> listing;
    std::string key;                               // its one DOS identity, "D:/a/b"
    std::unordered_map<std::string, int> children; // known subdirectories by name
    uint64_t last_use = 0;
    bool read_from_start = true; // its descriptor is at its first entry
};

std::vector<known_directory> known;
std::vector<int> free_slots;
size_t known_count;
int roots[DRIVE_COUNT];
int open_count;
uint64_t use_clock;
uint64_t call_start; // entries used since then are in use
uint64_t previous_call_start;
size_t listing_count;
std::vector<int> unwatched_parents; // known children, no watch on the names
uint64_t generation;                // counts the times anything was forgotten
bool forked;                        // a child of the process that set the watches up

void forget_below_roots(void);

bool descriptors_shared; // a fork shares the directories' read positions

void note_fork_in_parent(void) { descriptors_shared = true; }

void note_fork_in_child(void)
{
    descriptors_shared = true;
    forked = true;
}

// Watches of its own for a forked child: the parent's queue stays the
// parent's.
void leave_parents_watches(void)
{
    forked = false;
    open_change_queues();
    forget_below_roots();
}

void touch(int id) { known[id].last_use = ++use_clock; }

void forget(int id);

void close_known(known_directory& entry)
{
    if (entry.fd >= 0) {
        directory_descriptor_closing(entry.fd);
        close(entry.fd);
        open_count--;
    }
    entry.fd = -1;
}

void forget_children(known_directory& entry);

void drop_listing(known_directory& entry)
{
    if (entry.listing)
        listing_count--;
    entry.listing.reset();
}

bool used_lately(const known_directory& entry) { return entry.last_use > previous_call_start; }

// Forgets the subtrees below a directory in which nothing was used lately;
// whether anything in its own subtree was.
bool forget_unused_below(known_directory& entry)
{
    bool used = used_lately(entry);
    std::vector<int> children;
    for (const auto& child : entry.children)
        children.push_back(child.second);
    for (int child : children) {
        if (forget_unused_below(known[child]))
            used = true;
        else
            forget(child);
    }
    return used;
}

// Forgets a directory and everything known below it. A root stays, with
// nothing known of its contents.
void forget(int id)
{
    known_directory& entry = known[id];
    generation++;
    forget_children(entry);
    drop_listing(entry);
    entry.watch = -1;
    if (entry.parent < 0)
        return;
    known[entry.parent].children.erase(entry.name);
    close_known(entry);
    entry = known_directory();
    free_slots.push_back(id);
    known_count--;
}

void forget_children(known_directory& entry)
{
    while (!entry.children.empty())
        forget(entry.children.begin()->second);
}

void forget_below_roots(void)
{
    for (int root : roots)
        if (root >= 0)
            forget(root);
}

// Fresh queues, all watches gone with the old ones.
void renew_watches(void)
{
    open_change_queues();
    forget_below_roots();
}

void forget_watch(int watch)
{
    for (size_t id = 0; id < known.size(); id++)
        if (known[id].used && known[id].watch == watch)
            forget((int)id);
}

int new_slot(void)
{
    known_count++;
    if (!free_slots.empty()) {
        int id = free_slots.back();
        free_slots.pop_back();
        return id;
    }
    known.push_back(known_directory());
    return (int)known.size() - 1;
}

// Closes the descriptors of the directories used longest ago, but those in
// use by the current service and keep_id's, until at most keep are open.
bool close_unused(int keep, int keep_id)
{
    std::vector<std::pair<uint64_t, int>> open;
    for (size_t id = 0; id < known.size(); id++) {
        const known_directory& entry = known[id];
        if (entry.used && entry.parent >= 0 && entry.fd >= 0 && (int)id != keep_id &&
            (keep == 0 || entry.last_use <= call_start))
            open.push_back(std::make_pair(entry.last_use, (int)id));
    }
    size_t excess = open_count > keep ? (size_t)(open_count - keep) : 0;
    if (excess > open.size())
        excess = open.size();
    if (excess == 0)
        return false;
    std::nth_element(open.begin(), open.begin() + (excess - 1), open.end());
    for (size_t index = 0; index < excess; index++)
        close_known(known[open[index].second]);
    return true;
}

// openat, letting go of unused directory descriptors when they run out.
int open_retrying(int parent_id, const char* name, int flags, mode_t mode)
{
    int fd = openat(directory_fd(parent_id), name, flags, mode);
    if (fd < 0 && (errno == EMFILE || errno == ENFILE) && close_unused(0, parent_id))
        fd = openat(directory_fd(parent_id), name, flags, mode);
    return fd;
}

// Opens a subdirectory for reading, or only as a path where it may be
// passed through but not read; never through a link.
int open_directory_below(int parent_id, const char* name, bool* listable)
{
    const int flags = O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = open_retrying(parent_id, name, O_RDONLY | flags, 0);
    *listable = fd >= 0;
    if (fd < 0 && errno == EACCES)
        fd = open_retrying(parent_id, name, O_PATH | flags, 0);
    return fd;
}

void watch(int id)
{
    known_directory& entry = known[id];
    int fd;
    if (entry.watchable && entry.watch < 0 && (fd = directory_fd(id)) >= 0)
        entry.watch = add_watch(fd);
}

} // namespace

void directories_reset(void)
{
    static bool fork_noted = pthread_atfork(nullptr, note_fork_in_parent, note_fork_in_child) == 0;
    (void)fork_noted;
    forked = false;
    for (known_directory& entry : known)
        close_known(entry);
    known.clear();
    unwatched_parents.clear();
    generation++;
    free_slots.clear();
    known_count = 0;
    for (int& root : roots)
        root = -1;
    open_change_queues();
    open_count = 0;
    listing_count = 0;
    call_start = previous_call_start = use_clock;
}

bool add_drive_root(uint8_t drive, const char* host_path)
{
    int fd = open(host_path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status;
    if (fd < 0)
        return false;
    bool status_read = fstat(fd, &status) == 0;
    if (!status_read || is_pseudo_file_system(fd)) {
        int error = status_read ? 0 : errno; // 0: a kernel file system
        close(fd);
        errno = error;
        return false;
    }
    int id = new_slot();
    known_directory& entry = known[id];
    entry.used = true;
    entry.drive = drive;
    entry.fd = fd;
    entry.device = status.st_dev;
    entry.inode = status.st_ino;
    entry.watchable = raises_change_events(fd);
    entry.key = std::string(1, (char)('A' + drive)) + ":";
    roots[drive] = id;
    return true;
}

void check_for_changes(void)
{
    call_start = use_clock;
    if (forked)
        leave_parents_watches();
    if (descriptors_shared) {
        descriptors_shared = false;
        for (known_directory& entry : known)
            entry.read_from_start = false;
    }
    static queued_changes changes;
    read_change_queues(&changes);
    if (changes.everything)
        forget_below_roots();
    for (int watch : changes.watches)
        forget_watch(watch);
    // What a directory without a watch holds may have changed since.
    for (int id : unwatched_parents)
        if (known[id].used && known[id].watch < 0)
            forget_children(known[id]);
    unwatched_parents.clear();
    if (watch_budget_spent())
        renew_watches();
    if (known_count > KEPT_DIRECTORIES)
        for (int root : roots)
            if (root >= 0)
                forget_unused_below(known[root]);
    if (listing_count > 2 * KEPT_LISTINGS)
        for (known_directory& entry : known)
            if (entry.used && !used_lately(entry))
                drop_listing(entry);
    if (open_count > 2 * OPEN_DIRECTORIES)
        close_unused(OPEN_DIRECTORIES, -1);
    previous_call_start = call_start;
}

uint64_t directories_generation(void) { return generation; }

int drive_root_directory(uint8_t drive) { return drive < DRIVE_COUNT ? roots[drive] : -1; }

int directory_fd(int id)
{
    known_directory& entry = known[id];
    touch(id);
    if (entry.fd >= 0)
        return entry.fd;
    int fd = open_directory_below(entry.parent, entry.name.c_str(), &entry.listable);
    struct stat status;
    if (fd >= 0 && (fstat(fd, &status) != 0 || status.st_dev != entry.device ||
                    status.st_ino != entry.inode)) {
        close(fd);
        fd = -1;
        errno = ENOENT;
    }
    if (fd < 0)
        return -1;
    entry.fd = fd;
    entry.read_from_start = true;
    open_count++;
    return fd;
}

int child_directory(int parent, const char* name)
{
    auto found = known[parent].children.find(name);
    if (found != known[parent].children.end()) {
        touch(found->second);
        return found->second;
    }
    bool listable;
    int fd = open_directory_below(parent, name, &listable);
    if (fd < 0)
        return -1;
    // Watched before its status is read, so the time read stays true for
    // as long as the watch reports nothing.
    int watch = known[parent].watchable && listable ? add_watch(fd) : -1;
    struct stat status;
    bool other_device = false;
    if (fstat(fd, &status) != 0 ||
        ((other_device = status.st_dev != known[parent].device) && is_pseudo_file_system(fd))) {
        close(fd);
        errno = ENOENT;
        return -1;
    }
    bool watchable = other_device ? raises_change_events(fd) : known[parent].watchable;
    int id = new_slot();
    known_directory& entry = known[id];
    entry.used = true;
    entry.parent = parent;
    entry.drive = known[parent].drive;
    entry.name = name;
    entry.fd = fd;
    entry.device = status.st_dev;
    entry.inode = status.st_ino;
    entry.watchable = watchable;
    entry.listable = listable;
    if (watchable && watch >= 0) {
        entry.watch = watch;
        entry.modified = status.st_mtim;
        entry.time_known = true;
    }
    entry.key = known[parent].key + "/" + name;
    known[parent].children.emplace(name, id);
    if (known[parent].watch < 0)
        unwatched_parents.push_back(parent);
    open_count++;
    touch(id);
    return id;
}

int parent_directory(int id) { return known[id].parent; }

bool is_drive_root(int id) { return known[id].parent < 0; }

uint8_t drive_of_directory(int id) { return known[id].drive; }

void directory_identity(int id, dev_t* device, ino_t* inode)
{
    *device = known[id].device;
    *inode = known[id].inode;
}

bool directory_time(int id, struct timespec* modified)
{
    known_directory& entry = known[id];
    if (!entry.time_known || entry.watch < 0) {
        struct stat status;
        int fd = directory_fd(id);
        if (fd < 0 || fstat(fd, &status) != 0)
            return false;
        *modified = status.st_mtim;
        return true;
    }
    *modified = entry.modified;
    return true;
}

const std::string& directory_key(int id) { return known[id].key; }

int directory_by_key(const std::string& key)
{
    if (key.size() < 2 || key[0] < 'A' || key[0] > 'Z')
        return -1;
    int id = drive_root_directory((uint8_t)(key[0] - 'A'));
    for (size_t at = 2; id >= 0 && at < key.size();) {
        size_t end = key.find('/', at + 1);
        if (end == std::string::npos)
            end = key.size();
        id = child_directory(id, key.substr(at + 1, end - at - 1).c_str());
        at = end;
    }
    return id;
}

std::shared_ptr<const directory_listing> directory_entries(int id)
{
    known_directory& entry = known[id];
    touch(id);
    if (entry.listing)
        return entry.listing;
    int fd = directory_fd(id);
    if (fd < 0)
        return nullptr;
    if (!entry.listable) {
        errno = EACCES;
        return nullptr;
    }
    watch(id); // before reading: a change while it is read is seen
    std::shared_ptr<const directory_listing> listing = read_listing(fd, &entry.read_from_start);
    if (listing && entry.watch >= 0) {
        entry.listing = listing;
        listing_count++;
    }
    return listing;
}

int open_in_directory(int id, const char* name, int flags, mode_t mode)
{
    return open_retrying(id, name, flags, mode);
}

bool release_search_descriptors(void) { return close_unused(0, -1); }
