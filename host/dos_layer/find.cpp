// Find First / Find Next and the file status query.
//
// Each search lives in a table keyed by an id that the find record's
// reserved bytes carry. A search keeps its directory's path and the position
// after its last entry, never an open directory of its own, so thousands of
// searches can be in progress at once.
//
// Listings of recently searched directories are kept (names and positions,
// with the directory open), so that the second search of a directory, the
// searches of the levels above a walk's current one and the opening of a
// subdirectory cost no directory reading or path lookup. A search whose
// listing was dropped opens its directory again and goes on from its
// position.
//
// A second thread reads directories and entry metadata ahead of a walk (see
// "metadata read ahead" below).
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dos_layer.h"

namespace {

enum {
    KEPT_LISTINGS = 64,
    FRESH_MILLISECONDS = 50, // a listing this young is used without a look
    KEPT_ENTRIES = 1 << 18, // in all kept listings together
    LISTING_BUFFER_SIZE = 32768,
    OPEN_DIRECTORIES = 8,   // for searches whose listing was dropped
    READER_SPIN_MICROSECONDS = 200, // the reader waits this long awake for work
    TAKER_SPIN_MICROSECONDS = 100,  // a search waits this long for an entry being read
    READER_STACK_SIZE = 256 << 10,
    PREPARED_LISTINGS = 4,  // subdirectories the reader reads ahead of the walk
    LEFTOVERS = 16,         // dropped listings' memory waiting for the reader
    MAX_SEARCHES = 1 << 16,
    ID_OFFSET = 4,
};
const uint8_t SEARCH_MAGIC[ID_OFFSET] = {'Z', 'F', 'N', 'D'};
const uint16_t MASKED_ATTRIBUTES = ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM | ATTRIBUTE_DIRECTORY;
const uint32_t LARGEST_SIZE = 0xFFFFFFFFu;

struct listed_entry {
    size_t name;   // offset in the listing's names
    long position; // after this entry
    uint8_t type;  // d_type
};

// What a search needs of an entry besides its name.
struct entry_facts {
    bool gone;               // it could not be looked at: removed since listed
    bool xattrs_unsupported; // its file system keeps no user xattrs
    uint8_t attribute;
    uint64_t size;           // of a regular file, through a link; else 0
    struct timespec modified; // through a link
};

// The state of an entry's metadata read ahead.
enum : uint8_t {
    ENTRY_UNREAD,  // nobody has started: whoever takes it first reads it
    ENTRY_READING, // the reader thread is at it
    ENTRY_READ,    // facts, change and read_at are valid
    ENTRY_TAKEN,   // a search has used it or read it itself
};

// An entry's metadata as the reader thread read it.
struct read_ahead_entry {
    std::atomic<uint8_t> state;
    uint64_t change;         // the layer's changes to entries before it was read
    int64_t read_at;         // milliseconds of the monotonic clock
    entry_facts facts;
};

// A directory read from start to end.
struct listing {
    uint32_t id;           // 0: slot free
    bool by_text;          // may be found by the text below
    std::string dos_directory; // the search path's directory part, as given
    uint8_t drive;         // the current drive it was given with
    std::string host_directory;
    bool at_drive_root;
    int fd;                // the directory, open
    struct stat status;    // of the directory, when last known unchanged
    int64_t known_at;      // then, in milliseconds of the monotonic clock
    uint64_t change_count; // the layer's own changes when it was read
    uint64_t last_use;
    std::vector<listed_entry> entries;
    std::vector<char> names; // each name NUL-terminated (stays put when moved)
    std::unique_ptr<read_ahead_entry[]> read_ahead; // one for each entry
};

// A name or a pattern in its two parts: before the last '.' and behind it.
// "." and ".." are names without an extension.
struct name_parts {
    const char* base;
    size_t base_length;
    const char* extension;
    size_t extension_length;
};

struct search {
    std::string directory; // host path of the directory searched
    struct stat directory_status;
    std::string pattern;
    name_parts pattern_parts; // of pattern
    uint16_t mask;
    bool at_drive_root;    // no "." and ".." there
    listing* kept;         // the kept listing it reads...
    uint32_t listing_id;   // ...while that one still carries this id
    size_t next_entry;     // in that listing
    long position;         // after the last entry returned; 0 at the start
    bool no_xattrs;
};

// A directory opened again for a search whose listing was dropped.
struct open_directory {
    uint32_t search_id;
    DIR* directory;
    uint64_t last_use;
};

std::map<uint32_t, search> searches;
uint32_t next_search_id = 1;
listing listings[KEPT_LISTINGS];
size_t kept_entries;
uint32_t next_listing_id = 1;
open_directory open_directories[OPEN_DIRECTORIES];
uint64_t use_clock;
std::atomic<uint64_t> change_count; // the reader thread reads it too
find_record* transfer_address;
find_record status_record;

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? (char)(c - 32) : c;
}

// One part of a name (the name or the extension) against one part of a
// pattern: '?' takes one character or none at the end, '*' the rest.
bool part_matches(const char* pattern, size_t pattern_length, const char* name, size_t name_length)
{
    size_t at = 0;
    for (size_t index = 0; index < pattern_length; index++) {
        char wanted = pattern[index];
        if (wanted == '*')
            return true;
        if (wanted == '?') {
            if (at < name_length)
                at++;
            continue;
        }
        if (at >= name_length || upper(name[at]) != upper(wanted))
            return false;
        at++;
    }
    return at == name_length;
}

name_parts split_name(const char* text)
{
    size_t length = strlen(text);
    size_t base = length;
    bool dot_entry = text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0));
    if (!dot_entry)
        for (size_t at = length; at > 0; at--)
            if (text[at - 1] == '.') {
                base = at - 1;
                break;
            }
    size_t extension = base < length ? base + 1 : length;
    return name_parts{text, base, text + extension, length - extension};
}

bool parts_match(const name_parts& pattern, const char* name)
{
    name_parts entry = split_name(name);
    return part_matches(pattern.base, pattern.base_length, entry.base, entry.base_length) &&
           part_matches(pattern.extension, pattern.extension_length, entry.extension, entry.extension_length);
}

uint32_t new_id(uint32_t* counter)
{
    uint32_t id = (*counter)++;
    if (*counter == 0)
        *counter = 1;
    return id;
}

int64_t milliseconds_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

int64_t microseconds_now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000000 + now.tv_nsec / 1000;
}

// Reads an entry's metadata: lstat, stat through a link, the attribute
// byte. With no_xattrs the xattr is not looked up.
void read_entry_facts(int directory_fd, const char* name, bool no_xattrs, entry_facts* facts)
{
    struct stat status, followed;
    if (fstatat(directory_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        facts->gone = true;
        return;
    }
    followed = status;
    if (S_ISLNK(status.st_mode) && fstatat(directory_fd, name, &followed, 0) != 0)
        followed = status;
    facts->gone = false;
    facts->attribute = attributes_of_entry(directory_fd, name, status, followed, &no_xattrs);
    facts->xattrs_unsupported = no_xattrs;
    facts->size = S_ISREG(followed.st_mode) ? (uint64_t)followed.st_size : 0;
    facts->modified = followed.st_mtim;
}

// --- metadata read ahead ----------------------------------------------------
//
// Most of a walk's time goes to looking at entries (stat and the attribute
// xattr), one by one. A reader thread does part of that work:
//
// - When a search returns a subdirectory of a kept listing (the walk goes
//   into it), the reader reads the next PREPARED_LISTINGS subdirectories of
//   that listing ahead: prepared listings, which the searches of those
//   directories take over as kept listings are taken (the directory still as
//   it was read, or read a moment ago and found by its exact name).
// - It reads the metadata of the entries of listings from the last entry
//   down, while the searches take entries from the front: a search reads an
//   entry nobody has started itself, and waits a moment for one the reader
//   is at. The two meet in the middle. A listing a search has just read
//   itself comes first, then directories ahead, then their entries.
//
// Metadata read ahead is used once, and only while it is younger than
// FRESH_MILLISECONDS (as a kept listing is) and the layer has changed no
// entry since: otherwise the search reads the entry again itself.
//
// The reader works on one listing at a time, handed over under a lock; a
// listing is dropped only after the reader has let go of it, and at exit
// the reader stops before the listings are freed.

void pause_briefly(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

// A directory the reader read ahead, not yet kept.
struct prepared_listing {
    uint32_t parent_id;     // the kept listing it is an entry of...
    size_t index;           // ...with this index
    bool entries_taken = false; // the reader has read (or is reading) its entries
    int fd = -1;
    struct stat status;
    int64_t read_at;
    uint64_t change_count;
    std::vector<listed_entry> entries;
    std::vector<char> names;
    std::unique_ptr<read_ahead_entry[]> read_ahead;

    ~prepared_listing() { close(fd); }
};

// The memory of a dropped listing, or a prepared listing taken over.
struct leftover {
    std::vector<listed_entry> entries;
    std::vector<char> names;
    std::unique_ptr<read_ahead_entry[]> read_ahead;
    std::unique_ptr<prepared_listing> prepared;
};

struct reader_state {
    std::mutex lock;                   // guards all but the atomics
    std::condition_variable wake;      // work for the sleeping reader
    std::condition_variable released;  // the reader let go of busy
    listing* next = nullptr;           // the listing to read next
    listing* parent = nullptr;         // the walk went into its entry...
    size_t parent_index = 0;           // ...with this index
    std::unique_ptr<prepared_listing> prepared[PREPARED_LISTINGS];
    const read_ahead_entry* busy = nullptr; // the entries of the listing in use
    int close_after_busy = -1;         // the reader's own descriptor of it
    bool sleeping = false;
    bool started = false;              // the thread runs (or cannot be started)
    bool stopped = false;              // the program is ending: no more work
    std::atomic<bool> posted{false};   // work was posted: the spinning reader sees it
    std::atomic<bool> let_go{false};   // the reader should leave busy
    std::atomic<bool> preparing{false}; // the reader is reading a directory...
    std::atomic<ino_t> preparing_inode{0}; // ...this one, once known
    // Freed by the reader: most of it is the reader's own, and freeing it
    // there spares both threads waits for the allocator's locks.
    leftover leftovers[LEFTOVERS];
    size_t leftover_count = 0;
};

// Never destroyed: the thread may run past the end of main. A forked child
// gets a fresh one, since the reader thread is not forked with it.
reader_state* reader = new reader_state;
std::atomic<uint64_t> entry_changes; // the layer's changes to entries

bool is_dot_name(const char* name)
{
    return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
}

// Reads the entries of one listing ahead, from the last one down, until
// told to let go.
void read_listing_ahead(int fd, const char* names, const listed_entry* entries, read_ahead_entry* ahead,
                        size_t count, const std::atomic<bool>& let_go)
{
    for (size_t index = count; index-- > 0 && !let_go.load(std::memory_order_relaxed);) {
        const char* name = names + entries[index].name;
        if (is_dot_name(name))
            continue; // the searches need nothing looked up for these
        read_ahead_entry& entry = ahead[index];
        uint8_t unread = ENTRY_UNREAD;
        if (!entry.state.compare_exchange_strong(unread, ENTRY_READING, std::memory_order_acquire))
            continue;
        entry.change = entry_changes.load(std::memory_order_acquire);
        entry.read_at = milliseconds_now();
        read_entry_facts(fd, name, false, &entry.facts);
        entry.state.store(ENTRY_READ, std::memory_order_release);
    }
}

bool read_entries(int fd, char* buffer, std::vector<listed_entry>* entries, std::vector<char>* names);

// Reads the entry at this index of a listing, a directory.
std::unique_ptr<prepared_listing> prepare_directory(int fd, const char* name, std::atomic<ino_t>* inode)
{
    static char buffer[LISTING_BUFFER_SIZE] __attribute__((aligned(8)));
    std::unique_ptr<prepared_listing> made(new prepared_listing);
    made->change_count = change_count.load(std::memory_order_acquire);
    made->read_at = milliseconds_now();
    made->fd = openat(fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (made->fd < 0 || fstat(made->fd, &made->status) != 0)
        return nullptr;
    inode->store(made->status.st_ino, std::memory_order_relaxed);
    if (!read_entries(made->fd, buffer, &made->entries, &made->names))
        return nullptr;
    made->read_ahead.reset(new read_ahead_entry[made->entries.size()]());
    return made;
}

// The next subdirectory of the parent the walk went into to read ahead:
// one of the PREPARED_LISTINGS after the walk's one that is not read yet.
// Prepared listings the walk has gone past are moved to dropped, and the
// slot for the new one is chosen. false if there is none.
bool next_to_prepare(reader_state& state, std::unique_ptr<prepared_listing>* dropped, size_t* index,
                     size_t* slot)
{
    const listing& parent = *state.parent;
    for (size_t at = 0; at < PREPARED_LISTINGS; at++) {
        prepared_listing* made = state.prepared[at].get();
        if (made && made->parent_id == parent.id && made->index <= state.parent_index)
            dropped[at] = std::move(state.prepared[at]);
    }
    size_t candidate = state.parent_index;
    for (int ahead = 0; ahead < PREPARED_LISTINGS; ahead++) {
        do
            candidate++;
        while (candidate < parent.entries.size() &&
               (parent.entries[candidate].type != DT_DIR || is_dot_name(parent.names.data() + parent.entries[candidate].name)));
        if (candidate >= parent.entries.size())
            return false;
        bool prepared = false;
        for (const auto& made : state.prepared)
            prepared = prepared || (made && made->parent_id == parent.id && made->index == candidate);
        if (prepared)
            continue;
        // A free slot, else one of another parent's, else the farthest.
        *slot = 0;
        for (size_t at = 0; at < PREPARED_LISTINGS; at++) {
            const prepared_listing* made = state.prepared[at].get();
            const prepared_listing* chosen = state.prepared[*slot].get();
            if (!made) {
                *slot = at;
                break;
            }
            if (chosen && (made->parent_id != parent.id || (chosen->parent_id == parent.id && made->index > chosen->index)))
                *slot = at;
        }
        *index = candidate;
        return true;
    }
    return false;
}

// Whether work was posted within READER_SPIN_MICROSECONDS: waiting awake
// spares the wake-up in a walk, which posts some every few microseconds.
bool spin_for_post(const reader_state& state)
{
    int64_t until = microseconds_now() + READER_SPIN_MICROSECONDS;
    for (unsigned round = 1;; round++) {
        if (state.posted.load(std::memory_order_acquire))
            return true;
        if (round % 64 == 0 && microseconds_now() > until)
            return false;
        pause_briefly();
    }
}

// Reads ahead the entries of the listing whose metadata are these (busy),
// with the lock held on entry and on return.
void read_busy_listing(reader_state& state, std::unique_lock<std::mutex>& held, int fd, const char* names,
                       const listed_entry* entries, read_ahead_entry* ahead, size_t count)
{
    state.busy = ahead;
    state.let_go.store(false, std::memory_order_relaxed);
    held.unlock();
    read_listing_ahead(fd, names, entries, ahead, count, state.let_go);
    held.lock();
    state.busy = nullptr;
    if (state.close_after_busy >= 0) {
        close(state.close_after_busy);
        state.close_after_busy = -1;
    }
    state.released.notify_all();
}

// The prepared listing nearest to the walk whose entries are not read yet.
prepared_listing* unread_prepared(reader_state& state)
{
    prepared_listing* nearest = nullptr;
    for (const auto& made : state.prepared)
        if (made && !made->entries_taken && (!nearest || made->index < nearest->index))
            nearest = made.get();
    return nearest;
}

void* reader_main(void* argument)
{
    reader_state& state = *static_cast<reader_state*>(argument);
    std::unique_lock<std::mutex> held(state.lock);
    for (;;) {
        if (state.leftover_count) {
            {
                leftover taken[LEFTOVERS];
                for (size_t at = 0; at < state.leftover_count; at++)
                    std::swap(taken[at], state.leftovers[at]);
                state.leftover_count = 0;
                held.unlock();
            }
            held.lock();
        }
        // At the end of the program the listings are freed: the reader
        // stays out of them.
        while (state.stopped)
            state.wake.wait(held);
        while (!state.next && !state.parent && !unread_prepared(state)) {
            held.unlock();
            bool posted = spin_for_post(state);
            held.lock();
            if (!posted && !state.next && !state.parent && !unread_prepared(state)) {
                state.sleeping = true;
                state.wake.wait(held, [&state] { return state.next || state.parent; });
                state.sleeping = false;
            }
        }
        if (state.stopped)
            continue;
        state.posted.store(false, std::memory_order_relaxed);
        // What the reader uses of a listing does not change until the
        // listing is dropped, which waits for busy to change.
        if (listing* kept = state.next) {
            state.next = nullptr;
            read_busy_listing(state, held, kept->fd, kept->names.data(), kept->entries.data(),
                              kept->read_ahead.get(), kept->entries.size());
            continue;
        }
        // Read ahead a next subdirectory of the parent the walk went into;
        // the parent stays posted until there is none left, then the
        // entries of the directories read ahead follow.
        std::unique_ptr<prepared_listing> dropped[PREPARED_LISTINGS + 1];
        size_t index, slot;
        listing* parent = state.parent;
        if (!parent || !next_to_prepare(state, dropped, &index, &slot)) {
            state.parent = nullptr;
            if (prepared_listing* ready = unread_prepared(state)) {
                ready->entries_taken = true;
                read_busy_listing(state, held, ready->fd, ready->names.data(), ready->entries.data(),
                                  ready->read_ahead.get(), ready->entries.size());
            }
            continue;
        }
        state.busy = parent->read_ahead.get();
        state.let_go.store(false, std::memory_order_relaxed);
        state.preparing_inode.store(0, std::memory_order_relaxed);
        state.preparing.store(true, std::memory_order_relaxed);
        uint32_t parent_id = parent->id;
        int fd = parent->fd;
        const char* name = parent->names.data() + parent->entries[index].name;
        held.unlock();
        std::unique_ptr<prepared_listing> made = prepare_directory(fd, name, &state.preparing_inode);
        held.lock();
        state.busy = nullptr;
        bool published = made && !state.let_go.load(std::memory_order_relaxed);
        if (published) {
            made->parent_id = parent_id;
            made->index = index;
            dropped[PREPARED_LISTINGS] = std::move(state.prepared[slot]);
            state.prepared[slot] = std::move(made);
        } else if (!made && state.parent == parent) {
            state.parent = nullptr; // unreadable: leave the rest to the walk
        }
        state.preparing.store(false, std::memory_order_release);
        state.released.notify_all();
    }
    return nullptr;
}

// Starts the reader thread, with every signal blocked (they are the main
// thread's); without it the searches read every entry themselves.
void start_reader(reader_state& state)
{
    state.started = true;
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    pthread_attr_setstacksize(&attributes, READER_STACK_SIZE);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pthread_t thread;
    pthread_create(&thread, &attributes, reader_main, &state);
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    pthread_attr_destroy(&attributes);
}

void lock_reader_for_fork(void)
{
    reader->lock.lock();
}

void unlock_reader_after_fork(void)
{
    reader->lock.unlock();
}

// The child has no reader thread: it starts one of its own when needed.
// Entries left in ENTRY_READING are read by the searches after their wait;
// a prepared listing left behind is not used.
void fresh_reader_in_child(void)
{
    reader = new reader_state;
}

// Posts work to the reader, starting it on first use; the lock is held.
// Called at exit, before the listings are freed: takes all work back from
// the reader for good.
void stop_reader(void)
{
    reader_state& state = *reader;
    std::unique_lock<std::mutex> held(state.lock);
    state.stopped = true;
    state.next = nullptr;
    state.parent = nullptr;
    state.let_go.store(true, std::memory_order_relaxed);
    state.released.wait(held, [&state] { return !state.busy && !state.preparing.load(std::memory_order_relaxed); });
}

void post_to_reader(reader_state& state)
{
    if (state.stopped)
        return;
    if (!state.started) {
        // Once per process: a forked child has the handlers already.
        static bool hooks_set;
        if (!hooks_set) {
            hooks_set = true;
            pthread_atfork(lock_reader_for_fork, unlock_reader_after_fork, fresh_reader_in_child);
            atexit(stop_reader);
        }
        start_reader(state);
    }
    state.posted.store(true, std::memory_order_release);
    if (state.sleeping)
        state.wake.notify_one();
}

// Gives a new listing to the reader, which leaves any older one for it.
void read_ahead(listing* kept)
{
    reader_state& state = *reader;
    std::lock_guard<std::mutex> held(state.lock);
    state.next = kept;
    // A directory being read ahead is finished first: it takes a moment.
    if (state.busy && state.busy != kept->read_ahead.get() && !state.preparing.load(std::memory_order_relaxed))
        state.let_go.store(true, std::memory_order_relaxed);
    post_to_reader(state);
}

// The walk goes into the subdirectory at this index of a kept listing: the
// reader may read the next one ahead.
void going_into(listing* parent, size_t index)
{
    reader_state& state = *reader;
    std::lock_guard<std::mutex> held(state.lock);
    state.parent = parent;
    state.parent_index = index;
    post_to_reader(state);
}

// Takes a listing back from the reader before it is dropped.
void stop_reading(listing* kept)
{
    reader_state& state = *reader;
    std::unique_lock<std::mutex> held(state.lock);
    if (state.next == kept)
        state.next = nullptr;
    if (state.parent == kept)
        state.parent = nullptr;
    const read_ahead_entry* entries = kept->read_ahead.get();
    if (state.busy == entries) {
        state.let_go.store(true, std::memory_order_relaxed);
        state.released.wait(held, [&state, entries] { return state.busy != entries; });
    }
    if (state.leftover_count < LEFTOVERS) {
        leftover& left = state.leftovers[state.leftover_count++];
        left.entries.swap(kept->entries);
        left.names.swap(kept->names);
        left.read_ahead.swap(kept->read_ahead);
    }
}

// Leaves a prepared listing taken over (its parts kept) to the reader.
void leave_to_reader(std::unique_ptr<prepared_listing> made)
{
    reader_state& state = *reader;
    std::lock_guard<std::mutex> held(state.lock);
    if (state.leftover_count < LEFTOVERS)
        state.leftovers[state.leftover_count++].prepared = std::move(made);
}

// Closes the prepared listings, also one being read (the descriptors may
// be needed).
void drop_prepared_listings(void)
{
    reader_state& state = *reader;
    std::unique_ptr<prepared_listing> dropped[PREPARED_LISTINGS];
    std::unique_lock<std::mutex> held(state.lock);
    state.parent = nullptr;
    state.let_go.store(true, std::memory_order_relaxed);
    state.released.wait(held, [&state] {
        if (state.preparing.load(std::memory_order_relaxed))
            return false;
        for (const auto& made : state.prepared)
            if (made && state.busy == made->read_ahead.get())
                return false;
        return true;
    });
    for (size_t at = 0; at < PREPARED_LISTINGS; at++)
        dropped[at] = std::move(state.prepared[at]);
}

bool take_read_ahead(read_ahead_entry& entry, entry_facts* facts)
{
    uint8_t seen = ENTRY_UNREAD;
    if (entry.state.compare_exchange_strong(seen, ENTRY_TAKEN, std::memory_order_acquire))
        return false;
    if (seen == ENTRY_READING) {
        int64_t until = microseconds_now() + TAKER_SPIN_MICROSECONDS;
        for (unsigned round = 1; (seen = entry.state.load(std::memory_order_acquire)) == ENTRY_READING; round++) {
            if (round % 64 == 0 && microseconds_now() > until)
                return false; // the reader is held up: not worth waiting for
            pause_briefly();
        }
    }
    if (seen != ENTRY_READ)
        return false;
    entry.state.store(ENTRY_TAKEN, std::memory_order_relaxed);
    if (entry.change != entry_changes.load(std::memory_order_relaxed) ||
        milliseconds_now() - entry.read_at >= FRESH_MILLISECONDS)
        return false;
    *facts = entry.facts;
    return true;
}

// --- kept listings ---------------------------------------------------------

void drop_listing(listing* kept)
{
    if (!kept->id)
        return;
    kept_entries -= kept->entries.size();
    stop_reading(kept); // which may take its memory to free
    close(kept->fd);
    kept->id = 0;
    kept->fd = -1;
    kept->dos_directory.clear();
    kept->host_directory.clear();
    kept->entries.clear();
    kept->entries.shrink_to_fit();
    kept->names.clear();
    kept->names.shrink_to_fit();
    kept->read_ahead.reset();
}

bool unchanged(const listing& kept, const struct stat& status)
{
    return kept.status.st_dev == status.st_dev && kept.status.st_ino == status.st_ino &&
           kept.status.st_mtim.tv_sec == status.st_mtim.tv_sec &&
           kept.status.st_mtim.tv_nsec == status.st_mtim.tv_nsec && kept.change_count == change_count;
}

// A kept listing of the directory that is still as it was read.
listing* current_listing(const struct stat& status)
{
    for (listing& kept : listings) {
        if (kept.id && unchanged(kept, status)) {
            kept.last_use = ++use_clock;
            return &kept;
        }
    }
    return nullptr;
}

// A kept listing read for the same directory text, still as it was read:
// the directory is known without looking its path up again.
listing* listing_for_text(const std::string& dos_directory, uint8_t drive, struct stat* status)
{
    for (listing& kept : listings) {
        if (!kept.id || !kept.by_text || kept.drive != drive || kept.dos_directory != dos_directory)
            continue;
        // A directory read a moment ago is taken as it was then; the layer's
        // own changes always count.
        int64_t now = milliseconds_now();
        if (kept.change_count == change_count && now - kept.known_at < FRESH_MILLISECONDS) {
            *status = kept.status;
        } else {
            if (fstat(kept.fd, status) != 0 || !unchanged(kept, *status)) {
                kept.by_text = false; // out of date: found by text no more
                continue;
            }
            kept.known_at = now;
        }
        kept.last_use = ++use_clock;
        return &kept;
    }
    return nullptr;
}

// The directory part of a search path: up to its last separator, or its
// drive letter and ':'.
size_t directory_part_length(const char* pattern)
{
    size_t length = 0;
    if (pattern[0] && pattern[1] == ':')
        length = 2;
    for (size_t at = 0; pattern[at]; at++)
        if (pattern[at] == '\\' || pattern[at] == '/')
            length = at + 1;
    return length;
}

listing* least_used_listing(void)
{
    listing* oldest = &listings[0];
    for (listing& kept : listings) {
        if (!kept.id)
            return &kept;
        if (kept.last_use < oldest->last_use)
            oldest = &kept;
    }
    return oldest;
}

// The least used listing that holds entries; there is one while any are kept.
listing* least_used_kept_listing(void)
{
    listing* oldest = nullptr;
    for (listing& kept : listings)
        if (kept.id && (!oldest || kept.last_use < oldest->last_use))
            oldest = &kept;
    return oldest;
}

// Reads a whole directory from an open descriptor: false when it cannot be
// read (errno set) or is too large to keep (errno 0).
bool read_entries(int fd, char* buffer, std::vector<listed_entry>* entries, std::vector<char>* names)
{
    for (;;) {
        ssize_t got = getdents64(fd, buffer, LISTING_BUFFER_SIZE);
        if (got == 0)
            return true;
        if (got < 0 || entries->size() > KEPT_ENTRIES) {
            errno = got < 0 ? errno : 0;
            return false;
        }
        for (ssize_t at = 0; at < got;) {
            const struct dirent64* entry = (const struct dirent64*)(buffer + at);
            entries->push_back(listed_entry{names->size(), (long)entry->d_off, entry->d_type});
            names->insert(names->end(), entry->d_name, entry->d_name + strlen(entry->d_name) + 1);
            at += entry->d_reclen;
        }
    }
}

// Keeps a directory's entries (with its descriptor, handed over) in the
// least used listing slot.
listing* keep_listing(int fd, const struct stat& status, int64_t read_at, uint64_t changes,
                      std::vector<listed_entry>* entries, std::vector<char>* names,
                      std::unique_ptr<read_ahead_entry[]>* ahead)
{
    listing* kept = least_used_listing();
    if (kept->id)
        drop_listing(kept);
    while (kept_entries + entries->size() > KEPT_ENTRIES)
        drop_listing(least_used_kept_listing());
    kept->id = new_id(&next_listing_id);
    kept->fd = fd;
    kept->status = status;
    kept->known_at = read_at;
    kept->change_count = changes;
    kept->last_use = ++use_clock;
    kept->entries.swap(*entries);
    kept->names.swap(*names);
    kept->read_ahead.swap(*ahead);
    kept_entries += kept->entries.size();
    return kept;
}

// Reads the whole directory (an open descriptor, handed over) into a kept
// listing; nullptr when it cannot be read (errno set) or is too large to
// keep (errno 0).
listing* read_listing(int fd, const struct stat& status)
{
    static char buffer[LISTING_BUFFER_SIZE] __attribute__((aligned(8)));
    std::vector<listed_entry> entries;
    std::vector<char> names;
    if (!read_entries(fd, buffer, &entries, &names)) {
        int error = errno;
        close(fd);
        errno = error;
        return nullptr;
    }
    std::unique_ptr<read_ahead_entry[]> ahead(new read_ahead_entry[entries.size()]());
    listing* kept = keep_listing(fd, status, milliseconds_now(), change_count, &entries, &names, &ahead);
    read_ahead(kept);
    return kept;
}

// Keeps a prepared listing taken out of its slot; its entries are read
// ahead further unless the reader is at them already.
listing* keep_prepared(std::unique_ptr<prepared_listing> made, bool being_read)
{
    listing* kept = keep_listing(made->fd, made->status, made->read_at, made->change_count, &made->entries,
                                 &made->names, &made->read_ahead);
    made->fd = -1; // kept now
    leave_to_reader(std::move(made));
    if (!being_read)
        read_ahead(kept);
    return kept;
}

// Takes over the listing the reader prepared, when it is of this directory
// and the directory is still as it was read (as a kept listing is taken).
// fd is the search's own descriptor of the directory (or -1): the listing
// keeps it, and the reader its own while it reads the entries, since two
// threads working through one open file contend for it.
listing* adopt_prepared_listing(const struct stat& status, int fd)
{
    reader_state& state = *reader;
    // The reader may be reading this very directory: worth a moment's wait.
    int64_t until = microseconds_now() + TAKER_SPIN_MICROSECONDS;
    for (unsigned round = 1; state.preparing.load(std::memory_order_acquire); round++) {
        ino_t inode = state.preparing_inode.load(std::memory_order_relaxed);
        if ((inode && inode != status.st_ino) || (round % 64 == 0 && microseconds_now() > until))
            break;
        pause_briefly();
    }
    std::unique_ptr<prepared_listing> made;
    bool being_read = false;
    {
        std::lock_guard<std::mutex> held(state.lock);
        for (auto& slot : state.prepared) {
            prepared_listing* ready = slot.get();
            if (ready && ready->status.st_dev == status.st_dev && ready->status.st_ino == status.st_ino &&
                ready->status.st_mtim.tv_sec == status.st_mtim.tv_sec &&
                ready->status.st_mtim.tv_nsec == status.st_mtim.tv_nsec && ready->change_count == change_count) {
                made = std::move(slot);
                being_read = state.busy == made->read_ahead.get();
                if (fd >= 0 && being_read) {
                    state.close_after_busy = made->fd;
                    made->fd = fd;
                }
                break;
            }
        }
        if (!made)
            return nullptr;
    }
    if (fd >= 0 && made->fd != fd) {
        close(made->fd);
        made->fd = fd;
    }
    return keep_prepared(std::move(made), being_read);
}

// Takes over the listing the reader prepared of a parent's entry by this
// exact name, when it was read less than FRESH_MILLISECONDS ago and the
// layer has created no file since (as a kept listing is used by its text).
listing* adopt_prepared_by_name(const listing& parent, const char* name)
{
    reader_state& state = *reader;
    std::unique_ptr<prepared_listing> made;
    bool being_read = false;
    {
        std::lock_guard<std::mutex> held(state.lock);
        for (auto& slot : state.prepared) {
            prepared_listing* ready = slot.get();
            if (ready && ready->parent_id == parent.id && ready->change_count == change_count &&
                milliseconds_now() - ready->read_at < FRESH_MILLISECONDS &&
                strcmp(parent.names.data() + parent.entries[ready->index].name, name) == 0) {
                made = std::move(slot);
                being_read = state.busy == made->read_ahead.get();
                break;
            }
        }
        if (!made)
            return nullptr;
    }
    return keep_prepared(std::move(made), being_read);
}

// --- directories opened again ------------------------------------------------

void close_open_directory(open_directory* slot)
{
    if (slot->directory)
        closedir(slot->directory);
    *slot = open_directory{0, nullptr, 0};
}

// The search's directory, open and at its position.
DIR* reopened_directory(uint32_t id, search& state)
{
    open_directory* oldest = &open_directories[0];
    for (open_directory& slot : open_directories) {
        if (slot.directory && slot.search_id == id) {
            slot.last_use = ++use_clock;
            return slot.directory;
        }
        if (slot.last_use < oldest->last_use)
            oldest = &slot;
    }
    close_open_directory(oldest);
    DIR* directory = opendir(state.directory.c_str());
    if (!directory && (errno == EMFILE || errno == ENFILE) && release_search_descriptors())
        directory = opendir(state.directory.c_str());
    if (!directory)
        return nullptr;
    struct stat status;
    if (fstat(dirfd(directory), &status) != 0 || status.st_dev != state.directory_status.st_dev ||
        status.st_ino != state.directory_status.st_ino) {
        closedir(directory);
        errno = ENOENT;
        return nullptr;
    }
    if (state.position)
        seekdir(directory, state.position);
    *oldest = open_directory{id, directory, ++use_clock};
    return directory;
}

// --- searches --------------------------------------------------------------

void end_search(uint32_t id)
{
    for (open_directory& slot : open_directories)
        if (slot.search_id == id)
            close_open_directory(&slot);
    searches.erase(id);
}

uint32_t id_of(const find_record* record)
{
    if (memcmp(record->reserved, SEARCH_MAGIC, ID_OFFSET) != 0)
        return 0;
    uint32_t id;
    memcpy(&id, record->reserved + ID_OFFSET, sizeof id);
    return id;
}

void fill_record(find_record* record, const char* name, uint8_t attribute, const struct timespec& modified,
                 uint64_t size)
{
    record->attribute = attribute;
    file_stamp stamp = stamp_from_time(modified);
    record->date = stamp.date;
    record->time = stamp.time;
    record->size = size > LARGEST_SIZE ? LARGEST_SIZE : (uint32_t)size;
    size_t length = strnlen(name, FIND_NAME_SIZE - 1);
    memcpy(record->name, name, length);
    record->name[length] = 0;
}

uint64_t size_of(const struct stat& status)
{
    return S_ISREG(status.st_mode) ? (uint64_t)status.st_size : 0;
}

// Offers one directory entry to the search: true when it matches and the
// record now describes it. ahead is the entry's metadata read ahead, if the
// entry is a kept listing's.
bool take_entry(search& state, int directory_fd, const char* name, read_ahead_entry* ahead, find_record* record)
{
    bool dot_entry = name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0));
    if (dot_entry && state.at_drive_root)
        return false;
    if (!parts_match(state.pattern_parts, name))
        return false;
    // "." and ".." are the directory itself, as when DOS made them.
    if (dot_entry) {
        if (!(state.mask & ATTRIBUTE_DIRECTORY))
            return false;
        fill_record(record, name, ATTRIBUTE_DIRECTORY, state.directory_status.st_mtim,
                    size_of(state.directory_status));
        return true;
    }
    entry_facts facts;
    if (!ahead || !take_read_ahead(*ahead, &facts))
        read_entry_facts(directory_fd, name, state.no_xattrs, &facts);
    if (facts.gone)
        return false; // gone since the listing was read
    // Once an entry showed no xattrs, the search looks for them no more.
    uint8_t attribute = facts.attribute;
    if (state.no_xattrs)
        attribute = attributes_without_xattr(attribute);
    else if (facts.xattrs_unsupported)
        state.no_xattrs = true;
    if (attribute & MASKED_ATTRIBUTES & ~state.mask)
        return false;
    fill_record(record, name, attribute, facts.modified, facts.size);
    return true;
}

// The next entry of the search that the record carries.
int16_t step_search(find_record* record)
{
    uint32_t id = id_of(record);
    auto found = searches.find(id);
    if (found == searches.end())
        return layer_fail(DOS_NO_MORE_FILES);
    search& state = found->second;

    listing* kept = state.kept;
    if (kept && kept->id == state.listing_id) {
        kept->last_use = ++use_clock;
        while (state.next_entry < kept->entries.size()) {
            size_t index = state.next_entry++;
            const listed_entry& entry = kept->entries[index];
            const char* name = kept->names.data() + entry.name;
            if (take_entry(state, kept->fd, name, &kept->read_ahead[index], record)) {
                state.position = entry.position;
                if ((record->attribute & ATTRIBUTE_DIRECTORY) && !is_dot_name(name))
                    going_into(kept, index);
                return 0;
            }
        }
        end_search(id);
        return layer_fail(DOS_NO_MORE_FILES);
    }

    state.kept = nullptr;
    DIR* directory = reopened_directory(id, state);
    if (!directory) {
        int16_t error = dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        end_search(id);
        return layer_fail(error);
    }
    while (struct dirent* entry = readdir(directory)) {
        if (take_entry(state, dirfd(directory), entry->d_name, nullptr, record)) {
            state.position = entry->d_off;
            return 0;
        }
    }
    end_search(id);
    return layer_fail(DOS_NO_MORE_FILES);
}

// Opens a subdirectory, by its exact name, of a directory whose listing is
// kept: one name to look up instead of the whole path. -1 if there is none.
int open_below_kept_listing(const std::string& dos_directory, uint8_t drive, host_path* resolved, listing** adopted)
{
    size_t end = dos_directory.size();
    if (end == 0 || (dos_directory[end - 1] != '\\' && dos_directory[end - 1] != '/'))
        return -1;
    size_t start = directory_part_length(dos_directory.substr(0, end - 1).c_str());
    std::string name = dos_directory.substr(start, end - 1 - start);
    if (name.empty() || name == "." || name == "..")
        return -1;
    std::string parent_text = dos_directory.substr(0, start);
    for (listing& parent : listings) {
        if (!parent.id || !parent.by_text || parent.drive != drive || parent.dos_directory != parent_text)
            continue;
        resolved->path = parent.host_directory;
        if (resolved->path[resolved->path.size() - 1] != '/')
            resolved->path += '/';
        resolved->path += name;
        resolved->is_drive_root = false;
        // Read ahead a moment ago: used without another look.
        if ((*adopted = adopt_prepared_by_name(parent, name.c_str()))) {
            resolved->status = (*adopted)->status;
            return -1;
        }
        int fd = openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (fstat(fd, &resolved->status) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    return -1;
}

// Finds the directory of a search path and, where it can be kept, its
// listing: 0 or a DOS error code.
int16_t search_directory(const char* pattern, host_path* resolved, listing** kept_listing)
{
    size_t directory_length = directory_part_length(pattern);
    std::string dos_directory(pattern, directory_length);
    uint8_t drive = dos_get_current_drive();
    listing* kept = listing_for_text(dos_directory, drive, &resolved->status);
    if (kept) {
        resolved->path = kept->host_directory;
        resolved->leaf = pattern + directory_length;
        resolved->is_drive_root = kept->at_drive_root;
        *kept_listing = kept;
        return 0;
    }
    int fd = open_below_kept_listing(dos_directory, drive, resolved, &kept);
    if (fd >= 0 || kept) {
        resolved->leaf = pattern + directory_length;
    } else {
        int16_t error = resolve_dos_path(pattern, true, resolved);
        if (error)
            return error;
    }
    if (!kept)
        kept = current_listing(resolved->status);
    if (!kept && (kept = adopt_prepared_listing(resolved->status, fd)))
        fd = -1; // the listing's now
    if (kept) {
        if (fd >= 0)
            close(fd);
    } else {
        if (fd < 0)
            fd = open(resolved->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Out of descriptors: let go of the kept listings and try again.
        if (fd < 0 && (errno == EMFILE || errno == ENFILE) && release_search_descriptors())
            fd = open(resolved->path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
        kept = read_listing(fd, resolved->status);
        if (!kept && errno)
            return dos_error_from_errno(errno, DOS_PATH_NOT_FOUND);
    }
    if (kept) {
        kept->by_text = true;
        kept->dos_directory = dos_directory;
        kept->drive = drive;
        kept->host_directory = resolved->path;
        kept->at_drive_root = resolved->is_drive_root;
    }
    *kept_listing = kept;
    return 0;
}

} // namespace

bool dos_name_matches(const char* pattern, const char* name)
{
    return parts_match(split_name(pattern), name);
}

bool release_search_descriptors(void)
{
    bool released = false;
    for (open_directory& slot : open_directories) {
        released = released || slot.directory;
        close_open_directory(&slot);
    }
    for (listing& kept : listings) {
        released = released || kept.id;
        drop_listing(&kept);
    }
    drop_prepared_listings();
    return released;
}

void note_directory_change(void)
{
    change_count++;
}

void note_entry_change(void)
{
    entry_changes.store(entry_changes.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

void reset_searches(void)
{
    for (open_directory& slot : open_directories)
        close_open_directory(&slot);
    for (listing& kept : listings)
        if (kept.id)
            drop_listing(&kept);
    drop_prepared_listings();
    searches.clear();
    transfer_address = nullptr;
}

int16_t dos_set_transfer_address(find_record* record)
{
    transfer_address = record;
    return 0;
}

int16_t dos_find_first(const char* pattern, uint16_t attribute_mask)
{
    find_record* record = transfer_address;
    if (!record)
        return layer_fail(DOS_ACCESS_DENIED);
    // A record used again for a new search ends the one it carried.
    uint32_t previous = id_of(record);
    if (previous)
        end_search(previous);
    memset(record->reserved, 0, sizeof record->reserved);

    host_path resolved;
    listing* kept = nullptr;
    int16_t error = search_directory(pattern, &resolved, &kept);
    if (error)
        return layer_fail(error);

    if (searches.size() >= MAX_SEARCHES)
        end_search(searches.begin()->first); // the oldest, long abandoned
    uint32_t id = new_id(&next_search_id);
    search& state = searches[id];
    state.directory = resolved.path;
    state.directory_status = resolved.status;
    state.pattern = resolved.leaf;
    state.pattern_parts = split_name(state.pattern.c_str());
    state.mask = attribute_mask;
    state.at_drive_root = resolved.is_drive_root;
    state.kept = kept;
    state.listing_id = kept ? kept->id : 0;
    state.next_entry = 0;
    state.position = 0;
    state.no_xattrs = false;
    memcpy(record->reserved, SEARCH_MAGIC, ID_OFFSET);
    memcpy(record->reserved + ID_OFFSET, &id, sizeof id);
    return step_search(record);
}

int16_t dos_find_next(void)
{
    if (!transfer_address)
        return layer_fail(DOS_NO_MORE_FILES);
    return step_search(transfer_address);
}

int16_t query_file_status(const char* path, file_status* status)
{
    transfer_address = &status_record;
    memset(&status_record, 0, sizeof status_record);
    if (strchr(path, '?') || strchr(path, '*'))
        return -1;
    // A bare drive name has no entry of its own: "D:." names its directory.
    size_t length = strlen(path);
    if (length == 0 || (length == 2 && path[1] == ':'))
        return -1;
    host_path resolved;
    if (resolve_dos_path(path, false, &resolved) != 0 || !resolved.exists)
        return -1;
    struct stat followed;
    if (stat(resolved.path.c_str(), &followed) != 0)
        followed = resolved.status;
    bool no_xattrs = false;
    uint8_t attribute = attributes_of_entry(AT_FDCWD, resolved.path.c_str(), resolved.status, followed, &no_xattrs);
    fill_record(&status_record, "", attribute, followed.st_mtim, size_of(followed));
    status->size = status_record.size;
    status->is_directory = S_ISDIR(followed.st_mode) ? 1 : 0;
    return 0;
}
