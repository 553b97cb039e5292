/*
 * Tests make_backup_name from offer.h: a table of names checks when the extension is replaced by
 * ".old" and when ".old" is appended, and a sweep of buffer sizes checks that too small a buffer
 * gets -1 with nothing written past the given size.
 */
#include <gtest/gtest.h>

#include <string>

#include "offer.h"

namespace {

struct backup_case {
    const char* destination;
    const char* backup;
};

TEST(MakeBackupName, ReplacesOrAppendsTheExtension)
{
    const backup_case cases[] = {
        {"D:\\UTIL\\EDIT.COM", "D:\\UTIL\\EDIT.old"},
        {"D:\\UTIL\\MAKE.C", "D:\\UTIL\\MAKE.old"},
        {"D:\\UTIL\\README", "D:\\UTIL\\README.old"},
        {"D:\\UTIL\\AB", "D:\\UTIL\\AB.old"},     // the '\' ends the look back
        {"D:\\A", "D:\\A.old"},                   // fewer than 5 characters
        {"D:\\V1.0\\TOOL", "D:\\V1.0\\TOOL.old"}, // a directory's '.' is not looked at
        {"D:\\UTIL\\EDIT.OLD", "D:\\UTIL\\EDIT.old"},
        {"D:\\UTIL\\NAME.TEXT", "D:\\UTIL\\NAME.TEXT.old"}, // '.' five from the end
        {"D:\\X.", "D:\\X.old"},
        {"", ".old"},
    };
    for (const backup_case& c : cases) {
        char backup[BACKUP_NAME_SIZE];
        EXPECT_EQ(make_backup_name(backup, sizeof backup, c.destination), 0) << c.destination;
        EXPECT_STREQ(backup, c.backup) << c.destination;
    }
}

TEST(MakeBackupName, RefusesABufferTooSmallWithoutWritingPastIt)
{
    const char destination[] = "D:\\UTIL\\README"; // 14 characters, 18 with ".old"
    char guarded[32];
    for (size_t size = 0; size <= 19; ++size) {
        // Refill every byte with '#' before each call, so any byte written at or past size shows
        // in the check below.
        std::string(sizeof guarded, '#').copy(guarded, sizeof guarded);
        int16_t result = make_backup_name(guarded, size, destination);
        // 18 characters plus the terminating NUL need 19 bytes, so sizes 0 to 18 are refused.
        EXPECT_EQ(result, size >= 19 ? 0 : -1) << size;
        for (size_t i = size; i < sizeof guarded; ++i)
            ASSERT_EQ(guarded[i], '#') << "written past a buffer of " << size;
    }
}

} // namespace
