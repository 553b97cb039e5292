/*
 * Drives copy_file and protect_from_copies against the fake DOS services, with one table of cases
 * per test. Each case resets the fake disk, lays out files, extra names and knobs, and runs one
 * copy. It then checks the return value, the console text, and every file's data, stamp and
 * attributes. Where the DOS build and the host build expect different results, both expectations
 * sit side by side and BUILT_FOR_DOS picks one. The fixture's teardown checks that the fake saw no
 * misuse and that every handle was closed.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "copier.h"
#include "fake_dos.h"

namespace {

// Packed as a FAT directory entry stores them: the date word holds years since 1980 from bit 9,
// the month from bit 5 and the day in the low five bits. The time word holds hours from bit 11,
// minutes from bit 5 and halved seconds below.
const file_stamp OLD_STAMP = {(11 << 9) | (3 << 5) | 15, (10 << 11) | (20 << 5) | 15}; // 1991-03-15
const file_stamp NEW_STAMP = {(44 << 9) | (12 << 5) | 31,
                              (23 << 11) | (59 << 5) | 29}; // 2024-12-31
// The stamp of the cases labelled marker. In every such case the expected outcomes, marker_set
// included, equal those of the same case with OLD_STAMP.
const file_stamp MARKER = {0x0000, 0x0021};
const char SOURCE[] = "C:\\NEW\\EDIT.COM";
const char DESTINATION[] = "D:\\UTIL\\EDIT.COM";
#if defined(UPDATE_FOR_DOS)
// Selects which expectation column applies where the two builds' copiers decide differently.
const bool BUILT_FOR_DOS = true;
#else
const bool BUILT_FOR_DOS = false;
#endif

// Compares both words, so that tests can check stamps with EXPECT_TRUE(a == b).
bool operator==(const file_stamp& first, const file_stamp& second)
{
    return first.date == second.date && first.time == second.time;
}

class CopyFile : public testing::Test {
protected:
    void SetUp() override { fake_reset(); }
    void TearDown() override
    {
        // The streamed front() is evaluated only when the expectation fails, that is only when
        // faults is non-empty.
        EXPECT_TRUE(disk().faults.empty()) << disk().faults.front();
        EXPECT_EQ(disk().open_handle_count(), 0);
    }
    // Bound once to the disk object. fake_reset assigns a fresh value into that same object, so
    // this reference stays valid across resets.
    fake_disk& fake = disk();
};

// An existing destination that differs from the source, answered 'n' where
// the level asks.
TEST_F(CopyFile, LevelDecidesMessagesAndTheQuestion)
{
    const std::string prompt = "\nDestination file exists. Overwrite D:\\UTIL\\EDIT.COM ?  y/n:  ";
    const std::string progress = "\nD:\\UTIL\\EDIT.COM\n  1 file copied.\n\n";
    // A key of 0 queues no key, so a level that asked anyway would read past the queue and record
    // a fault. From the table: -1 asks and reports a refusal; 0 asks and shows progress; 1 shows
    // progress without asking; 3 asks but prints nothing after the answer; 2 and 4 stay silent.
    struct level_case {
        int16_t level;
        char key;
        int16_t result;
        std::string output;
    } cases[] = {
        {-1, 'n', -1, prompt + "n\nFile not copied.\n"},
        {0, 'y', 0, prompt + "y\n" + progress},
        {1, 0, 0, progress},
        {2, 0, 0, ""},
        {3, 'n', -1, prompt + "n"},
        {3, 'Y', 0, prompt + "Y\n"},
        {4, 0, 0, ""},
    };
    for (const level_case& c : cases) {
        // Reset for each case, because SetUp runs only once for the whole table.
        fake_reset();
        // Hidden and archive on the source let the check below see that the copy takes the
        // source's attributes rather than the old destination's.
        disk().add_file(SOURCE, "new contents", NEW_STAMP, ATTRIBUTE_ARCHIVE | ATTRIBUTE_HIDDEN);
        disk().add_file(DESTINATION, "old", OLD_STAMP);
        if (c.key != 0)
            disk().keys = std::string(1, c.key);
        EXPECT_EQ(copy_file(SOURCE, DESTINATION, c.level), c.result) << c.level;
        EXPECT_EQ(disk().output, c.output) << c.level;
        const fake_file* copy = disk().find(DESTINATION);
        if (c.result == 0) {
            EXPECT_EQ(copy->data, "new contents");
            EXPECT_TRUE(copy->stamp == NEW_STAMP);
            EXPECT_EQ(copy->attributes, ATTRIBUTE_ARCHIVE | ATTRIBUTE_HIDDEN);
        } else {
            // A refused copy leaves the destination's data and stamp as they were.
            EXPECT_EQ(copy->data, "old");
            EXPECT_TRUE(copy->stamp == OLD_STAMP);
        }
        // An empty queue shows that each level that asks read exactly the one key provided.
        EXPECT_TRUE(disk().keys.empty()) << c.level;
    }
}

TEST_F(CopyFile, ErrorsAreShownBelowLevelFour)
{
    // The missing source fails its Open with not found, printed as error 2. The read-only
    // destination is refused by the fake's Open for writing or Create with access denied, printed
    // as error 5. Level 4 suppresses both the message and the error text.
    struct error_case {
        const char* source;
        uint16_t destination_attributes;
        int16_t level;
        std::string output;
        std::string errors;
    } cases[] = {
        {"C:\\NEW\\GONE.COM", 0, 3, "Could not access file C:\\NEW\\GONE.COM\n", "error 2\n"},
        {"C:\\NEW\\GONE.COM", 0, 4, "", ""},
        {SOURCE, ATTRIBUTE_READ_ONLY, 1, "Error accessing file D:\\UTIL\\EDIT.COM\n", "error 5\n"},
        {SOURCE, ATTRIBUTE_READ_ONLY, 4, "", ""},
    };
    for (const error_case& c : cases) {
        fake_reset();
        disk().add_file(SOURCE, "new", NEW_STAMP);
        disk().add_file(DESTINATION, "old", OLD_STAMP, c.destination_attributes);
        EXPECT_EQ(copy_file(c.source, DESTINATION, c.level), -1);
        EXPECT_EQ(disk().output, c.output);
        EXPECT_EQ(disk().errors, c.errors);
        EXPECT_EQ(disk().find(DESTINATION)->data, "old");
        // A copy that fails part-way must still close whatever it opened.
        EXPECT_EQ(disk().open_handle_count(), 0);
    }
}

// Source and destination look alike (same size, stamp and attributes).
// The identity's word decides where it has one; where it is blind (cannot
// tell), the probe runs, and only a probe that finds two files lets the copy
// go on. Whatever happens, one file is never written into, and every file
// keeps its data and stamp. Where the marker stamp does not take (stamps
// ignored), the DOS build measures lengths; the host build refuses.
TEST_F(CopyFile, SameFileDecisionUnderEveryBlindSpot)
{
    enum answer { COPIED, REFUSED };
    // The fake returns any identity other than IDENTITY_REAL unchanged, so -1 is the identity
    // service's "cannot tell" answer.
    const int16_t BLIND = -1;
    const int16_t REAL = IDENTITY_REAL;
    const file_stamp OLD = OLD_STAMP;
    struct probe_case {
        const char* what;
        bool one_file;
        bool stamps_ignored;
        int16_t identity;
        file_stamp stamp;
        std::set<int> failing_opens; // 3: the probe's second destination handle, 4: the next open
        answer on_host;
        answer on_dos;
        // Expected when the copier set a stamp through a handle from Open. The fake counts those
        // apart from stamps set on created files.
        bool marker_set;
        // "same data" is 9 bytes. With one shared file, 9 is exactly what is already held; with
        // two files, 18 is. In either layout no byte is left for the probe.
        size_t capacity = SIZE_MAX; // room for the length probe's byte
    } cases[] = {
        {"one file", true, false, REAL, OLD, {}, REFUSED, REFUSED, false},
        {"one file, ignored", true, true, REAL, OLD, {}, REFUSED, REFUSED, false},
        {"one file, blind", true, false, BLIND, OLD, {}, REFUSED, REFUSED, true},
        {"one file, ignored, blind", true, true, BLIND, OLD, {}, REFUSED, REFUSED, true},
        {"one, ignored, blind, no room", true, true, BLIND, OLD, {}, REFUSED, REFUSED, true, 9},
        {"one file, marker", true, false, REAL, MARKER, {}, REFUSED, REFUSED, false},
        // The second marker tells.
        {"one file, marker, blind", true, false, BLIND, MARKER, {}, REFUSED, REFUSED, true},
        {"one file, marker, ignored, blind", true, true, BLIND, MARKER, {}, REFUSED, REFUSED, true},
        {"one file, blind, one handle", true, false, BLIND, OLD, {3}, REFUSED, REFUSED, false},
        {"one file, blind, source denied", true, false, BLIND, OLD, {4}, REFUSED, REFUSED, true},
        // A verdict of two files is taken as it is: no marker is set.
        {"two files", false, false, REAL, OLD, {}, COPIED, COPIED, false},
        {"two files, ignored", false, true, REAL, OLD, {}, COPIED, COPIED, false},
        {"two files, marker", false, false, REAL, MARKER, {}, COPIED, COPIED, false},
        {"two files, blind", false, false, BLIND, OLD, {}, COPIED, COPIED, true},
        {"two files, marker, blind", false, false, BLIND, MARKER, {}, COPIED, COPIED, true},
        {"two files, ignored, blind", false, true, BLIND, OLD, {}, REFUSED, COPIED, true},
        {"two, marker, ignored, blind", false, true, BLIND, MARKER, {}, REFUSED, COPIED, true},
        // A file that cannot be probed is refused rather than risked.
        {"two, ignored, blind, no room", false, true, BLIND, OLD, {}, REFUSED, REFUSED, true, 18},
        // With one handle on the destination its stamp could not be promised back.
        {"two files, blind, one handle", false, false, BLIND, OLD, {3}, REFUSED, REFUSED, false},
        {"two files, blind, source denied", false, false, BLIND, OLD, {4}, REFUSED, REFUSED, true},
    };
    for (const probe_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_reset();
        fake_disk& fake = disk();
        fake.add_file(SOURCE, "same data", c.stamp);
        // one_file makes DESTINATION a second path to the source's single file; otherwise the
        // destination is an equal but separate file.
        if (c.one_file)
            fake.add_name(DESTINATION, SOURCE);
        else
            fake.add_file(DESTINATION, "same data", c.stamp);
        fake.stamps_ignored = c.stamps_ignored;
        fake.identity = c.identity;
        fake.failing_opens = c.failing_opens;
        fake.capacity = c.capacity;

        int16_t result = copy_file(SOURCE, DESTINATION, 1);

        // The answer's value indexes expected_output: COPIED (0) selects the progress text,
        // REFUSED (1) the refusal.
        answer expected = BUILT_FOR_DOS ? c.on_dos : c.on_host;
        const char* expected_output[] = {
            "\nD:\\UTIL\\EDIT.COM\n  1 file copied.\n\n",
            "Cannot copy file C:\\NEW\\EDIT.COM to itself.\n",
        };
        EXPECT_EQ(result, expected == COPIED ? 0 : -1);
        EXPECT_EQ(fake.output, expected_output[expected]);
        EXPECT_EQ(fake.stamps_set_on_opened > 0, c.marker_set);
        EXPECT_EQ(fake.find(SOURCE)->data, "same data");
        EXPECT_EQ(fake.find(DESTINATION)->data, "same data");
        // Each file must keep its stamp, so any marker stamp the probe set has to be restored
        // before the handle closes.
        EXPECT_TRUE(fake.find(SOURCE)->stamp == c.stamp);
        EXPECT_TRUE(fake.find(DESTINATION)->stamp == c.stamp);
        EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
        EXPECT_EQ(fake.open_handle_count(), 0);
    }
}

// Another program appends to the one file between the copier's two status
// queries, so source and destination no longer look alike: the identity is
// asked all the same, and the file keeps every byte.
TEST_F(CopyFile, FileThatGrowsWhileItIsCheckedIsNotCopiedOntoItself)
{
    struct race_case {
        const char* what;
        bool one_file;
        int16_t result;
        std::string output;
        std::string destination_data;
    } cases[] = {
        {"one file", true, -1, "Cannot copy file C:\\NEW\\EDIT.COM to itself.\n",
         "same data, more"},
        {"two files", false, 0, "\nD:\\UTIL\\EDIT.COM\n  1 file copied.\n\n", "same data"},
    };
    for (const race_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_reset();
        disk().add_file(SOURCE, "same data", OLD_STAMP);
        if (c.one_file)
            disk().add_name(DESTINATION, SOURCE);
        else
            disk().add_file(DESTINATION, "same data", OLD_STAMP);
        // The second query is the destination's, and it appends ", more" before the size is read.
        // With one file, both names see the grown data. With two files only the destination grows,
        // and the copy then replaces it with the source's "same data".
        disk().grow_at_status_query = 2; // the destination's, after the source's
        disk().growth = ", more";
        EXPECT_EQ(copy_file(SOURCE, DESTINATION, 1), c.result);
        EXPECT_EQ(disk().output, c.output);
        EXPECT_EQ(disk().find(SOURCE)->data, c.one_file ? "same data, more" : "same data");
        EXPECT_EQ(disk().find(DESTINATION)->data, c.destination_data);
    }
}

// The backup's copy never writes into the protected file (the run's new
// file), whatever name the backup gives it: refused silently at the
// backup's level, as a copy onto itself; a backup that is a file of its own
// is still replaced after the question.
TEST_F(CopyFile, NeverWritesIntoTheProtectedFile)
{
    // found is the copy's source and backup its destination, while SOURCE is the file under
    // protection.
    const char found[] = "D:\\X\\EDIT.COM";
    const char backup[] = "D:\\X\\EDIT.old";
    const std::string question =
        "\nDestination file exists. Overwrite D:\\X\\EDIT.old ?  y/n:  y\n";
    struct protected_case {
        const char* what;
        bool backup_is_new_file;
        bool stamps_ignored;
        int16_t identity;
        file_stamp new_stamp;
        int16_t on_host;
        int16_t on_dos;
    } cases[] = {
        {"another name", true, false, IDENTITY_REAL, NEW_STAMP, -1, -1},
        {"blind identity", true, false, -1, NEW_STAMP, -1, -1},
        {"blind identity, carrying the marker", true, false, -1, MARKER, -1, -1},
        {"blind identity, stamps ignored", true, true, -1, NEW_STAMP, -1, -1},
        {"a backup of its own, alike", false, false, IDENTITY_REAL, NEW_STAMP, 0, 0},
        {"a backup of its own, alike, blind identity", false, false, -1, NEW_STAMP, 0, 0},
        {"a backup of its own, alike, stamps ignored, blind", false, true, -1, NEW_STAMP, -1, 0},
    };
    for (const protected_case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_reset();
        fake_disk& fake = disk();
        fake.add_file(SOURCE, "new contents", c.new_stamp);
        fake.add_file(found, "old", OLD_STAMP);
        // Makes the backup name a second path to the protected file itself.
        if (c.backup_is_new_file)
            fake.add_name(backup, SOURCE);
        else
            fake.add_file(backup, "new contents", c.new_stamp);
        fake.stamps_ignored = c.stamps_ignored;
        fake.identity = c.identity;
        // The expected result also sets the keys: "y" is queued only where the copy goes on,
        // because a refusal here asks nothing.
        int16_t result = BUILT_FOR_DOS ? c.on_dos : c.on_host;
        fake.keys = result == 0 ? "y" : "";

        // Protection is set around this one call only and cleared with nullptr, so the next case
        // starts without it.
        protect_from_copies(SOURCE);
        EXPECT_EQ(copy_file(found, backup, 3), result);
        protect_from_copies(nullptr);

        EXPECT_EQ(fake.output, result == 0 ? question : "");
        EXPECT_EQ(fake.find(SOURCE)->data, "new contents");
        EXPECT_TRUE(fake.find(SOURCE)->stamp == c.new_stamp);
        EXPECT_EQ(fake.find(found)->data, "old");
        // The backup still holds "new contents" when it is the protected file or the copy was
        // refused; otherwise it now holds found's "old".
        bool backup_kept = c.backup_is_new_file || result != 0;
        EXPECT_EQ(fake.find(backup)->data, backup_kept ? "new contents" : "old");
        EXPECT_TRUE(fake.faults.empty()) << fake.faults.front();
        EXPECT_EQ(fake.open_handle_count(), 0);
    }
}

TEST_F(CopyFile, DestinationThatNamesADirectoryReceivesTheSourceName)
{
    // Each directory row goes into the fake's directory set, so the status query reports a
    // directory and the source's name is appended. Only a backslash separates the source's name,
    // so "C:EDIT.COM" and "C:/NEW/EDIT.COM" are appended whole. "D:" is queried as "D:." and gets
    // the name with no separator, while a root keeps its own backslash.
    struct directory_case {
        const char* source;
        const char* destination;
        const char* directory; // as the status query sees it
        // The path the copy is expected to create and to print.
        const char* effective;
    } cases[] = {
        {SOURCE, "D:\\TOOLS", "D:\\TOOLS", "D:\\TOOLS\\EDIT.COM"},
        {SOURCE, "D:\\", "D:\\", "D:\\EDIT.COM"},
        {SOURCE, "D:", "D:.", "D:EDIT.COM"},
        {"C:EDIT.COM", "D:\\TOOLS", "D:\\TOOLS", "D:\\TOOLS\\C:EDIT.COM"},
        {"C:/NEW/EDIT.COM", "D:\\TOOLS", "D:\\TOOLS", "D:\\TOOLS\\C:/NEW/EDIT.COM"},
    };
    for (const directory_case& c : cases) {
        fake_reset();
        disk().add_file(c.source, "data", NEW_STAMP);
        disk().directories.insert(c.directory);
        EXPECT_EQ(copy_file(c.source, c.destination, 1), 0) << c.destination;
        EXPECT_EQ(disk().output, std::string("\n") + c.effective + "\n  1 file copied.\n\n");
        ASSERT_NE(disk().find(c.effective), nullptr) << c.effective;
        EXPECT_EQ(disk().find(c.effective)->data, "data");
    }
}

TEST_F(CopyFile, DirectoryPathTooLongForTheSourceNameIsRefused)
{
    // "D:\\" is 3 characters, so the directory is EFFECTIVE_DESTINATION_SIZE - 5 long. Adding
    // "\\EDIT.COM" (9 characters) gives EFFECTIVE_DESTINATION_SIZE + 4, more than the buffer
    // holds.
    std::string directory = "D:\\" + std::string(EFFECTIVE_DESTINATION_SIZE - 8, 'L');
    fake.add_file(SOURCE, "data", NEW_STAMP);
    fake.directories.insert(directory);
    EXPECT_EQ(copy_file(SOURCE, directory.c_str(), 1), -1);
    EXPECT_EQ(fake.output, "Path too long, skipped: " + directory + "\\EDIT.COM\n");
    // Only the source remains, so nothing was created for the refused path.
    EXPECT_EQ(fake.files.size(), 1u);
}

TEST_F(CopyFile, CopiesEveryByteAndTheSourceStampAndAttributes)
{
    // Zero, one, and sizes at, below and above one 8192-byte block and several blocks.
    const size_t sizes[] = {0, 1, 8191, 8192, 8193, 3 * 8192 + 5};
    for (size_t size : sizes) {
        fake_reset();
        std::string data(size, '\0');
        for (size_t i = 0; i < size; ++i)
            data[i] = static_cast<char>(i * 7 + i / 8192);
        disk().add_file(SOURCE, data, OLD_STAMP, ATTRIBUTE_READ_ONLY | ATTRIBUTE_ARCHIVE);
        // Level 2 copies without output, so only the files are checked.
        EXPECT_EQ(copy_file(SOURCE, DESTINATION, 2), 0) << size;
        const fake_file* copy = disk().find(DESTINATION);
        EXPECT_EQ(copy->data, data) << size;
        EXPECT_TRUE(copy->stamp == OLD_STAMP) << size;
        EXPECT_EQ(copy->attributes, ATTRIBUTE_READ_ONLY | ATTRIBUTE_ARCHIVE) << size;
    }
}

TEST_F(CopyFile, FullDiskLeavesTheDestinationEmptyAndSaysSo)
{
    fake.add_file(SOURCE, std::string(20000, 'n'), NEW_STAMP);
    fake.add_file(DESTINATION, "old", OLD_STAMP);
    // 29000 leaves room for only 9000 bytes beyond the source's 20000 (and 3 fewer while the
    // destination still holds "old"), so the copy comes up short part-way.
    fake.capacity = 20000 + 9000;
    EXPECT_EQ(copy_file(SOURCE, DESTINATION, 1), -1);
    EXPECT_EQ(fake.output,
              "\nD:\\UTIL\\EDIT.COM\nInsufficient space to write file D:\\UTIL\\EDIT.COM\n");
    // After a short write the destination is expected to be empty, not partly copied.
    EXPECT_EQ(fake.find(DESTINATION)->data, "");
    EXPECT_EQ(fake.find(SOURCE)->data, std::string(20000, 'n'));
}

} // namespace
