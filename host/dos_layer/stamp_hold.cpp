// Signals held off while a file is away from its own time. A stamp stored
// on a file that was opened (not created) changes a time that belongs to
// the user, and the program means to set it back: the copier's same-file
// probe puts a marker stamp on a file and then its old stamp again. A kill
// in between would leave the marker on a file nobody agreed to change, so
// the signals that end or stop the process (Ctrl-C, kill, a closed
// terminal, Ctrl-Z) are blocked from the moment such a stamp is stored
// until the file has its own time again, or its last handle is closed.
// Blocked signals stay pending and take effect once the hold ends.
#include <pthread.h>
#include <signal.h>

#include <map>

#include "dos_layer.h"

namespace {

const int HELD_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP};

// A file opened through Open: the time it had then, and whether a stored
// stamp keeps it away from that time now.
struct opened_file {
    struct timespec own_time;
    bool away;
};

std::map<int, file_identity> opened_descriptors;
std::map<file_identity, opened_file> opened_files;
int files_away;
sigset_t mask_before_hold;

void block_held_signals(void)
{
    sigset_t held;
    sigemptyset(&held);
    for (int number : HELD_SIGNALS)
        sigaddset(&held, number);
    pthread_sigmask(SIG_BLOCK, &held, &mask_before_hold);
}

// Marks the file away or back, holding the signals while any file is away.
void set_away(opened_file* file, bool away)
{
    if (file->away == away)
        return;
    file->away = away;
    if (away && files_away++ == 0)
        block_held_signals();
    if (!away && --files_away == 0)
        pthread_sigmask(SIG_SETMASK, &mask_before_hold, nullptr);
}

// The opened file a descriptor is on, when it is still the same file.
opened_file* opened_file_of(int fd, const struct stat& status)
{
    auto descriptor = opened_descriptors.find(fd);
    if (descriptor == opened_descriptors.end() || descriptor->second != identity_of(status))
        return nullptr;
    auto file = opened_files.find(descriptor->second);
    return file == opened_files.end() ? nullptr : &file->second;
}

} // namespace

void note_opened_file(int fd, const struct stat& status)
{
    file_identity identity = identity_of(status);
    opened_descriptors[fd] = identity;
    // A file already away keeps the time it had before.
    auto file = opened_files.find(identity);
    if (file == opened_files.end())
        opened_files[identity] = opened_file{status.st_mtim, false};
    else if (!file->second.away)
        file->second.own_time = status.st_mtim;
}

void hold_for_stamp(int fd, const struct stat& status, const struct timespec& time)
{
    opened_file* file = opened_file_of(fd, status);
    if (file && !same_time(time, file->own_time))
        set_away(file, true);
}

void stamp_stored(int fd, const struct stat& status, const struct timespec& time)
{
    opened_file* file = opened_file_of(fd, status);
    if (file)
        set_away(file, !same_time(time, file->own_time));
}

void note_closing_file(int fd)
{
    auto descriptor = opened_descriptors.find(fd);
    if (descriptor == opened_descriptors.end())
        return;
    file_identity identity = descriptor->second;
    opened_descriptors.erase(descriptor);
    for (const auto& other : opened_descriptors) {
        if (other.second == identity)
            return;
    }
    auto file = opened_files.find(identity);
    if (file != opened_files.end()) {
        set_away(&file->second, false);
        opened_files.erase(file);
    }
}

void forget_opened_files(void)
{
    for (auto& file : opened_files)
        set_away(&file.second, false);
    opened_descriptors.clear();
    opened_files.clear();
}
