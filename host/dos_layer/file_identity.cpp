// Where the device and inode of a file are its identity. On local file
// systems two names of one file always show the same pair. An overlay shows
// a lower file under its own device as well as under the lower one; FUSE
// and network file systems make up inode numbers, or one file reaches the
// host twice through two mounts. There, differing pairs prove nothing.
#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "dos_layer.h"

namespace {

const unsigned long SPLIT_IDENTITY_FILE_SYSTEMS[] = {
    0x794c7630, // overlay
    0x61756673, // aufs
    0x6a656a62, // shiftfs
    0x65735546, // FUSE (also sshfs, virtiofs, NTFS-3G)
    0x6969,     // NFS
    0xff534d42, // CIFS
    0xfe534d42, // SMB2
    0x517b,     // SMB
    0x01021997, // 9p
    0x00c36400, // Ceph
    0x5346414f, // AFS
    0x6b414653, // kAFS
    0x73757245, // Coda
    0x564c,     // NCP
    0x47504653, // GPFS
    0x0bd00bd0, // Lustre
    0x786f4256, // VirtualBox shared folders
    0x7461636f, // OCFS2
    0x01161970, // GFS2
};

bool splits_identity(int fd)
{
    struct statfs file_system;
    if (fstatfs(fd, &file_system) != 0)
        return true;
    for (unsigned long type : SPLIT_IDENTITY_FILE_SYSTEMS) {
        if ((unsigned long)file_system.f_type == type)
            return true;
    }
    return false;
}

} // namespace

bool identity_may_split(const dos_location& location)
{
    if (location.name.empty()) {
        int directory = directory_fd(location.directory);
        return directory < 0 || splits_identity(directory);
    }
    // A path descriptor reads nothing of the file and needs no permission
    // on it; the file must be the one the location was resolved to.
    int fd = open_in_directory(location.directory, location.name.c_str(),
                               O_PATH | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0)
        return true;
    struct stat status;
    bool split = fstat(fd, &status) != 0 || !same_file_identity(status, location.status) ||
                 splits_identity(fd);
    close(fd);
    return split;
}
