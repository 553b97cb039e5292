// read_version_string over fixture files built here, with the heap limited
// through the test platform, and the four byte routines.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "scanner.h"
#include "test_platform.h"

namespace {

using namespace std::string_literals;

const std::string FILE_NOT_OPENED = "*********** File couldn't be opened.";
const std::string NOT_ENOUGH_MEMORY = "*********** Not enough memory for buffer.";
const std::string NO_VERSION_STRING = "************** No version string found.";
const uint32_t NO_LIMIT = UINT32_MAX;

// --- byte routines ---------------------------------------------------------

TEST(ByteRoutines, TextLength)
{
    EXPECT_EQ(text_length(""), 0);
    EXPECT_EQ(text_length("%VER 1.2"), 8);
    EXPECT_EQ(text_length("ab\0cd"), 2);
}

TEST(ByteRoutines, FindCharSearchesUpToAndIncludingTheNul)
{
    const char text[] = "ab\rc\0\r";
    EXPECT_EQ(find_char(text, '\r'), text + 2);
    EXPECT_EQ(find_char(text, 'a'), text);
    EXPECT_EQ(find_char(text, '\0'), text + 4);
    EXPECT_EQ(find_char(text + 3, '\r'), nullptr); // the CR behind the NUL
    EXPECT_EQ(find_char(text, 'z'), nullptr);
}

TEST(ByteRoutines, CopyBytesAtEveryAlignmentAndCount)
{
    const char source[] = "0123456789abcdef";
    for (int to_offset = 0; to_offset < 2; ++to_offset)
        for (int from_offset = 0; from_offset < 2; ++from_offset)
            for (uint16_t count = 0; count <= 7; ++count) {
                alignas(4) char destination[16];
                memset(destination, '.', sizeof destination);
                EXPECT_EQ(copy_bytes(destination + to_offset, source + from_offset, count),
                          destination + to_offset);
                std::string expected(16, '.');
                expected.replace(to_offset, count, source + from_offset, count);
                EXPECT_EQ(std::string(destination, 16), expected)
                    << "to +" << to_offset << " from +" << from_offset << " count " << count;
            }
}

TEST(ByteRoutines, CopyBytesTowardsLowerAddressInTheSameArea)
{
    for (int shift = 1; shift <= 3; ++shift) {
        char area[] = "0123456789";
        copy_bytes(area, area + shift, static_cast<uint16_t>(10 - shift));
        EXPECT_EQ(std::string(area, 10 - shift), std::string("0123456789").substr(shift));
    }
}

TEST(ByteRoutines, FindBytes)
{
    struct find_case {
        std::string data;
        int16_t count;
        int expected; // position, or -1 for none
    };
    // A long run with a '%' every 256 bytes and one marker far behind.
    std::string long_data(20000, 'x');
    for (size_t i = 0; i < long_data.size(); i += 256)
        long_data[i] = '%';
    long_data.replace(17001, 4, "%VER");

    const find_case cases[] = {
        {"%VER", 1, 0},    {"x%VER", 2, 1}, // a hit at the last position compares beyond count
        {"%%VER", 5, 1},   {"%VE%VER", 7, 3},         {"%V%VE%VER%VER", 13, 5},
        {"ab%VER", 2, -1}, // starts at count: not searched
        {"%VER", 0, -1},   {"%VEx", 4, -1},           {"%ver", 4, -1},
        {"\0%VER"s, 5, 1}, {long_data, 20000, 17001}, {long_data, 17001, -1},
    };
    for (const find_case& c : cases) {
        const char* found = find_bytes(c.data.data(), "%VER", c.count);
        const int position = found == nullptr ? -1 : static_cast<int>(found - c.data.data());
        EXPECT_EQ(position, c.expected)
            << "data '" << c.data.substr(0, 20) << "' count " << c.count;
    }
}

// --- read_version_string -----------------------------------------------------

struct scan_result {
    std::string text;
    int16_t length;
};

class ReadVersionString : public ::testing::Test {
protected:
    // Writes bytes to a file, scans it with the heap limited to heap_limit, and
    // checks that the result stayed within its buffer.
    scan_result scan(const std::string& bytes, int16_t show_hidden = 1,
                     uint32_t heap_limit = NO_LIMIT)
    {
        return scan_path(folder_.write("fixture.bin", bytes), show_hidden, heap_limit);
    }

    scan_result scan_path(const std::string& path, int16_t show_hidden = 1,
                          uint32_t heap_limit = NO_LIMIT)
    {
        reset_test_platform(heap_limit);
        const size_t guard = 64;
        std::vector<char> buffer(RESULT_BUFFER_SIZE + guard, '#');
        const int16_t length = read_version_string(buffer.data(), path.c_str(), show_hidden);
        EXPECT_EQ(std::string(buffer.end() - guard, buffer.end()), std::string(guard, '#'))
            << "written past the result buffer";
        const size_t text_size = strnlen(buffer.data(), RESULT_BUFFER_SIZE);
        EXPECT_LT(text_size, static_cast<size_t>(RESULT_BUFFER_SIZE)) << "no NUL in the buffer";
        EXPECT_EQ(static_cast<size_t>(length), text_size);
        return {std::string(buffer.data(), text_size), length};
    }

    void TearDown() override
    {
        EXPECT_EQ(test_platform().open_files, 0) << "file left open";
        EXPECT_EQ(test_platform().live_blocks, 0) << "scan buffer not released";
    }

    temporary_folder folder_;
};

TEST_F(ReadVersionString, ResultTexts)
{
    struct text_case {
        std::string bytes;
        int16_t show_hidden;
        std::string expected;
    };
    const text_case cases[] = {
        {"", 1, NO_VERSION_STRING},
        {"%VE", 1, NO_VERSION_STRING},
        {"%ver 1.2\r", 1, NO_VERSION_STRING},
        {"abc%VER", 1, ""},
        {"%VER   1.2\r\n", 1, "1.2"},
        {"%VER   \r", 1, ""},
        {"%VER\t1.2\r", 1, "\t1.2"},
        {"%VER 1.2 \r", 1, "1.2 "},
        {"%VER 1.2\nnext\r", 1, "1.2\nnext"},
        {"%VERApp 1.0\0build 7\0"s, 1, "App 1.0 (Hidden build 7)"},
        {"%VERApp 1.0\0build 7\0"s, 0, "App 1.0"},
        {"%VERApp 1.0\0\0build 7\0"s, 1, "App 1.0"},
        {"%VERApp 1.0\rbuild 7\0"s, 1, "App 1.0"},
        {"%VERApp 1.0\0"s, 1, "App 1.0"},
        {"%VERa\0b\rc\0"s, 1, "a (Hidden b\rc)"},
        {"%VERApp\0build"s, 1, "App (Hidden build)"}, // hidden text cut by the end
        {"xx%VER 1.2", 1, "1.2"},                     // visible text cut by the end
        {"%VE%VERfirst\r%VERsecond\r", 1, "first"},
        {"\x1a\r\n%VER\x1a 1\r"s, 1, "\x1a 1"},
    };
    for (const text_case& c : cases) {
        const scan_result result = scan(c.bytes, c.show_hidden);
        EXPECT_EQ(result.text, c.expected) << "file '" << c.bytes << "'";
    }
}

TEST_F(ReadVersionString, FailureTextsAndTheirLengths)
{
    const scan_result missing = scan_path(folder_.path() + "/missing.bin");
    EXPECT_EQ(missing.text, FILE_NOT_OPENED);
    EXPECT_EQ(missing.length, 36);
    EXPECT_TRUE(test_platform().allocation_requests.empty());

    EXPECT_EQ(scan("no marker here").length, 39);
    EXPECT_EQ(scan("%VER 1", 1, 0).length, 41);
}

TEST_F(ReadVersionString, ResultIsCutToTheBuffer)
{
    const std::string a300(300, 'a');
    struct long_case {
        std::string bytes;
        std::string full_text;
    };
    const long_case cases[] = {
        {"%VER" + std::string(400, 'a') + "\r", std::string(400, 'a')},
        {"%VER" + a300 + "\0build 7\0"s, a300 + " (Hidden build 7)"},
        {"%VER" + std::string(296, 'a') + "\0"s + "bc\0"s, std::string(296, 'a') + " (Hidden bc)"},
        {"%VERv\0"s + std::string(400, 'h') + "\0"s, "v (Hidden " + std::string(400, 'h') + ")"},
        {"%VER" + std::string(2000, 'a'), std::string(2000, 'a')}, // no terminator at all
    };
    for (const long_case& c : cases) {
        const scan_result result = scan(c.bytes);
        const std::string expected = c.full_text.substr(0, RESULT_BUFFER_SIZE - 1);
        EXPECT_EQ(result.text, expected) << "full text of " << c.full_text.size() << " characters";
    }
}

// Filler without any 'R': no marker, but many cut ones ("%VE") and terminators.
std::string filler(size_t size)
{
    static const char alphabet[] = {'%', 'V', 'E', '%', 'x', ' ', '\r', '\0'};
    std::string bytes(size, 'x');
    uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = alphabet[(state >> 16) % sizeof alphabet];
    }
    return bytes;
}

// Scan buffer size the heap grants for a limit.
uint16_t granted_size(uint32_t heap_limit)
{
    if (heap_limit >= LARGEST_SCAN_BUFFER)
        return LARGEST_SCAN_BUFFER;
    const uint32_t size = heap_limit / SCAN_BUFFER_STEP * SCAN_BUFFER_STEP;
    return size >= SMALLEST_SCAN_BUFFER ? static_cast<uint16_t>(size) : 0;
}

TEST_F(ReadVersionString, HeapLimitChoosesTheBufferAndTheReads)
{
    std::string bytes = filler(100000);
    bytes.replace(bytes.size() - 200, 10, "%VER 9.9\r\n");

    const uint32_t limits[] = {NO_LIMIT, 31744, 31743, 5000, 2048, 2047, 1024, 1, 0};
    for (const uint32_t limit : limits) {
        SCOPED_TRACE("heap limit " + std::to_string(limit));
        const uint16_t size = granted_size(limit);
        const scan_result result = scan(bytes, 1, limit);
        const test_platform_record& record = test_platform();

        // Requests from 31 KiB down by 1 KiB until one is granted or 1 KiB is refused.
        std::vector<uint16_t> expected_requests;
        const uint16_t last = size != 0 ? size : uint16_t{SMALLEST_SCAN_BUFFER};
        for (uint16_t request = LARGEST_SCAN_BUFFER; request >= last; request -= SCAN_BUFFER_STEP)
            expected_requests.push_back(request);
        EXPECT_EQ(record.allocation_requests, expected_requests);

        if (size == 0) {
            EXPECT_EQ(result.text, NOT_ENOUGH_MEMORY);
            EXPECT_TRUE(record.read_requests.empty());
            continue;
        }
        if (size == WINDOW_OVERLAP) { // the file fills it: too small to search
            EXPECT_EQ(result.text, NOT_ENOUGH_MEMORY);
            EXPECT_EQ(record.read_requests, std::vector<uint16_t>{WINDOW_OVERLAP});
            continue;
        }
        EXPECT_EQ(result.text, "9.9");
        // One read of the buffer, then reads behind the carried overlap; each
        // byte of the file is read once.
        ASSERT_FALSE(record.read_requests.empty());
        EXPECT_EQ(record.read_requests[0], size);
        for (size_t i = 1; i < record.read_requests.size(); ++i)
            EXPECT_EQ(record.read_requests[i], size - WINDOW_OVERLAP);
        EXPECT_EQ(record.bytes_delivered, bytes.size());
    }
}

// A 1 KiB buffer searches a shorter file whole. A file that fills it would
// leave every start position in the overlap: such a buffer is not enough
// memory for that file, never a false "no version string".
TEST_F(ReadVersionString, OneKilobyteBufferSearchesOnlyAShorterFile)
{
    struct small_heap_case {
        size_t file_size;
        std::string expected;
    };
    const small_heap_case cases[] = {
        {100, "1.0"},
        {1023, "1.0"},
        {1024, NOT_ENOUGH_MEMORY},
        {5000, NOT_ENOUGH_MEMORY},
    };
    for (const small_heap_case& c : cases) {
        SCOPED_TRACE(std::to_string(c.file_size) + " bytes");
        std::string bytes(c.file_size, 'x');
        bytes.replace(c.file_size - 10, 10, "%VER 1.0\r\n");
        EXPECT_EQ(scan(bytes, 1, 1024).text, c.expected);
        EXPECT_EQ(test_platform().allocation_requests.back(), 1024);
        EXPECT_EQ(test_platform().read_requests, std::vector<uint16_t>{1024});
        EXPECT_EQ(scan(bytes, 1, 2048).text, "1.0");
    }
}

TEST_F(ReadVersionString, MarkerAroundWindowBoundariesOfAMultiMegabyteFile)
{
    const std::string base = filler(3 * 1024 * 1024);
    const std::string version = "%VERApp 1.0\0build 7\0"s;
    for (const uint32_t limit : {NO_LIMIT, 8192u, 2048u}) {
        const uint16_t size = granted_size(limit);
        const uint32_t step = size - WINDOW_OVERLAP;
        // Start of the search range of a window well inside the file.
        const uint32_t boundary = (2 * 1024 * 1024 / step) * step;
        // Marker before, across and behind the boundary, and across the end of
        // the previous window's buffer.
        for (const int32_t offset :
             {-4, -3, -2, -1, 0, 1, static_cast<int32_t>(WINDOW_OVERLAP) - 2}) {
            const uint32_t position = boundary + offset;
            SCOPED_TRACE("buffer " + std::to_string(size) + ", marker at boundary " +
                         std::to_string(offset));
            std::string bytes = base;
            bytes.replace(position, version.size(), version);
            bytes.replace(bytes.size() - 100, 12, "%VERlater\r\n\0"s);
            EXPECT_EQ(scan(bytes, 1, limit).text, "App 1.0 (Hidden build 7)");
            // Found in the window whose search range holds its start.
            EXPECT_EQ(test_platform().read_requests.size(), position / step + 1);
        }
    }
}

// The first window searches the start positions below its step, the
// second one from the step on: a 40,000-byte file, with the marker at the
// first position, at the last ones of the first window (30,719 with the
// largest buffer), at the first of the second, and across the end of the
// first read. A later marker shows any miss.
TEST_F(ReadVersionString, MarkerAtTheEdgesOfTheFirstWindow)
{
    const std::string version = "%VERApp 1.0\0build 7\0"s;
    for (const uint32_t limit : {NO_LIMIT, 2048u}) {
        const uint32_t size = granted_size(limit);
        const uint32_t step = size - WINDOW_OVERLAP;
        const uint32_t positions[] = {0, step - 2, step - 1, step, size - 4, size - 3};
        for (const uint32_t position : positions) {
            SCOPED_TRACE("buffer " + std::to_string(size) + ", marker at " +
                         std::to_string(position));
            std::string bytes = filler(40000);
            bytes.replace(position, version.size(), version);
            bytes.replace(bytes.size() - 100, 12, "%VERlater\r\n\0"s);
            EXPECT_EQ(scan(bytes, 1, limit).text, "App 1.0 (Hidden build 7)");
            EXPECT_EQ(test_platform().read_requests.size(), position / step + 1);
        }
    }
}

// The last window holds fewer bytes than the buffer; behind them the buffer
// still holds bytes of the window before, which must never count.
TEST_F(ReadVersionString, NothingBeyondTheDataHeldInTheLastWindow)
{
    struct tail_case {
        std::string tail;  // the file's last bytes
        std::string stale; // what the buffer holds behind them
        std::string expected;
    };
    const tail_case cases[] = {
        {"%VE", "R\r", NO_VERSION_STRING},
        {"%VER 1.2", "XYZ\0"s, "1.2"},
        {"%VERApp\0hid"s, "den\0"s, "App (Hidden hid)"},
        {"%VERApp\0"s, "hid\0"s, "App"},
    };
    for (const uint32_t limit : {NO_LIMIT, 2048u}) {
        const uint32_t step = granted_size(limit) - WINDOW_OVERLAP;
        // Four full windows, then a last one holding the overlap and 500 bytes.
        const uint32_t file_size = 4 * step + WINDOW_OVERLAP + 500;
        for (const tail_case& c : cases) {
            SCOPED_TRACE("limit " + std::to_string(limit) + ", tail '" + c.tail + "'");
            std::string bytes(file_size, 'x');
            bytes.replace(file_size - step, c.stale.size(), c.stale);
            bytes.replace(file_size - c.tail.size(), c.tail.size(), c.tail);
            EXPECT_EQ(scan(bytes, 1, limit).text, c.expected);
        }
    }
}

} // namespace
