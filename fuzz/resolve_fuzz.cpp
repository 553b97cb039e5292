// libFuzzer target for the DOS layer's path resolver: any DOS path against
// a small fixed tree as drive C:, with links inside the drive, out of it,
// above it and in a loop. Whatever a path resolves to exists beneath the
// drive's root and is a regular file or a directory, never a link; a path
// that does not resolve gives a DOS error code.
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "dos_layer.h"

namespace {

enum { LONGEST_PATH = 300 };

std::string root;

void remove_tree() { system(("rm -rf '" + root + "'").c_str()); }

// C:\ holds A\B\, A\FILE.TXT, Mixed.Txt and links: IN.LNK to A, OUT.LNK to
// /etc, UP.LNK to the root's parent, LOOP to itself, GONE to nothing.
void make_tree()
{
    char name[] = "/tmp/resolve_fuzz_XXXXXX";
    if (mkdtemp(name) == nullptr)
        abort();
    char canonical[PATH_MAX];
    if (realpath(name, canonical) == nullptr)
        abort();
    root = canonical;
    atexit(remove_tree);
    const char* const commands =
        "mkdir -p A/B && echo x > A/FILE.TXT && echo y > Mixed.Txt && ln -s A IN.LNK && "
        "ln -s /etc OUT.LNK && ln -s .. UP.LNK && ln -s LOOP LOOP && ln -s nothing GONE";
    const std::string script = "cd '" + root + "' && " + commands;
    if (system(script.c_str()) != 0)
        abort();
    // The working directory stays where it is, with libFuzzer's corpus:
    // the current directory of C: is then its root.
    setenv(DRIVE_VARIABLE_PREFIX "C", root.c_str(), 1);
    dos_layer_reset();
}

// The host path of a known directory.
std::string host_path(int directory)
{
    char link[64];
    char target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", directory_fd(directory));
    const ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        abort();
    return std::string(target, static_cast<size_t>(length));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    make_tree();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    if (size > LONGEST_PATH || memchr(input, 0, size) != nullptr)
        return 0;
    const std::string path(reinterpret_cast<const char*>(input), size);
    dos_location location;
    const int16_t code = resolve_dos_path(path.c_str(), &location);
    if (code < 0)
        abort();
    if (code != 0 || !location.exists)
        return 0;
    if (location.directory < 0 || !host_path_within(root, host_path(location.directory)))
        abort();
    struct stat status;
    const char* name = location.name.empty() ? "." : location.name.c_str();
    if (fstatat(directory_fd(location.directory), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        abort();
    if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode))
        abort();
    return 0;
}
