// Drives: DOS_DRIVE_* name the roots, and the working directory picks the
// current drive and its current directory.
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>

#include "dos_layer.h"

namespace {

// One slot per drive letter. A slot whose exists is false has no root, and nothing in the layer
// resolves through it.
struct drive {
    bool exists;
    std::string root;    // canonical host directory, no trailing '/' unless "/"
    std::string current; // current directory below the root: "" or "a/b"
};

// Indexed by letter offset from 'A', so 0 is A: and 2 is C:.
drive drives[DRIVE_COUNT];
uint8_t current_drive;
bool started;
bool working_outside;
// The host working directory as read at load. It is handed out only when no drive root holds it.
char working[PATH_MAX];

void load_drives(void)
{
    directories_reset();
    for (int letter = 0; letter < DRIVE_COUNT; letter++) {
        drive& slot = drives[letter];
        slot = drive{false, std::string(), std::string()};
        char variable[sizeof DRIVE_VARIABLE_PREFIX + 1] = DRIVE_VARIABLE_PREFIX;
        // sizeof the prefix counts its terminator, so the letter overwrites that terminator and a
        // new one follows at the next index.
        variable[sizeof DRIVE_VARIABLE_PREFIX - 1] = (char)('A' + letter);
        variable[sizeof DRIVE_VARIABLE_PREFIX] = 0;
        const char* value = getenv(variable);
        // C: falls back to the host root only when its variable is unset. A variable set to an
        // empty string still leaves the drive out.
        if (!value && letter == 'C' - 'A')
            value = "/";
        if (!value || !*value)
            continue;
        char canonical[PATH_MAX];
        // Cleared so that a refusal by add_drive_root that sets no errno is reported as a kernel
        // file system instead of a stale error.
        errno = 0;
        if (!realpath(value, canonical) || !add_drive_root((uint8_t)letter, canonical)) {
            // Said once, on the error stream: the searches of that drive
            // only fail with "path not found".
            const char* why = errno ? strerror(errno) : "a kernel file system";
            layer_note("%s=%s names no directory (%s): there is no drive %c:", variable, value, why,
                       'A' + letter);
            continue;
        }
        slot.exists = true;
        slot.root = canonical;
    }

    // The current drive is the one whose root holds the working directory
    // most closely; its current directory is the working directory.
    current_drive = 'C' - 'A';
    size_t deepest = 0;
    bool found = false;
    if (getcwd(working, sizeof working)) {
        std::string directory = working;
        for (int letter = 0; letter < DRIVE_COUNT; letter++) {
            const drive& slot = drives[letter];
            if (!slot.exists || !host_path_within(slot.root, directory))
                continue;
            // The longest matching root wins. With C: at "/" and D: at "/home/u" and the working
            // directory "/home/u/src", D: is chosen.
            if (!found || slot.root.size() > deepest) {
                found = true;
                deepest = slot.root.size();
                current_drive = (uint8_t)letter;
            }
        }
        if (found) {
            drive& slot = drives[current_drive];
            // Drops the root and its separator. For "/home/u/src" under "/home/u", skip is 8 and
            // current becomes "src"; the root itself gives "".
            size_t skip = slot.root == "/" ? 1 : slot.root.size() + 1;
            slot.current = directory.size() > skip ? directory.substr(skip) : std::string();
        }
    } else {
        // A placeholder so that working_directory_outside_drives still has text to report.
        strcpy(working, "(unknown)");
    }
    working_outside = !found;
    if (!found) {
        // The loop stops once the current drive exists. C: is kept if it exists, otherwise the
        // first existing letter is taken. If no drive exists, C: stays current.
        for (int letter = 0; letter < DRIVE_COUNT && !drives[current_drive].exists; letter++)
            if (drives[letter].exists)
                current_drive = (uint8_t)letter;
    }
}

} // namespace

void layer_start(void)
{
    // Drives load lazily on the first call into the layer, so every entry point calls this first.
    if (started)
        return;
    started = true;
    load_drives();
}

void dos_layer_reset(void)
{
    // Clearing the flag lets layer_start reload the drives after the other state is reset.
    started = false;
    restore_working_directory();
    reset_handles();
    reset_searches();
    forget_stamps();
    layer_start();
}

uint8_t dos_get_current_drive(void)
{
    layer_start();
    return current_drive;
}

uint8_t dos_select_disk(uint8_t drive_number)
{
    layer_start();
    if (drive_number < DRIVE_COUNT && drives[drive_number].exists)
        current_drive = drive_number;
    // The count is at least DEFAULT_LAST_DRIVES, or the highest existing letter plus one. An
    // unknown drive number leaves the current drive as it was but still gets this count.
    int count = DEFAULT_LAST_DRIVES;
    for (int letter = 0; letter < DRIVE_COUNT; letter++)
        if (drives[letter].exists && letter + 1 > count)
            count = letter + 1;
    return (uint8_t)count;
}

bool host_path_within(const std::string& directory, const std::string& path)
{
    if (directory == "/")
        return path[0] == '/';
    // The separator check keeps "/home/user" from matching inside "/home/username".
    return path.compare(0, directory.size(), directory) == 0 &&
           (path.size() == directory.size() || path[directory.size()] == '/');
}

// drive must be below DRIVE_COUNT. A missing drive gives an empty root.
const std::string& drive_root_path(uint8_t drive) { return drives[drive].root; }

const std::string& drive_current_directory(uint8_t drive) { return drives[drive].current; }

const char* working_directory_outside_drives(void)
{
    layer_start();
    // Null when a drive root holds the working directory.
    return working_outside ? working : nullptr;
}
