// Stamps: a packed date and time is the modification time in local time.
// When a stamp is stored that equals, in 2-second form, the time a file had
// before the layer last changed it, the file gets that exact time back, so
// setting a stamp and then the old one again leaves no trace.
#include <errno.h>
#include <string.h>

#include "dos_layer.h"

namespace {

enum {
    FIRST_YEAR = 1980,
    LAST_YEAR = FIRST_YEAR + 127,
    REMEMBERED_FILES = 64,
};

// The host time a file had before the layer last stored a stamp on it, and
// the time stored then.
struct earlier_time {
    bool used;
    dev_t device;
    ino_t inode;
    struct timespec time;
    struct timespec stored;
};

earlier_time earlier_times[REMEMBERED_FILES];
unsigned next_slot;

earlier_time* find_earlier(dev_t device, ino_t inode)
{
    for (earlier_time& slot : earlier_times)
        if (slot.used && slot.device == device && slot.inode == inode)
            return &slot;
    return nullptr;
}

// A file that still has the time the layer stored keeps its earlier time:
// a second marker stored before the first one is taken back must not make
// the first marker the time to return to.
void remember_earlier(const struct stat& status, const struct timespec& stored)
{
    earlier_time* slot = find_earlier(status.st_dev, status.st_ino);
    if (slot && same_time(slot->stored, status.st_mtim)) {
        slot->stored = stored;
        return;
    }
    if (!slot) {
        slot = &earlier_times[next_slot];
        next_slot = (next_slot + 1) % REMEMBERED_FILES;
    }
    *slot = earlier_time{true, status.st_dev, status.st_ino, status.st_mtim, stored};
}

// The zone's offset is looked up once for each quarter of an hour (offsets
// change only at such boundaries); a quarter in which it changes is looked
// up time by time.
enum { QUARTER_HOUR = 15 * 60, SECONDS_PER_DAY = 86400 };
struct zone_quarter {
    bool known;
    bool steady;
    time_t quarter;
    long offset;
};
zone_quarter last_quarter;

// The last stamp worked out: entries made together share their second.
struct remembered_stamp {
    bool known;
    time_t seconds;
    file_stamp stamp;
};
remembered_stamp last_stamp;

// Calendar date of a day count from 1970-01-01 (proleptic Gregorian).
void date_of_day(int64_t day, int* year, int* month, int* month_day)
{
    day += 719468;
    int64_t era = (day >= 0 ? day : day - 146096) / 146097;
    int64_t day_of_era = day - era * 146097;
    int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t shifted_month = (5 * day_of_year + 2) / 153;
    *month_day = (int)(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    *month = (int)(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    *year = (int)(year_of_era + era * 400 + (*month <= 2));
}

bool local_time(time_t seconds, struct tm* local)
{
    time_t quarter =
        seconds >= 0 ? seconds / QUARTER_HOUR : (seconds - QUARTER_HOUR + 1) / QUARTER_HOUR;
    if (!last_quarter.known || last_quarter.quarter != quarter) {
        struct tm start, end;
        time_t first = quarter * QUARTER_HOUR, last = first + QUARTER_HOUR - 1;
        if (!localtime_r(&first, &start) || !localtime_r(&last, &end))
            return localtime_r(&seconds, local) != nullptr;
        last_quarter =
            zone_quarter{true, start.tm_gmtoff == end.tm_gmtoff, quarter, start.tm_gmtoff};
    }
    if (!last_quarter.steady)
        return localtime_r(&seconds, local) != nullptr;
    int64_t shifted = (int64_t)seconds + last_quarter.offset;
    int64_t day = shifted >= 0 ? shifted / SECONDS_PER_DAY
                               : (shifted - SECONDS_PER_DAY + 1) / SECONDS_PER_DAY;
    int64_t second_of_day = shifted - day * SECONDS_PER_DAY;
    // Entries of one directory often share their day.
    static int64_t last_day = INT64_MIN;
    static int year, month, month_day;
    if (day != last_day) {
        date_of_day(day, &year, &month, &month_day);
        last_day = day;
    }
    local->tm_year = year - 1900;
    local->tm_mon = month - 1;
    local->tm_mday = month_day;
    local->tm_hour = (int)(second_of_day / 3600);
    local->tm_min = (int)(second_of_day / 60 % 60);
    local->tm_sec = (int)(second_of_day % 60);
    return true;
}

bool same_stamp(const file_stamp& first, const file_stamp& second)
{
    return first.date == second.date && first.time == second.time;
}

} // namespace

file_stamp stamp_from_time(const struct timespec& time)
{
    if (last_stamp.known && time.tv_sec == last_stamp.seconds)
        return last_stamp.stamp;
    struct tm local;
    if (!local_time(time.tv_sec, &local))
        return file_stamp{0, 0};
    int year = local.tm_year + 1900;
    if (year > LAST_YEAR)
        return file_stamp{(uint16_t)(127 << 9 | 12 << 5 | 31), (uint16_t)(23 << 11 | 59 << 5 | 29)};
    file_stamp stamp;
    stamp.time = (uint16_t)(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
    stamp.date =
        year < FIRST_YEAR
            ? 0
            : (uint16_t)((year - FIRST_YEAR) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
    last_stamp = remembered_stamp{true, time.tv_sec, stamp};
    return stamp;
}

struct timespec time_from_stamp(const file_stamp& stamp)
{
    struct tm local;
    memset(&local, 0, sizeof local);
    int month = stamp.date >> 5 & 0x0F;
    int day = stamp.date & 0x1F;
    if (month == 0 || day == 0) {
        // No calendar date: the last day before 1980, at the given time.
        local.tm_year = FIRST_YEAR - 1 - 1900;
        local.tm_mon = 11;
        local.tm_mday = 31;
    } else {
        local.tm_year = (stamp.date >> 9) + FIRST_YEAR - 1900;
        local.tm_mon = month - 1;
        local.tm_mday = day;
    }
    local.tm_hour = stamp.time >> 11;
    local.tm_min = stamp.time >> 5 & 0x3F;
    local.tm_sec = (stamp.time & 0x1F) * 2;
    local.tm_isdst = -1;
    struct timespec time;
    time.tv_sec = mktime(&local);
    time.tv_nsec = 0;
    return time;
}

int16_t store_stamp(int fd, const file_stamp& stamp)
{
    struct stat status;
    if (fstat(fd, &status) != 0)
        return dos_error_from_errno(errno, DOS_ACCESS_DENIED);
    earlier_time* earlier = find_earlier(status.st_dev, status.st_ino);
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    if (earlier && same_stamp(stamp_from_time(earlier->time), stamp))
        times[1] = earlier->time;
    else
        times[1] = time_from_stamp(stamp);
    hold_for_stamp(fd, status, times[1]);
    if (futimens(fd, times) != 0) {
        int host_error = errno;
        stamp_stored(fd, status, status.st_mtim);
        return dos_error_from_errno(host_error, DOS_ACCESS_DENIED);
    }
    stamp_stored(fd, status, times[1]);
    remember_earlier(status, times[1]);
    return 0;
}

void forget_stamps(void)
{
    last_quarter.known = false;
    last_stamp.known = false;
    memset(earlier_times, 0, sizeof earlier_times);
    next_slot = 0;
    forget_opened_files();
}
