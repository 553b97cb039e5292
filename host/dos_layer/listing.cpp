// Directory listings, read from a descriptor, and the kinds of file systems
// a drive meets: kernel pseudo file systems, which are not entered, and
// local ones whose every change raises an inotify event.
#include <dirent.h>
#include <fcntl.h>
#include <string.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>

#include "dos_layer.h"

namespace {

enum { LISTING_BUFFER_SIZE = 32768 };

// Kernel pseudo file systems, by statfs magic number.
const unsigned long PSEUDO_FILE_SYSTEMS[] = {
    0x9fa0,     // proc
    0x62656572, // sysfs
    0x1cd1,     // devpts
    0x27e0eb,   // cgroup
    0x63677270, // cgroup2
    0x64626720, // debugfs
    0x74726163, // tracefs
    0x73636673, // securityfs
    0x62656570, // configfs
    0xcafe4a11, // bpf
    0x6165676c, // pstore
    0xde5e81e4, // efivarfs
    0x19800202, // mqueue
    0x65735543, // fusectl
    0x42494e4d, // binfmt_misc
    0x0187,     // autofs
    0x958458f6, // hugetlbfs
    0x6e736673, // nsfs
    0xf97cff8c, // selinuxfs
};
// Local file systems on which every change of a directory raises an
// inotify event on it.
const unsigned long WATCHABLE_FILE_SYSTEMS[] = {
    0xef53,     // ext2, ext3, ext4
    0x01021994, // tmpfs
    0x58465342, // xfs
    0x9123683e, // btrfs
    0xf2f52010, // f2fs
    0x858458f6, // ramfs
    0x4d44,     // vfat
    0x2011bab0, // exfat
};

template <size_t N> bool listed(const unsigned long (&table)[N], unsigned long magic)
{
    for (unsigned long entry : table)
        if (entry == magic)
            return true;
    return false;
}

// The type of an entry the directory listing did not name.
uint8_t type_of(int directory, const char* name)
{
    struct stat status;
    if (fstatat(directory, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return DT_UNKNOWN;
    if (S_ISREG(status.st_mode))
        return DT_REG;
    if (S_ISDIR(status.st_mode))
        return DT_DIR;
    if (S_ISLNK(status.st_mode))
        return DT_LNK;
    return DT_UNKNOWN;
}

bool may_show(uint8_t type) { return type == DT_REG || type == DT_DIR || type == DT_LNK; }

// The shown entries, sorted ignoring case; of names equal but for case
// only the first in byte order is shown.
std::vector<uint32_t> sorted_shown(const directory_listing& listing, bool mark,
                                   directory_listing* marked)
{
    std::vector<uint32_t> order(listing.entries.size());
    for (uint32_t index = 0; index < order.size(); index++)
        order[index] = index;
    std::sort(order.begin(), order.end(), [&listing](uint32_t a, uint32_t b) {
        const char* first = listing.name_of(a);
        const char* second = listing.name_of(b);
        int folded = compare_ignoring_case(first, second);
        return folded != 0 ? folded < 0 : strcmp(first, second) < 0;
    });
    size_t kept = 0;
    for (size_t index = 0; index < order.size(); index++) {
        if (kept && compare_ignoring_case(listing.name_of(order[kept - 1]),
                                          listing.name_of(order[index])) == 0)
            continue;
        order[kept++] = order[index];
        if (mark)
            marked->entries[order[index]].shown = true;
    }
    order.resize(kept);
    return order;
}

void choose_shown_names(directory_listing* listing) { sorted_shown(*listing, true, listing); }

// Whether two names fold to the same hash ignoring case: only then is
// there a choice of names to make (a false alarm only costs a sort).
bool has_names_equal_but_for_case(const directory_listing& listing)
{
    enum { SLOTS_ON_STACK = 512 };
    size_t slots = 16;
    while (slots < 2 * listing.entries.size())
        slots *= 2;
    uint64_t on_stack[SLOTS_ON_STACK];
    std::vector<uint64_t> on_heap;
    uint64_t* seen = on_stack;
    if (slots > SLOTS_ON_STACK) {
        on_heap.resize(slots);
        seen = on_heap.data();
    }
    memset(seen, 0, slots * sizeof *seen);
    for (uint32_t index = 0; index < listing.entries.size(); index++) {
        uint64_t hash = 1469598103934665603ull; // FNV-1a
        for (const char* c = listing.name_of(index); *c; c++)
            hash = (hash ^ (uint8_t)(*c >= 'a' && *c <= 'z' ? *c - 32 : *c)) * 1099511628211ull;
        hash |= 1; // 0 marks an empty slot
        for (size_t slot = hash & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
            if (seen[slot] == hash)
                return true;
            if (seen[slot] == 0) {
                seen[slot] = hash;
                break;
            }
        }
    }
    return false;
}

} // namespace

bool is_pseudo_file_system(int fd)
{
    struct statfs about;
    return fstatfs(fd, &about) == 0 && listed(PSEUDO_FILE_SYSTEMS, (unsigned long)about.f_type);
}

bool raises_change_events(int fd)
{
    struct statfs about;
    return fstatfs(fd, &about) == 0 && listed(WATCHABLE_FILE_SYSTEMS, (unsigned long)about.f_type);
}

// Of names equal but for case the first in byte order is shown; names DOS
// cannot express and entries other than files, directories and links are
// not listed at all.
std::shared_ptr<const directory_listing> read_listing(int fd, bool* from_start)
{
    auto made = std::make_shared<directory_listing>();
    if (!*from_start && lseek(fd, 0, SEEK_SET) != 0)
        return nullptr;
    *from_start = false;
    alignas(8) char buffer[LISTING_BUFFER_SIZE];
    for (;;) {
        long length = getdents64(fd, buffer, sizeof buffer);
        if (length < 0)
            return nullptr;
        if (length == 0)
            break;
        // Room for the names of this buffer at once: an entry takes at
        // least 24 bytes of it.
        made->entries.reserve(made->entries.size() + (size_t)length / 24);
        made->names.reserve(made->names.size() + (size_t)length);
        for (long at = 0; at < length;) {
            const struct dirent64* entry = (const struct dirent64*)(buffer + at);
            at += entry->d_reclen;
            const char* name = entry->d_name;
            size_t name_length = visible_name_length(name);
            if (name_length == 0 || (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2]))))
                continue;
            uint8_t type = entry->d_type == DT_UNKNOWN ? type_of(fd, name) : entry->d_type;
            if (!may_show(type))
                continue;
            made->entries.push_back(listed_entry{(uint32_t)made->names.size(), type, false});
            made->names.insert(made->names.end(), name, name + name_length + 1);
        }
    }
    if (has_names_equal_but_for_case(*made))
        choose_shown_names(made.get());
    else
        for (listed_entry& entry : made->entries)
            entry.shown = true;
    return made;
}

const char* directory_listing::name_of(uint32_t index) const
{
    return names.data() + entries[index].name;
}

const std::vector<uint32_t>& directory_listing::shown_by_name(void) const
{
    if (!by_name_sorted) {
        by_name = sorted_shown(*this, false, nullptr);
        by_name_sorted = true;
    }
    return by_name;
}
