// Attributes in user.DOSATTRIB and the owner write bit; stamps in local time,
// stored at close, and the earlier exact time given back.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "layer_fixture.h"

namespace {

std::string xattr_text(const std::string& path)
{
    char text[32];
    ssize_t length = getxattr(path.c_str(), DOS_ATTRIBUTE_XATTR, text, sizeof text);
    return length < 0 ? "none" : std::string(text, (size_t)length);
}

struct timespec modification_time(const std::string& path)
{
    struct stat status;
    EXPECT_EQ(stat(path.c_str(), &status), 0);
    return status.st_mtim;
}

void set_modification_time(const std::string& path, time_t seconds, long nanoseconds)
{
    struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

file_stamp stamp_through_handle(const char* path)
{
    int16_t handle = 0;
    file_stamp stamp = {0xFFFF, 0xFFFF};
    EXPECT_EQ(dos_open(path, OPEN_FOR_READING, &handle), 0);
    EXPECT_EQ(dos_get_stamp(handle, &stamp), 0);
    EXPECT_EQ(dos_close(handle), 0);
    return stamp;
}

void set_stamp_through_handle(const char* path, uint8_t mode, file_stamp stamp)
{
    int16_t handle = 0;
    ASSERT_EQ(dos_open(path, mode, &handle), 0);
    ASSERT_EQ(dos_set_stamp(handle, &stamp), 0);
    ASSERT_EQ(dos_close(handle), 0);
}

const file_stamp MARKER = {0x0000, 0x0021};

} // namespace

using AttributesTest = LayerTest;

TEST_F(AttributesTest, HiddenSystemArchiveLiveInTheExtendedAttribute)
{
    make_directory("d/SUB");
    write_file("d/FILE.TXT", "x");
    start_layer({{'D', "d"}}, "d");
    if (!user_xattrs_supported(host("")))
        GTEST_SKIP() << "no user xattrs here";
    struct Case {
        uint16_t set;
        const char* stored;
        uint16_t read;
    } cases[] = {
        {ATTRIBUTE_HIDDEN | ATTRIBUTE_ARCHIVE, "0x22", ATTRIBUTE_HIDDEN | ATTRIBUTE_ARCHIVE},
        {ATTRIBUTE_SYSTEM, "0x4", ATTRIBUTE_SYSTEM},
        {0, "0x0", 0},
        {ATTRIBUTE_ARCHIVE, "none", ATTRIBUTE_ARCHIVE},
        {ATTRIBUTE_READ_ONLY | ATTRIBUTE_HIDDEN, "0x2", ATTRIBUTE_READ_ONLY | ATTRIBUTE_HIDDEN},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(dos_set_attributes("D:\\FILE.TXT", c.set), 0) << c.set;
        EXPECT_EQ(xattr_text(host("d/FILE.TXT")), c.stored) << c.set;
        uint16_t attributes = 0xFFFF;
        ASSERT_EQ(dos_get_attributes("D:\\file.txt", &attributes), 0);
        EXPECT_EQ(attributes, c.read) << c.set;
    }
    // Written by another DOS emulator.
    ASSERT_EQ(setxattr(host("d/FILE.TXT").c_str(), DOS_ATTRIBUTE_XATTR, "0x6", 3, 0), 0);
    uint16_t attributes = 0;
    ASSERT_EQ(dos_get_attributes("D:\\FILE.TXT", &attributes), 0);
    EXPECT_EQ(attributes & ~ATTRIBUTE_READ_ONLY, ATTRIBUTE_HIDDEN | ATTRIBUTE_SYSTEM);

    ASSERT_EQ(dos_get_attributes("D:\\SUB", &attributes), 0);
    EXPECT_EQ(attributes, ATTRIBUTE_DIRECTORY);
    EXPECT_EQ(dos_set_attributes("D:\\FILE.TXT", ATTRIBUTE_DIRECTORY), DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_set_attributes("D:\\FILE.TXT", ATTRIBUTE_VOLUME), DOS_ACCESS_DENIED);
    EXPECT_EQ(dos_get_attributes("D:\\MISSING", &attributes), DOS_FILE_NOT_FOUND);
    EXPECT_EQ(dos_set_attributes("D:\\NODIR\\X", 0), DOS_PATH_NOT_FOUND);

    // Create gives a file the attribute asked for, archive included.
    ASSERT_EQ(dos_set_attributes("D:\\FILE.TXT", ATTRIBUTE_HIDDEN), 0);
    int16_t handle = 0;
    ASSERT_EQ(dos_create("D:\\FILE.TXT", 0, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(xattr_text(host("d/FILE.TXT")), "none");
    ASSERT_EQ(dos_create("D:\\HIDDEN.TXT", ATTRIBUTE_HIDDEN, &handle), 0);
    ASSERT_EQ(dos_close(handle), 0);
    EXPECT_EQ(xattr_text(host("d/HIDDEN.TXT")), "0x22");
}

using StampsTest = LayerTest;

// Stamps are local time (the fixture's zone is UTC+3), 2-second steps.
TEST_F(StampsTest, StampsRoundTripInLocalTime)
{
    make_directory("d");
    write_file("d/FILE.TXT", "x");
    start_layer({{'D', "d"}}, "d");
    struct Case {
        file_stamp stamp;
        time_t host_seconds; // UTC
    } cases[] = {
        {{(11 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 15}, 669032430 - 3 * 3600},
        {{(0 << 9) | (1 << 5) | 1, 0}, 315532800 - 3 * 3600}, // 1980-01-01 00:00:00
        {{(44 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29}, 1735689598 - 3 * 3600},
        {MARKER, 315532800 - 86400 + 62 - 3 * 3600}, // 1979-12-31 00:01:02
    };
    for (const Case& c : cases) {
        set_stamp_through_handle("D:\\FILE.TXT", OPEN_FOR_WRITING, c.stamp);
        EXPECT_EQ(modification_time(host("d/FILE.TXT")).tv_sec, c.host_seconds) << c.stamp.date;
        file_stamp read = stamp_through_handle("D:\\FILE.TXT");
        EXPECT_EQ(read.date, c.stamp.date);
        EXPECT_EQ(read.time, c.stamp.time);
    }
    // Any date without month or day is the last day before 1980.
    set_stamp_through_handle("D:\\FILE.TXT", OPEN_FOR_WRITING, {(5 << 9) | (0 << 5) | 9, 0x0021});
    EXPECT_EQ(modification_time(host("d/FILE.TXT")).tv_sec, 315532800 - 86400 + 62 - 3 * 3600);
    // Before 1980: date word 0 and the time of day.
    set_modification_time(host("d/FILE.TXT"), 100000000, 0); // 1973-03-03 12:46:40 local
    file_stamp read = stamp_through_handle("D:\\FILE.TXT");
    EXPECT_EQ(read.date, 0);
    EXPECT_EQ(read.time, (12 << 11) | (46 << 5) | 20);
}

namespace {

// Whether the stamp of a host time is the C library's local time, packed.
bool packs_like_localtime(time_t seconds)
{
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return false;
    file_stamp stamp = stamp_from_time({seconds, 0});
    uint16_t time = (uint16_t)(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    uint16_t date =
        local.tm_year < 80
            ? 0
            : (uint16_t)((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    return stamp.time == time && stamp.date == date;
}

long offset_at(time_t seconds)
{
    struct tm local;
    localtime_r(&seconds, &local);
    return local.tm_gmtoff;
}

} // namespace

// Packing agrees with the C library's local time in zones with daylight
// saving, half-hour and odd historical offsets, around every change of
// offset from 1970 to 2040 and in between.
TEST_F(StampsTest, PackingFollowsTheZoneAcrossItsChanges)
{
    const char* zones[] = {"Europe/Berlin", "Australia/Lord_Howe", "Asia/Kathmandu",
                           "Africa/Monrovia", "ZZZ-3"};
    const time_t scan_step = 6 * 3600, near = 20 * 60, end = 2208988800;
    for (const char* zone : zones) {
        setenv("TZ", zone, 1);
        tzset();
        dos_layer_reset();
        for (time_t at = 0; at + scan_step < end; at += scan_step) {
            ASSERT_TRUE(packs_like_localtime(at)) << zone << " " << at;
            if (offset_at(at) == offset_at(at + scan_step))
                continue;
            time_t low = at, high = at + scan_step; // the change lies in (low, high]
            while (high - low > 1) {
                time_t middle = low + (high - low) / 2;
                (offset_at(middle) == offset_at(low) ? low : high) = middle;
            }
            for (time_t seconds = high - near; seconds <= high + near; seconds += 7)
                ASSERT_TRUE(packs_like_localtime(seconds)) << zone << " " << seconds;
            for (time_t seconds = high - 3; seconds <= high + 3; seconds++)
                ASSERT_TRUE(packs_like_localtime(seconds)) << zone << " " << seconds;
        }
    }
}

TEST_F(StampsTest, StampSetThroughAHandleIsStoredAtClose)
{
    make_directory("d");
    write_file("d/FILE.TXT", "x");
    chmod(host("d/FILE.TXT").c_str(), 0444);
    set_modification_time(host("d/FILE.TXT"), 1000000000, 0);
    start_layer({{'D', "d"}}, "d");
    file_stamp wanted = {(20 << 9) | (6 << 5) | 1, (8 << 11)};
    int16_t handle = 0;
    ASSERT_EQ(dos_open("D:\\FILE.TXT", OPEN_FOR_READING, &handle), 0); // read-only is fine
    ASSERT_EQ(dos_set_stamp(handle, &wanted), 0);
    file_stamp read = {0, 0};
    ASSERT_EQ(dos_get_stamp(handle, &read), 0);
    EXPECT_EQ(read.date, wanted.date);
    EXPECT_EQ(read.time, wanted.time);
    EXPECT_EQ(modification_time(host("d/FILE.TXT")).tv_sec, 1000000000);
    ASSERT_EQ(dos_close(handle), 0);
    read = stamp_through_handle("D:\\FILE.TXT");
    EXPECT_EQ(read.date, wanted.date);
    EXPECT_EQ(read.time, wanted.time);
}

// The copier's probe: marker stamp on one file, then its old stamp back. The
// file gets its exact earlier time; the other file is untouched.
TEST_F(StampsTest, OldStampSetAgainGivesBackTheExactTime)
{
    make_directory("d");
    write_file("d/ONE.TXT", "same");
    write_file("d/TWO.TXT", "same");
    set_modification_time(host("d/ONE.TXT"), 1600000001, 123456789);
    set_modification_time(host("d/TWO.TXT"), 1600000001, 987654321);
    start_layer({{'D', "d"}}, "d");

    file_stamp before = stamp_through_handle("D:\\TWO.TXT");
    set_stamp_through_handle("D:\\TWO.TXT", OPEN_FOR_WRITING, MARKER);
    file_stamp other = stamp_through_handle("D:\\ONE.TXT");
    EXPECT_NE(other.date, MARKER.date);
    set_stamp_through_handle("D:\\TWO.TXT", OPEN_FOR_WRITING, before);
    struct timespec two = modification_time(host("d/TWO.TXT"));
    struct timespec one = modification_time(host("d/ONE.TXT"));
    EXPECT_EQ(two.tv_sec, 1600000001);
    EXPECT_EQ(two.tv_nsec, 987654321);
    EXPECT_EQ(one.tv_sec, 1600000001);
    EXPECT_EQ(one.tv_nsec, 123456789);

    // Another stamp is stored in its 2-second form.
    file_stamp later = before;
    later.time = (uint16_t)(later.time + 1);
    set_stamp_through_handle("D:\\TWO.TXT", OPEN_FOR_WRITING, MARKER);
    set_stamp_through_handle("D:\\TWO.TXT", OPEN_FOR_WRITING, later);
    two = modification_time(host("d/TWO.TXT"));
    EXPECT_EQ(two.tv_nsec, 0);
    EXPECT_EQ(two.tv_sec, 1600000002);
}

namespace {

// Whether the calling thread has SIGINT, SIGTERM, SIGHUP and SIGTSTP all
// blocked (true) or none of them (false); anything between fails.
bool ending_signals_held(void)
{
    sigset_t mask;
    EXPECT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &mask), 0);
    int held = 0;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGTSTP})
        held += sigismember(&mask, number);
    EXPECT_TRUE(held == 0 || held == 4) << held;
    return held == 4;
}

} // namespace

// A stamp stored on an opened file holds the ending signals off until the
// file has its exact time again, or until its last handle is closed; a
// created file's stamp holds nothing.
TEST_F(StampsTest, SignalsAreHeldWhileAFileIsAwayFromItsTime)
{
    make_directory("d");
    write_file("d/ONE.TXT", "one");
    set_modification_time(host("d/ONE.TXT"), 1600000001, 123456789);
    start_layer({{'D', "d"}}, "d");
    ASSERT_FALSE(ending_signals_held());
    file_stamp own = stamp_through_handle("D:\\ONE.TXT");

    // The probe's way: a second handle kept for the restore.
    int16_t marking = 0, restoring = 0;
    ASSERT_EQ(dos_open("D:\\ONE.TXT", OPEN_FOR_WRITING, &marking), 0);
    ASSERT_EQ(dos_open("D:\\ONE.TXT", OPEN_FOR_WRITING, &restoring), 0);
    ASSERT_EQ(dos_set_stamp(marking, &MARKER), 0);
    EXPECT_FALSE(ending_signals_held()); // nothing stored yet
    ASSERT_EQ(dos_close(marking), 0);
    EXPECT_TRUE(ending_signals_held());
    EXPECT_EQ(stamp_through_handle("D:\\ONE.TXT").time, MARKER.time); // a look changes nothing
    EXPECT_TRUE(ending_signals_held());
    ASSERT_EQ(dos_set_stamp(restoring, &own), 0);
    ASSERT_EQ(dos_close(restoring), 0);
    EXPECT_FALSE(ending_signals_held());
    EXPECT_EQ(modification_time(host("d/ONE.TXT")).tv_nsec, 123456789);

    // A stamp never taken back: the hold ends with the file's last handle.
    set_stamp_through_handle("D:\\ONE.TXT", OPEN_FOR_WRITING, MARKER);
    EXPECT_FALSE(ending_signals_held());

    int16_t created = 0;
    ASSERT_EQ(dos_create("D:\\NEW.TXT", 0, &created), 0);
    ASSERT_EQ(dos_set_stamp(created, &MARKER), 0);
    ASSERT_EQ(dos_close(created), 0);
    EXPECT_FALSE(ending_signals_held());
}

// A second marker stored before the first one is taken back: the old stamp
// still gives back the exact time from before the first.
TEST_F(StampsTest, ExactTimeComesBackAfterTwoMarkers)
{
    make_directory("d");
    write_file("d/ONE.TXT", "one");
    set_modification_time(host("d/ONE.TXT"), 1600000001, 123456789);
    start_layer({{'D', "d"}}, "d");
    file_stamp own = stamp_through_handle("D:\\ONE.TXT");
    const file_stamp second_marker = {0x0000, 0x0042};
    set_stamp_through_handle("D:\\ONE.TXT", OPEN_FOR_WRITING, MARKER);
    set_stamp_through_handle("D:\\ONE.TXT", OPEN_FOR_WRITING, second_marker);
    set_stamp_through_handle("D:\\ONE.TXT", OPEN_FOR_WRITING, own);
    struct timespec time = modification_time(host("d/ONE.TXT"));
    EXPECT_EQ(time.tv_sec, 1600000001);
    EXPECT_EQ(time.tv_nsec, 123456789);
}
