// Handles: open, create, read, write, close; read-only kept by the layer;
// short writes when the disk or a size limit is full; error codes; identity;
// a Create writes a whole file that takes only its name, with the permissions
// it keeps, or in place where only that is possible.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "layer_fixture.h"

namespace {

// What print_last_error writes on the error stream.
std::string last_error_text(void)
{
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    fflush(stderr);
    int saved = dup(2);
    dup2(pipe_ends[1], 2);
    print_last_error();
    dup2(saved, 2);
    close(saved);
    close(pipe_ends[1]);
    char text[128];
    ssize_t length = read(pipe_ends[0], text, sizeof text);
    close(pipe_ends[0]);
    return std::string(text, length > 0 ? (size_t)length : 0);
}

// The names a directory holds, sorted.
std::vector<std::string> names_in(const std::string& directory)
{
    std::vector<std::string> names;
    DIR* listing = opendir(directory.c_str());
    for (struct dirent* entry; listing && (entry = readdir(listing));)
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
            names.push_back(entry->d_name);
    if (listing)
        closedir(listing);
    std::sort(names.begin(), names.end());
    return names;
}

// The status of the file the process has open in the directory (a file
// being written has no name there until its handle is closed).
bool open_file_below(const std::string& directory, struct stat* status)
{
    for (int fd = 3; fd < 1024; fd++) {
        char link[64], target[4096];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t length = readlink(link, target, sizeof target - 1);
        if (length <= 0)
            continue;
        target[length] = 0;
        if (strncmp(target, (directory + "/").c_str(), directory.size() + 1) == 0 &&
            fstat(fd, status) == 0 && S_ISREG(status->st_mode))
            return true;
    }
    return false;
}

} // namespace

using FilesTest = LayerTest;

TEST_F(FilesTest, OpenDoesNotTruncateCreateDoes)
{
    make_directory("d");
    write_file("d/DATA.BIN", "0123456789");
    start_layer({{'D', "d"}}, "d");
    int16_t handle = 0;
    uint16_t moved = 0;
    ASSERT_EQ(dos_open("D:\\DATA.BIN", OPEN_FOR_WRITING, &handle), 0);
    EXPECT_GE(handle, 5);
    ASSERT_EQ(dos_write(handle, "ab", 2, &moved), 0);
    EXPECT_EQ(moved, 2);
    char buffer[16];
    EXPECT_EQ(dos_read(handle, buffer, sizeof buffer, &moved), DOS_ACCESS_DENIED);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file("d/DATA.BIN"), "ab23456789");

    ASSERT_EQ(dos_open("D:\\DATA.BIN", OPEN_FOR_READING, &handle), 0);
    EXPECT_EQ(dos_write(handle, "x", 1, &moved), DOS_ACCESS_DENIED);
    ASSERT_EQ(dos_read(handle, buffer, 4, &moved), 0);
    EXPECT_EQ(std::string(buffer, moved), "ab23");
    ASSERT_EQ(dos_read(handle, buffer, sizeof buffer, &moved), 0);
    EXPECT_EQ(moved, 6);
    ASSERT_EQ(dos_read(handle, buffer, sizeof buffer, &moved), 0);
    EXPECT_EQ(moved, 0);
    ASSERT_EQ(dos_close(handle), 0);

    ASSERT_EQ(dos_create("D:\\DATA.BIN", 0, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file("d/DATA.BIN"), "");
}

TEST_F(FilesTest, LastErrorTextNamesTheCode)
{
    make_directory("d/DIR");
    start_layer({{'D', "d"}}, "d");
    static int16_t handle;
    static char buffer[4];
    static uint16_t moved;
    struct Case {
        int16_t (*fail)(void);
        int16_t error;
        const char* text;
    } cases[] = {
        {[]() { return dos_open("D:\\MISSING", OPEN_FOR_READING, &handle); }, 2,
         "File not found\n"},
        {[]() { return dos_open("D:\\NODIR\\X", OPEN_FOR_READING, &handle); }, 3,
         "Path not found\n"},
        {[]() { return dos_open("D:\\DIR", OPEN_FOR_READING, &handle); }, 5, "Access denied\n"},
        {[]() { return dos_read(99, buffer, sizeof buffer, &moved); }, 6, "Invalid handle\n"},
        {[]() { return dos_find_first("D:\\DIR\\*.X", 0); }, 18, "No more files\n"},
    };
    find_record record;
    dos_set_transfer_address(&record);
    for (const Case& c : cases) {
        EXPECT_EQ(c.fail(), c.error);
        EXPECT_EQ(last_error_text(), c.text) << c.error;
    }
}

TEST_F(FilesTest, HandleErrors)
{
    make_directory("d");
    start_layer({{'D', "d"}}, "d");
    char buffer[4];
    uint16_t moved = 7;
    file_stamp stamp = {0, 0};
    EXPECT_EQ(dos_close(77), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_read(77, buffer, sizeof buffer, &moved), DOS_INVALID_HANDLE);
    EXPECT_EQ(moved, 0);
    EXPECT_EQ(dos_write(-1, buffer, sizeof buffer, &moved), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_get_stamp(5, &stamp), DOS_INVALID_HANDLE);
    EXPECT_EQ(dos_set_stamp(5, &stamp), DOS_INVALID_HANDLE);
    int16_t handle = 0;
    EXPECT_EQ(dos_open("D:\\X", 3, &handle), DOS_INVALID_ACCESS);
    ASSERT_EQ(dos_create("D:\\X", 0, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(dos_close(handle), DOS_INVALID_HANDLE);
}

TEST_F(FilesTest, ReadOnlyIsKeptByTheLayerEvenForRoot)
{
    make_directory("d");
    write_file("d/LOCKED.TXT", "keep");
    chmod(host("d/LOCKED.TXT").c_str(), 0444);
    start_layer({{'D', "d"}}, "d");
    int16_t handle = 0;
    EXPECT_EQ(dos_open("D:\\LOCKED.TXT", OPEN_FOR_WRITING, &handle), DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_create("D:\\locked.txt", 0, &handle), DOS_ACCESS_DENIED);
    EXPECT_EQ(read_file("d/LOCKED.TXT"), "keep");
    ASSERT_EQ(dos_open("D:\\LOCKED.TXT", OPEN_FOR_READING, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);

    // Set File Attributes moves only the owner write bit.
    struct stat status;
    ASSERT_EQ(dos_set_attributes("D:\\LOCKED.TXT", ATTRIBUTE_ARCHIVE), 0);
    ASSERT_EQ(stat(host("d/LOCKED.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u);
    ASSERT_EQ(dos_open("D:\\LOCKED.TXT", OPEN_FOR_WRITING, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    ASSERT_EQ(dos_set_attributes("D:\\LOCKED.TXT", ATTRIBUTE_READ_ONLY | ATTRIBUTE_ARCHIVE), 0);
    ASSERT_EQ(stat(host("d/LOCKED.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0444u);

    // A file created read-only can still be written through its handle.
    uint16_t moved = 0;
    ASSERT_EQ(dos_create("D:\\NEW.TXT", ATTRIBUTE_READ_ONLY, &handle), 0);
    ASSERT_EQ(dos_write(handle, "new", 3, &moved), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(read_file("d/NEW.TXT"), "new");
    uint16_t attributes = 0;
    ASSERT_EQ(dos_get_attributes("D:\\NEW.TXT", &attributes), 0);
    EXPECT_EQ(attributes & ATTRIBUTE_READ_ONLY, ATTRIBUTE_READ_ONLY);
}

// Under a file-size limit the write that reaches it moves fewer bytes and
// succeeds, as on a full DOS disk; the next one moves none. Also past the
// size from which space is reserved ahead. A file that came short is never
// put under its name, and nothing of it is left.
TEST_F(FilesTest, WriteAtASizeLimitMovesFewerBytes)
{
    make_directory("d");
    start_layer({{'D', "d"}}, "d");
    static rlim_t size_limit;
    for (rlim_t limit : {(rlim_t)10000, (rlim_t)(3 << 20) + 100}) {
        size_limit = limit;
        int result = in_child([]() {
            struct rlimit limit = {size_limit, size_limit};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
                return 1;
            static char block[8192];
            int16_t handle = 0;
            uint16_t moved = sizeof block;
            if (dos_create("D:\\BIG.BIN", 0, &handle) != 0)
                return 2;
            rlim_t written = 0;
            while (moved == sizeof block) {
                if (dos_write(handle, block, sizeof block, &moved) != 0)
                    return 3;
                written += moved;
            }
            if (written != size_limit || moved != size_limit % sizeof block)
                return 4;
            if (dos_write(handle, block, sizeof block, &moved) != 0 || moved != 0)
                return 5;
            return dos_close(handle) == 0 ? 0 : 6;
        });
        EXPECT_EQ(result, 0) << limit;
        EXPECT_EQ(names_in("d"), std::vector<std::string>{}) << limit;
    }
}

// Space reserved ahead of a large file's writes is given back at close, and
// the file keeps the time of its last write.
TEST_F(FilesTest, LargeFileEndsWithoutReservedSpace)
{
    make_directory("d");
    start_layer({{'D', "d"}}, "d");
    enum { BLOCK = 8192, BLOCKS = 190, TAIL = 100, SLACK = 64 << 10 };
    int16_t handle = 0;
    uint16_t moved = 0;
    ASSERT_EQ(dos_create("D:\\LARGE.BIN", 0, &handle), 0);
    std::string block(BLOCK, 0);
    for (int index = 0; index < BLOCKS; index++) {
        block[0] = (char)index;
        ASSERT_EQ(dos_write(handle, block.data(), BLOCK, &moved), 0);
        ASSERT_EQ(moved, BLOCK);
    }
    ASSERT_EQ(dos_write(handle, "tail", 4, &moved), 0);
    ASSERT_EQ(dos_write(handle, block.data(), TAIL - 4, &moved), 0);
    struct stat before, after;
    ASSERT_TRUE(open_file_below(host("d"), &before));
    ASSERT_EQ(dos_close(handle), 0);
    ASSERT_EQ(stat(host("d/LARGE.BIN").c_str(), &after), 0);
    const off_t size = (off_t)BLOCK * BLOCKS + TAIL;
    EXPECT_EQ(after.st_size, size);
    EXPECT_LT((off_t)after.st_blocks * 512, size + SLACK);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    std::string content = read_file("d/LARGE.BIN");
    ASSERT_EQ((off_t)content.size(), size);
    EXPECT_EQ(content[(size_t)BLOCK * (BLOCKS - 1)], (char)(BLOCKS - 1));
    EXPECT_EQ(content.substr((size_t)BLOCK * BLOCKS, 4), "tail");
}

// Directories the layer keeps open give way when descriptors run out.
TEST_F(FilesTest, SearchesLeaveDescriptorsForFiles)
{
    enum { DIRECTORIES = 40 };
    for (int index = 0; index < DIRECTORIES; index++) {
        make_directory("d/D" + std::to_string(index));
        write_file("d/D" + std::to_string(index) + "/A", "");
        write_file("d/D" + std::to_string(index) + "/B", "");
    }
    write_file("d/FILE.TXT", "x");
    start_layer({{'D', "d"}}, "d");
    int result = in_child([]() {
        int spare = dup(0);
        close(spare);
        struct rlimit limit = {(rlim_t)spare + 12, (rlim_t)spare + 12};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return 1;
        static find_record records[DIRECTORIES];
        for (int index = 0; index < DIRECTORIES; index++) {
            dos_set_transfer_address(&records[index]);
            std::string pattern = "D:\\D" + std::to_string(index) + "\\*";
            if (dos_find_first(pattern.c_str(), 0) != 0)
                return 2;
        }
        int16_t handles[8];
        for (int16_t& handle : handles)
            if (dos_open("D:\\FILE.TXT", OPEN_FOR_READING, &handle) != 0)
                return 3;
        for (int16_t expected : {0, (int)DOS_NO_MORE_FILES}) {
            for (int index = 0; index < DIRECTORIES; index++) {
                dos_set_transfer_address(&records[index]);
                if (dos_find_next() != expected)
                    return 4;
            }
        }
        return 0;
    });
    EXPECT_EQ(result, 0);
}

TEST_F(FilesTest, TooManyOpenFiles)
{
    make_directory("d");
    write_file("d/A.TXT", "a");
    start_layer({{'D', "d"}}, "d");
    int result = in_child([]() {
        int16_t handle = 0;
        int16_t error = 0;
        for (int count = 0; count < 1000 && !error; count++)
            error = dos_open("D:\\A.TXT", OPEN_FOR_READING, &handle);
        return (int)error;
    });
    EXPECT_EQ(result, DOS_TOO_MANY_OPEN_FILES);
}

TEST_F(FilesTest, SameFileWhateverNamesIt)
{
    make_directory("d/SUB");
    make_directory("other");
    write_file("d/SUB/EDIT.COM", "edit");
    write_file("d/SUB/TWIN.COM", "edit");
    ASSERT_EQ(link(host("d/SUB/EDIT.COM").c_str(), host("d/HARD.COM").c_str()), 0);
    ASSERT_EQ(symlink(host("d/SUB/EDIT.COM").c_str(), host("d/SOFT.COM").c_str()), 0);
    start_layer({{'D', "d"}, {'E', "d"}}, "d/SUB");
    struct Case {
        const char* first;
        const char* second;
        int16_t same;
    } cases[] = {
        {"D:\\SUB\\EDIT.COM", "d:/sub/edit.com", 1},
        {"D:EDIT.COM", "D:\\SUB\\..\\SUB\\EDIT.COM", 1},
        {"D:\\SUB\\EDIT.COM", "D:\\HARD.COM", 1},
        {"D:\\SUB\\EDIT.COM", "D:\\SOFT.COM", 1},
        {"D:\\SUB\\EDIT.COM", "E:\\SUB\\EDIT.COM", 1},
        {"D:\\SUB\\EDIT.COM", "D:\\SUB\\TWIN.COM", 0},
        {"D:\\SUB\\EDIT.COM", "D:\\SUB\\MISSING.COM", -1},
        {"Q:\\EDIT.COM", "D:\\SUB\\EDIT.COM", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_same_file(c.first, c.second), c.same) << c.first << " / " << c.second;
}

// A service that changes a file acts on the name itself: a link, as the
// last name or as a directory on the way, is "Access denied" for Create,
// Open for writing and Set File Attributes, and nothing it leads to is
// changed. Reading still goes through links inside the drive.
TEST_F(FilesTest, WritesNeverFollowALink)
{
    make_directory("d/REAL");
    write_file("d/REAL/FILE.TXT", "target");
    ASSERT_EQ(chmod(host("d/REAL/FILE.TXT").c_str(), 0644), 0);
    ASSERT_EQ(symlink("REAL/FILE.TXT", host("d/FILE.LNK").c_str()), 0);
    ASSERT_EQ(symlink("REAL", host("d/DIR.LNK").c_str()), 0);
    ASSERT_EQ(symlink("REAL/NEW.TXT", host("d/DANGLE.LNK").c_str()), 0);
    start_layer({{'D', "d"}}, "d");
    const char* const paths[] = {"D:\\FILE.LNK", "D:\\DIR.LNK\\FILE.TXT", "D:\\DIR.LNK\\NEW.TXT",
                                 "D:\\DANGLE.LNK", "D:\\DIR.LNK"};
    for (const char* path : paths) {
        int16_t handle = 0;
        EXPECT_EQ(dos_create(path, 0, &handle), DOS_ACCESS_DENIED) << path;
        EXPECT_EQ(dos_open(path, OPEN_FOR_WRITING, &handle), DOS_ACCESS_DENIED) << path;
        EXPECT_EQ(dos_open(path, 2, &handle), DOS_ACCESS_DENIED) << path; // read and write
        EXPECT_EQ(dos_set_attributes(path, ATTRIBUTE_READ_ONLY), DOS_ACCESS_DENIED) << path;
    }
    struct stat status;
    EXPECT_EQ(read_file("d/REAL/FILE.TXT"), "target");
    ASSERT_EQ(stat(host("d/REAL/FILE.TXT").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    ASSERT_EQ(stat(host("d/REAL").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0755u);
    EXPECT_NE(lstat(host("d/REAL/NEW.TXT").c_str(), &status), 0);

    int16_t handle = 0;
    for (const char* path : {"D:\\FILE.LNK", "D:\\DIR.LNK\\FILE.TXT"}) {
        ASSERT_EQ(dos_open(path, OPEN_FOR_READING, &handle), 0) << path;
        EXPECT_EQ(dos_close(handle), 0);
    }
}

namespace {

// Makes Linux refuse unnamed files (O_TMPFILE) to this process, as a file
// system without them does: 0, or -1 with errno.
int refuse_unnamed_files(void)
{
    const uint32_t unnamed_flag = 020000000; // O_TMPFILE without O_DIRECTORY
    struct sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 3),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[2])),
        BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, unnamed_flag, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    struct sock_fprog filter = {(unsigned short)(sizeof program / sizeof program[0]), program};
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        return -1;
    return prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter, 0, 0);
}

std::string written_directory; // host path of drive D:

// Replaces D:\DATA.BIN, hard-linked out of the drive: until the close the
// name holds the old contents and a search shows no other name; then it
// holds the new ones, the link the old ones, and nothing else is left.
// The count of host names seen in the drive while it is written, or a
// failure code above 100.
int replace_linked_file(void)
{
    int16_t handle = 0;
    uint16_t moved = 0;
    if (dos_open("D:\\DATA.BIN", OPEN_FOR_WRITING, &handle) != 0 || dos_close(handle) != 0)
        return 101;
    if (dos_create("D:\\DATA.BIN", 0, &handle) != 0 || dos_write(handle, "new", 3, &moved) != 0 ||
        moved != 3)
        return 102;
    find_record record;
    dos_set_transfer_address(&record);
    if (dos_find_first("D:\\*.*", 0) != 0 || strcmp(record.name, "DATA.BIN") != 0 ||
        dos_find_next() == 0)
        return 103;
    std::ifstream before(written_directory + "/DATA.BIN");
    std::string old_contents((std::istreambuf_iterator<char>(before)),
                             std::istreambuf_iterator<char>());
    if (old_contents != "old")
        return 104;
    int names = (int)names_in(written_directory).size();
    return dos_close(handle) == 0 ? names : 105;
}

} // namespace

TEST_F(FilesTest, CreateReplacesOnlyTheNameWithAWholeFile)
{
    struct create_case {
        const char* what;
        bool unnamed_refused;
        int names_while_written;
    } cases[] = {
        {"an unnamed file", false, 1},
        {"a temporary name no search shows", true, 2},
    };
    for (const create_case& c : cases) {
        SCOPED_TRACE(c.what);
        make_directory("d");
        make_directory("other");
        write_file("d/DATA.BIN", "old");
        unlink(host("other/LINK.BIN").c_str());
        ASSERT_EQ(link(host("d/DATA.BIN").c_str(), host("other/LINK.BIN").c_str()), 0);
        start_layer({{'D', "d"}}, "d");
        written_directory = host("d");
        int result = in_child(
            c.unnamed_refused
                ? []() { return refuse_unnamed_files() != 0 ? 100 : replace_linked_file(); }
                : replace_linked_file);
        EXPECT_EQ(result, c.names_while_written);
        EXPECT_EQ(read_file("d/DATA.BIN"), "new");
        EXPECT_EQ(read_file("other/LINK.BIN"), "old");
        EXPECT_EQ(names_in(host("d")), std::vector<std::string>{"DATA.BIN"});
    }
}

// A Create or a close never replaces a file that took the name after it
// was checked: the other file is left as it is, and nothing else is left.
TEST_F(FilesTest, ANameThatChangedIsNotReplaced)
{
    struct change_case {
        const char* what;
        bool opened_first; // opened for writing before the Create
        bool exists;       // D:\DATA.BIN is there at the Create
        bool before_create;
    } cases[] = {
        {"another file took the name since it was opened for writing", true, true, true},
        {"another file took the name while it is written", false, true, false},
        {"a file came under the name while it is written", false, false, false},
    };
    for (const change_case& c : cases) {
        SCOPED_TRACE(c.what);
        make_directory("d");
        unlink(host("d/DATA.BIN").c_str());
        if (c.exists)
            write_file("d/DATA.BIN", "checked");
        write_file("d/THEIRS", "theirs");
        start_layer({{'D', "d"}}, "d");
        int16_t handle = 0;
        uint16_t moved = 0;
        if (c.opened_first) {
            ASSERT_EQ(dos_open("D:\\DATA.BIN", OPEN_FOR_WRITING, &handle), 0);
            ASSERT_EQ(dos_close(handle), 0);
        }
        auto take_name = [&]() {
            ASSERT_EQ(rename(host("d/THEIRS").c_str(), host("d/DATA.BIN").c_str()), 0);
        };
        if (c.before_create) {
            take_name();
            EXPECT_EQ(dos_create("D:\\DATA.BIN", 0, &handle), DOS_ACCESS_DENIED);
        } else {
            ASSERT_EQ(dos_create("D:\\DATA.BIN", 0, &handle), 0);
            ASSERT_EQ(dos_write(handle, "new", 3, &moved), 0);
            take_name();
            testing::internal::CaptureStderr();
            EXPECT_EQ(dos_close(handle), DOS_ACCESS_DENIED);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "update: " + host("d/DATA.BIN") +
                          " was left as it was: another file took its name\n");
        }
        EXPECT_EQ(read_file("d/DATA.BIN"), "theirs");
        EXPECT_EQ(names_in(host("d")), std::vector<std::string>{"DATA.BIN"});
    }
}

// As a user who may write the files but not their directory: a Create
// writes the file in place, but not a file with another name.
TEST_F(FilesTest, InPlaceOnlyWithoutOtherNames)
{
    make_directory("d");
    make_directory("other");
    write_file("d/ALONE.BIN", "old");
    write_file("d/LINKED.BIN", "old");
    ASSERT_EQ(link(host("d/LINKED.BIN").c_str(), host("other/LINK.BIN").c_str()), 0);
    for (const char* path : {"", "d/ALONE.BIN", "d/LINKED.BIN"})
        ASSERT_EQ(chmod(host(path).c_str(), *path ? 0666 : 0755), 0);
    struct stat before;
    ASSERT_EQ(stat(host("d/ALONE.BIN").c_str(), &before), 0);
    start_layer({{'D', "d"}}, "d");
    int result = in_child([]() {
        if (setgid(65534) != 0 || setuid(65534) != 0)
            return 1;
        int16_t handle = 0;
        uint16_t moved = 0;
        if (dos_create("D:\\ALONE.BIN", 0, &handle) != 0 ||
            dos_write(handle, "new", 3, &moved) != 0 || dos_close(handle) != 0)
            return 2;
        return dos_create("D:\\LINKED.BIN", 0, &handle) == DOS_ACCESS_DENIED ? 0 : 3;
    });
    EXPECT_EQ(result, 0);
    struct stat after;
    ASSERT_EQ(stat(host("d/ALONE.BIN").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(read_file("d/ALONE.BIN"), "new");
    EXPECT_EQ(read_file("d/LINKED.BIN"), "old");
    EXPECT_EQ(read_file("other/LINK.BIN"), "old");
}

// A Create for a copy: mode, owner and group of the source or of the file
// whose name it takes, and the source's attributes before any Set File
// Attributes.
TEST_F(FilesTest, CreateForACopyKeepsPermissions)
{
    make_directory("d");
    if (!user_xattrs_supported(host("d")))
        GTEST_SKIP() << "no user xattrs here";
    write_file("d/SOURCE.BIN", "source");
    ASSERT_EQ(chmod(host("d/SOURCE.BIN").c_str(), 0640), 0);
    ASSERT_EQ(chown(host("d/SOURCE.BIN").c_str(), 1234, 1234), 0);
    ASSERT_EQ(setxattr(host("d/SOURCE.BIN").c_str(), DOS_ATTRIBUTE_XATTR, "0x22", 4, 0), 0);
    struct copy_case {
        const char* what;
        uint8_t permissions;
        bool replaces;
        mode_t mode;
        uid_t owner;
    } cases[] = {
        {"the source's, over a file", PERMISSIONS_OF_SOURCE, true, 0640, 1234},
        {"the replaced file's", PERMISSIONS_OF_REPLACED, true, 0604, 4321},
        {"the source's where none is replaced", PERMISSIONS_OF_REPLACED, false, 0640, 1234},
    };
    for (const copy_case& c : cases) {
        SCOPED_TRACE(c.what);
        unlink(host("d/COPY.BIN").c_str());
        if (c.replaces) {
            write_file("d/COPY.BIN", "replaced");
            ASSERT_EQ(chmod(host("d/COPY.BIN").c_str(), 0604), 0);
            ASSERT_EQ(chown(host("d/COPY.BIN").c_str(), 4321, 4321), 0);
        }
        start_layer({{'D', "d"}}, "d");
        int16_t source = 0, copy = 0;
        uint16_t moved = 0;
        ASSERT_EQ(dos_open("D:\\SOURCE.BIN", OPEN_FOR_READING, &source), 0);
        ASSERT_EQ(dos_create_copy("D:\\COPY.BIN", source, c.permissions, &copy), 0);
        ASSERT_EQ(dos_write(copy, "copy", 4, &moved), 0);
        ASSERT_EQ(dos_close(copy), 0);
        ASSERT_EQ(dos_close(source), 0);
        struct stat status;
        ASSERT_EQ(stat(host("d/COPY.BIN").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, c.mode);
        EXPECT_EQ(status.st_uid, c.owner);
        EXPECT_EQ(status.st_gid, c.owner);
        uint16_t attributes = 0;
        ASSERT_EQ(dos_get_attributes("D:\\COPY.BIN", &attributes), 0);
        EXPECT_EQ(attributes, ATTRIBUTE_HIDDEN | ATTRIBUTE_ARCHIVE);
        EXPECT_EQ(read_file("d/COPY.BIN"), "copy");
    }
}

// Through an overlay one file shows two identities: a merged file and its
// lower file differ in device. There only equal identities tell; different
// ones cannot (-1), whichever of the two is on the overlay.
TEST_F(FilesTest, SameFileCannotBeToldThroughAnOverlay)
{
    for (const char* directory : {"lower", "upper", "work", "merged", "plain"})
        make_directory(directory);
    write_file("lower/EDIT.COM", "edit");
    write_file("lower/TWIN.COM", "edit");
    write_file("plain/TWIN.COM", "edit");
    std::string options =
        "lowerdir=" + host("lower") + ",upperdir=" + host("upper") + ",workdir=" + host("work");
    if (mount("overlay", host("merged").c_str(), "overlay", 0, options.c_str()) != 0)
        GTEST_SKIP() << "the kernel refused an overlay mount: " << strerror(errno);
    start_layer({{'L', "lower"}, {'M', "merged"}, {'P', "plain"}}, "plain");
    struct Case {
        const char* first;
        const char* second;
        int16_t same;
    } cases[] = {
        {"M:\\EDIT.COM", "m:\\edit.com", 1},  {"M:\\EDIT.COM", "L:\\EDIT.COM", -1}, // one file
        {"L:\\EDIT.COM", "M:\\EDIT.COM", -1}, {"M:\\EDIT.COM", "M:\\TWIN.COM", -1}, // two files
        {"P:\\TWIN.COM", "M:\\TWIN.COM", -1}, {"P:\\TWIN.COM", "L:\\TWIN.COM", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_same_file(c.first, c.second), c.same) << c.first << " / " << c.second;
    dos_layer_reset();
    EXPECT_EQ(umount2(host("merged").c_str(), MNT_DETACH), 0) << strerror(errno);
}
