// Handles: open, create, read, write, close; read-only kept by the layer;
// short writes when the disk or a size limit is full; error codes; identity.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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
        {[]() { return dos_open("D:\\MISSING", OPEN_FOR_READING, &handle); }, 2, "File not found\n"},
        {[]() { return dos_open("D:\\NODIR\\X", OPEN_FOR_READING, &handle); }, 3, "Path not found\n"},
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
// size from which space is reserved ahead, which is given back.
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
        struct stat status;
        ASSERT_EQ(stat(host("d/BIG.BIN").c_str(), &status), 0);
        EXPECT_EQ((rlim_t)status.st_size, limit);
        EXPECT_LT((rlim_t)status.st_blocks * 512, limit + (64 << 10));
    }
}

// Space reserved ahead of a large file's writes is given back at close, and
// the file keeps the time of its last write.
TEST_F(FilesTest, LargeFileEndsWithoutReservedSpace)
{
    make_directory("d");
    start_layer({{'D', "d"}}, "d");
    enum { BLOCK = 8192,
           BLOCKS = 190,
           TAIL = 100,
           SLACK = 64 << 10 };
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
    ASSERT_EQ(stat(host("d/LARGE.BIN").c_str(), &before), 0);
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
        {"M:\\EDIT.COM", "m:\\edit.com", 1},
        {"M:\\EDIT.COM", "L:\\EDIT.COM", -1}, // one file
        {"L:\\EDIT.COM", "M:\\EDIT.COM", -1},
        {"M:\\EDIT.COM", "M:\\TWIN.COM", -1}, // two files
        {"P:\\TWIN.COM", "M:\\TWIN.COM", -1},
        {"P:\\TWIN.COM", "L:\\TWIN.COM", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(dos_same_file(c.first, c.second), c.same) << c.first << " / " << c.second;
    dos_layer_reset();
    EXPECT_EQ(umount2(host("merged").c_str(), MNT_DETACH), 0) << strerror(errno);
}
