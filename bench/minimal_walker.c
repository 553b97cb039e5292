/* The least a walk must do to fill a DOS find record for every entry of a
 * tree: list each directory once, and for each entry one statx (type,
 * modification time, size) and one read of its user.DOSATTRIB xattr
 * relative to its directory (getxattrat, Linux 6.13; without it, fchdir to
 * the directory once and lgetxattr by name). Single-threaded. The benchmark
 * measures update's walk against it.
 *
 * With --exact it also makes the calls that keeping a listing exact costs a
 * layer that answers two searches per directory, as update makes them: an
 * inotify watch and an fstat for each directory, and a poll of the watch
 * queue and the mount table at each of the two searches.
 *
 * Usage: minimal_walker <directory> [--fallback | --exact] */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/xattr.h>
#include <unistd.h>

#ifndef SYS_getxattrat
#define SYS_getxattrat 464
#endif

struct xattr_arguments {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

static int use_fallback;
static int exact, notify_fd = -1, mounts_fd = -1;
static unsigned long entries;

static void look_at(int directory, const char *name)
{
    struct statx status;
    char value[16];
    syscall(SYS_statx, directory, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_MTIME | STATX_SIZE, &status);
    if (use_fallback) {
        lgetxattr(name, "user.DOSATTRIB", value, sizeof value);
    } else {
        struct xattr_arguments arguments = {(uint64_t)(uintptr_t)value, sizeof value, 0};
        syscall(SYS_getxattrat, directory, name, AT_SYMLINK_NOFOLLOW, "user.DOSATTRIB", &arguments,
                sizeof arguments);
    }
    entries++;
}

static void walk(int directory)
{
    static char buffer[32768];
    char names[65536];
    size_t used = 0;
    long length;
    /* The names first: the buffer is shared by all levels. */
    while ((length = syscall(SYS_getdents64, directory, buffer, sizeof buffer)) > 0) {
        for (long at = 0; at < length;) {
            struct dirent64 *entry = (struct dirent64 *)(buffer + at);
            at += entry->d_reclen;
            const char *name = entry->d_name;
            if (name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])))
                continue;
            size_t size = strlen(name) + 2;
            if (used + size > sizeof names)
                break;
            names[used] = (char)entry->d_type;
            memcpy(names + used + 1, name, size - 1);
            used += size;
        }
    }
    if (use_fallback)
        fchdir(directory);
    for (size_t at = 0; at < used; at += strlen(names + at + 1) + 2)
        look_at(directory, names + at + 1);
    for (size_t at = 0; at < used; at += strlen(names + at + 1) + 2) {
        if (names[at] != DT_DIR)
            continue;
        int below = openat(directory, names + at + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (below < 0)
            continue;
        if (exact) {
            char path[32];
            struct stat status;
            struct pollfd queues[2] = {{notify_fd, POLLIN, 0}, {mounts_fd, POLLPRI, 0}};
            snprintf(path, sizeof path, "/proc/self/fd/%d", below);
            inotify_add_watch(notify_fd, path, IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                                   IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
            fstat(below, &status);
            poll(queues, 2, 0);
            poll(queues, 2, 0);
        }
        walk(below);
        close(below);
        if (use_fallback)
            fchdir(directory);
    }
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: minimal_walker <directory> [--fallback | --exact]\n");
        return 1;
    }
    use_fallback = argc > 2 && strcmp(argv[2], "--fallback") == 0;
    exact = argc > 2 && strcmp(argv[2], "--exact") == 0;
    if (exact) {
        notify_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        mounts_fd = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    }
    int top = open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        perror(argv[1]);
        return 1;
    }
    walk(top);
    close(top);
    printf("%lu entries\n", entries);
    return 0;
}
