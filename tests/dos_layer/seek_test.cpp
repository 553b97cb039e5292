// Seek (42h): the position from each origin, a write of no bytes cutting or
// extending the file there, and the errors that leave the position alone.
#include "layer_fixture.h"

using SeekTest = LayerTest;

TEST_F(SeekTest, MovesThePositionThatReadsAndWritesUse)
{
    make_directory("d");
    write_file("d/DATA.BIN", "0123456789");
    start_layer({{'D', "d"}}, "d");
    int16_t handle = 0;
    ASSERT_EQ(dos_open("D:DATA.BIN", OPEN_FOR_WRITING, &handle), 0);
    struct seek_case {
        uint8_t origin;
        int32_t offset;
        uint32_t position;
    } cases[] = {
        {SEEK_FROM_END, 0, 10},     {SEEK_FROM_START, 4, 4}, {SEEK_FROM_CURRENT, 3, 7},
        {SEEK_FROM_CURRENT, -2, 5}, {SEEK_FROM_END, -1, 9},
    };
    for (const seek_case& c : cases) {
        uint32_t position = 0;
        EXPECT_EQ(dos_seek(handle, c.origin, c.offset, &position), 0);
        EXPECT_EQ(position, c.position) << int(c.origin) << " " << c.offset;
    }
    // A write goes where the seek left the position.
    uint16_t moved = 0;
    ASSERT_EQ(dos_write(handle, "X", 1, &moved), 0);
    EXPECT_EQ(moved, 1u);
    // Past the end, a write of no bytes extends the file; back at 4 it cuts it.
    uint32_t position = 0;
    ASSERT_EQ(dos_seek(handle, SEEK_FROM_START, 12, &position), 0);
    ASSERT_EQ(dos_write(handle, "", 0, &moved), 0);
    EXPECT_EQ(read_file("d/DATA.BIN"), std::string("012345678X\0\0", 12));
    ASSERT_EQ(dos_seek(handle, SEEK_FROM_START, 4, &position), 0);
    ASSERT_EQ(dos_write(handle, "", 0, &moved), 0);
    EXPECT_EQ(read_file("d/DATA.BIN"), "0123");

    // Errors leave the position where it was.
    EXPECT_EQ(dos_seek(handle, 3, 0, &position), DOS_INVALID_FUNCTION);
    EXPECT_EQ(dos_seek(handle, SEEK_FROM_CURRENT, -5, &position), DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_seek(handle, SEEK_FROM_CURRENT, 0, &position), 0);
    EXPECT_EQ(position, 4u);
    EXPECT_EQ(dos_close(handle), 0);
    EXPECT_EQ(dos_seek(handle, SEEK_FROM_START, 0, &position), DOS_INVALID_HANDLE);
}
