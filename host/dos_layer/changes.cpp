// The change queues: an inotify queue that holds a watch for each directory
// whose listing or time the layer keeps, and the mount table; both read
// without waiting. The kernel queues an event before the call that made the
// change returns, so what a read finds empty was unchanged when the read
// began. Also the mount table's own lines, for the mount points beneath a
// drive's root.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dos_layer.h"

namespace {

enum {
    MOST_WATCHES = 32768, // before the queue is renewed (closing it takes a while)
    FEWEST_WATCHES = 1024,
};
// A time set alone raises IN_MODIFY, with both times or other attributes
// IN_ATTRIB: either may change a directory's own time.
const uint32_t WATCHED_CHANGES = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY | IN_ONLYDIR;

int notify_fd = -1;
int mounts_fd = -1;
int watches_added;
int watch_budget;             // watches before renewal; 0 until chosen
uint64_t mount_table_changes; // counts the changes of mounts seen

// A quarter of the user's inotify watches at most, so that other programs
// keep theirs.
void choose_watch_budget(void)
{
    char text[32] = "";
    int fd = open("/proc/sys/fs/inotify/max_user_watches", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ssize_t length = read(fd, text, sizeof text - 1);
        text[length > 0 ? length : 0] = 0;
        close(fd);
    }
    long quarter = atol(text) / 4;
    watch_budget = (int)std::max((long)FEWEST_WATCHES, std::min((long)MOST_WATCHES, quarter));
}

void read_events(queued_changes* changes)
{
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
        ssize_t length = read(notify_fd, buffer, sizeof buffer);
        if (length <= 0)
            return;
        for (char* at = buffer; at < buffer + length;) {
            const struct inotify_event* event = (const struct inotify_event*)at;
            at += sizeof *event + event->len;
            if (event->mask & IN_Q_OVERFLOW)
                changes->everything = true;
            // Attribute and content changes of the entries inside change no
            // listing (their facts are read when a search reaches them).
            else if (!((event->mask & (IN_ATTRIB | IN_MODIFY)) && event->len > 0))
                changes->watches.push_back(event->wd);
        }
    }
}

} // namespace

void open_change_queues(void)
{
    if (watch_budget == 0)
        choose_watch_budget();
    if (notify_fd >= 0)
        close(notify_fd);
    if (mounts_fd >= 0)
        close(mounts_fd);
    notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    mounts_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    watches_added = 0;
}

int add_watch(int fd)
{
    if (notify_fd < 0 || watches_added >= watch_budget)
        return -1;
    char path[32] = "/proc/self/fd/";
    char digits[12];
    size_t count = 0;
    for (unsigned number = (unsigned)fd; count == 0 || number; number /= 10)
        digits[count++] = (char)('0' + number % 10);
    size_t length = strlen(path);
    while (count)
        path[length++] = digits[--count];
    path[length] = 0;
    int watch = inotify_add_watch(notify_fd, path, WATCHED_CHANGES);
    if (watch >= 0)
        watches_added++;
    return watch;
}

bool watch_budget_spent(void) { return watches_added >= watch_budget; }

void read_change_queues(queued_changes* changes)
{
    changes->everything = false;
    changes->watches.clear();
    struct pollfd watched[2] = {{notify_fd, POLLIN, 0}, {mounts_fd, POLLPRI, 0}};
    if (poll(watched, 2, 0) <= 0)
        return;
    if (watched[1].revents & (POLLPRI | POLLERR)) {
        mount_table_changes++;
        changes->everything = true;
    }
    if (watched[0].revents & POLLIN)
        read_events(changes);
}

uint64_t mount_changes(void) { return mount_table_changes; }

bool mount_points_beneath(const std::vector<std::string>& roots, std::vector<std::string>* found)
{
    found->clear();
    int fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::string table;
    char buffer[4096];
    ssize_t length;
    while ((length = read(fd, buffer, sizeof buffer)) > 0)
        table.append(buffer, (size_t)length);
    close(fd);
    if (length < 0)
        return false;
    // Each line: id, parent id, device, root, mount point, ...; spaces and
    // the like in paths are written as \ooo.
    for (size_t start = 0; start < table.size();) {
        size_t end = table.find('\n', start);
        if (end == std::string::npos)
            end = table.size();
        size_t field = start;
        for (int skipped = 0; skipped < 4 && field < end; skipped++)
            field = std::min(table.find(' ', field), end) + 1;
        std::string point;
        for (size_t at = field; at < end && table[at] != ' '; at++) {
            if (table[at] == '\\' && at + 3 < end) {
                point += (char)((table[at + 1] - '0') * 64 + (table[at + 2] - '0') * 8 +
                                (table[at + 3] - '0'));
                at += 3;
            } else {
                point += table[at];
            }
        }
        for (const std::string& root : roots)
            if (point != root && host_path_within(root, point))
                found->push_back(point);
        start = end + 1;
    }
    return true;
}
