/*
 * Tests offer_update against the fake disk: each test resets it, lays out the new file on C:, a
 * found copy and sometimes a backup name, and queues the keys to be read. The tests then call
 * offer_update and check the printed dialogue, the files' contents and stamps, and the copies the
 * fake recorded.
 */
#include <gtest/gtest.h>

#include <string>

#include "fake_dos.h"
#include "offer.h"
#include "update_main.h"

namespace {

// Packed as file_stamp describes: the date is 1991 (1980 + 11), month 3, day 15, and the time is
// 10:20:30, since the last field holds seconds divided by two.
const file_stamp OLD_STAMP = {(11 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 15}; // 1991-03-15
// By the same packing, this is 23:59:58 on 2024-12-31.
const file_stamp NEW_STAMP = {(44 << 9) | (12 << 5) | 31,
                              (23 << 11) | (59 << 5) | 29}; // 2024-12-31
const char NEW_FILE[] = "C:EDIT.COM";
const char FOUND[] = "D:\\X\\EDIT.COM";
const char BACKUP[] = "D:\\X\\EDIT.old";

// A yes to the offer of D:\X\EDIT.COM, whose backup name already exists.
// When the backup is another name for the new file, its copy is refused
// silently and the found copy is not updated; neither file changes.
TEST(OfferUpdate, BackupThatIsTheNewFileIsNeverWritten)
{
    // The prompt shows the found path and the date passed in as month-day-year (3-15-91), followed
    // by the echoed key.
    const std::string offer = "Update?  D:\\X\\EDIT.COM 3-15-91  y/n: y";
    struct offer_case {
        const char* what;
        bool backup_is_new_file;
        bool stamps_ignored;
        int16_t identity;
        std::string keys;
        std::string output;
        std::string found_data;
        std::string backup_data;
    } cases[] = {
        {"another name", true, false, IDENTITY_REAL, "y", offer + "\n", "old", "new contents"},
        {"another name, blind, ignored", true, true, -1, "y", offer + "\n", "old", "new contents"},
        {"a backup of its own", false, false, IDENTITY_REAL, "yy",
         offer + "\nDestination file exists. Overwrite D:\\X\\EDIT.old ?  y/n:  y\n"
                 "\nD:\\X\\EDIT.COM\n  1 file copied.\n\n\n",
         "new contents", "old"},
    };
    // Only the third case has a real backup, so it needs a second 'y' for the overwrite question;
    // the other two consume one key and print nothing after the offer.
    for (const offer_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_reset();
        fake_disk& fake = disk();
        fake.add_file(NEW_FILE, "new contents", NEW_STAMP);
        fake.add_file(FOUND, "old", OLD_STAMP);
        if (c.backup_is_new_file)
            fake.add_name(BACKUP, NEW_FILE);
        else
            fake.add_file(BACKUP, "older backup", OLD_STAMP);
        fake.stamps_ignored = c.stamps_ignored;
        fake.identity = c.identity;
        fake.keys = c.keys;
        settings.file_name = "EDIT.COM";
        settings.start_drive_letter = 'C';

        offer_update(FOUND, OLD_STAMP.date);

        EXPECT_EQ(fake.output, c.output);
        EXPECT_EQ(fake.find(NEW_FILE)->data, "new contents");
        EXPECT_TRUE(fake.find(NEW_FILE)->stamp.date == NEW_STAMP.date &&
                    fake.find(NEW_FILE)->stamp.time == NEW_STAMP.time);
        EXPECT_EQ(fake.find(FOUND)->data, c.found_data);
        // Where the backup name is bound to NEW_FILE, reading it gives the new file's data.
        EXPECT_EQ(fake.find(BACKUP)->data, c.backup_is_new_file ? "new contents" : c.backup_data);
        EXPECT_TRUE(fake.keys.empty());
        // gtest evaluates the streamed message only when the check fails, so front() is reached
        // only when a fault is present.
        EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
        EXPECT_EQ(fake.open_handle_count(), 0);
    }
}

// The backup takes the permissions of the copy it keeps; the new file
// those of the copy it replaces.
TEST(OfferUpdate, CopiesAskForThePermissionsTheyKeep)
{
    fake_reset();
    fake_disk& fake = disk();
    fake.add_file(NEW_FILE, "new contents", NEW_STAMP);
    fake.add_file(FOUND, "old", OLD_STAMP);
    fake.keys = "y";
    settings.file_name = "EDIT.COM";
    settings.start_drive_letter = 'C';

    offer_update(FOUND, OLD_STAMP.date);

    // The backup of the found copy is created first, then the found copy itself is replaced.
    const std::vector<std::pair<std::string, uint8_t>> expected = {
        {BACKUP, PERMISSIONS_OF_SOURCE}, {FOUND, PERMISSIONS_OF_REPLACED}};
    EXPECT_EQ(fake.copies_created, expected);
    EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
}

} // namespace
