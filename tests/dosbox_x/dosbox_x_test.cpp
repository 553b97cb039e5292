// UPDATE.COM and TAGSCAN.COM in DOSBox-X on FAT16 disk images, beside the
// Linux programs on identical host folders.
//
// DOSBox 0.74 ignores Set File Date and Time and Set File Attributes. The FAT
// driver of DOSBox-X carries both out, so here a replaced copy must really
// carry its source's date, time and attributes, a backup those of the copy it
// saves, and the same-file probe's marker stamp really lands on the file and
// must be put back.
//
// Drives, all flat (every file in a root: the FAT driver lists the root again
// for any search whose mask holds the volume bit, so subdirectories would
// show twice):
//  - C: (c.img) the start drive: both programs, the new files in its root,
//    which is the current directory, the keys and RUN.BAT;
//  - D: (d.img) the copies to update, one file name per scenario;
//  - T: (t.img) a file found through a second drive letter, U:, that the
//    batch file mounts on the same image. Truename cannot tell that U:\TWIN.COM
//    and T:TWIN.COM are one file, so only the probe can refuse that copy.
// A source on a second image rather than on a folder mount: a folder mount
// keeps no attributes, and an image holds exact date and time words.
//
// The images are made with mtools (stamps from the host files' times, taken
// as UTC, attributes with mattrib) and read back after the run: directory
// entries straight from the image, contents with mcopy. One DOSBox-X launch
// (tests/dosbox_x/run_dosbox_x.js) runs every scenario; a crashed launch is
// repeated a few times with fresh images, then the suite fails with its reason.
//
// The Linux programs run each scenario on host folders with the same files,
// stamps (TZ=UTC) and attributes (write bit, user.DOSATTRIB). Outputs, exit
// codes and the files afterwards must be equal, apart from DOS's CR LF and
// the read-only copy, which the FAT driver of DOSBox-X lets be written (its
// own test shows both sides). Both platforms echo each key and nothing at the
// end of the keys; each search has a single candidate, so no listing order
// shows; names are compared in upper case (a new backup is EDIT.OLD on FAT,
// EDIT.old on the host).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_files_and_processes.h"

namespace fs = std::filesystem;

namespace {

using namespace dos_tests;

const char EMULATORS_PACKAGE[] = "emulators@8.4.2";
const char EMULATORS_VERSION_LINE[] = "\"version\": \"8.4.2\"";
const int LAUNCH_ATTEMPTS = 3; // a crashed launch is repeated, then reported
const int LAUNCH_TIME_LIMIT_SECONDS = 60;
const int NPM_TIME_LIMIT_SECONDS = 180;
const int DRIVER_CRASHED = 2;         // run_dosbox_x.js: crashed or never finished
const int TIMED_OUT = 124;            // timeout(1)
const int KILLED = -1;                // run(): ended by a signal
const int HIGHEST_EXIT_CODE_SEEN = 4; // the batch file tells 0 to 3 apart, and "4 or more"

// Disk image: 8 MiB, one FAT16 partition from sector 32, 64 heads of 32
// sectors (the geometry DOSBox-X reads from the partition entry).
const uint32_t SECTOR_SIZE = 512;
const uint32_t IMAGE_SECTORS = 16384;
const uint32_t PARTITION_START = 32;
const uint32_t HEADS = 64;
const uint32_t SECTORS_PER_TRACK = 32;
const uint32_t PARTITION_TABLE = 446;
const uint8_t FAT16_BELOW_32_MB = 0x04;
const uint8_t ACTIVE = 0x80;

const uint8_t READ_ONLY = 0x01, HIDDEN = 0x02, SYSTEM = 0x04, VOLUME = 0x08, ARCHIVE = 0x20;
const uint8_t LONG_NAME = 0x0F;
const uint8_t DELETED_ENTRY = 0xE5;
const size_t DIRECTORY_ENTRY_SIZE = 32;

const char BEGIN_MARK[] = "##BEGIN ";
const char READ_ONLY_SCENARIO[] = "UREADONL";
const char TRUENAMES[] = "NAMES"; // the names DOS resolves the two spellings of TWIN.COM to
const char EXIT_MARK[] = "##EXIT ";

// --- logs --------------------------------------------------------------------

// The last lines of a log, without the line end behind them.
std::string last_lines(std::string text, size_t count)
{
    text.erase(text.find_last_not_of("\r\n") + 1);
    size_t at = text.size();
    while (count-- > 0 && at > 0)
        at = text.rfind('\n', at - 1) == std::string::npos ? 0 : text.rfind('\n', at - 1);
    return text.substr(at);
}

// --- stamps -------------------------------------------------------------------

struct stamp {
    int year, month, day, hour, minute, second; // second even: DOS keeps 2-second steps
};

uint16_t date_word(const stamp& s)
{
    return static_cast<uint16_t>((s.year - 1980) << 9 | s.month << 5 | s.day);
}

uint16_t time_word(const stamp& s)
{
    return static_cast<uint16_t>(s.hour << 11 | s.minute << 5 | s.second / 2);
}

time_t utc_seconds(const stamp& s)
{
    struct tm t = {};
    t.tm_year = s.year - 1900;
    t.tm_mon = s.month - 1;
    t.tm_mday = s.day;
    t.tm_hour = s.hour;
    t.tm_min = s.minute;
    t.tm_sec = s.second;
    return timegm(&t);
}

// --- the fixture --------------------------------------------------------------

// What a file holds and carries, on a FAT image or a host folder.
struct file_state {
    std::string content;
    uint16_t date = 0;
    uint16_t time = 0;
    uint8_t attributes = 0;
    bool operator==(const file_state& other) const
    {
        return content == other.content && date == other.date && time == other.time &&
               attributes == other.attributes;
    }
};

std::ostream& operator<<(std::ostream& out, const file_state& f)
{
    char words[64];
    snprintf(words, sizeof words, "date %04X time %04X attributes %02X, ", f.date, f.time,
             f.attributes);
    return out << words << f.content.size() << " bytes";
}

using drive_files = std::map<std::string, file_state>; // upper-case name -> state

file_state state(const std::string& content, const stamp& when, uint8_t attributes)
{
    return {content, date_word(when), time_word(when), attributes};
}

// The file's stamp as host time, taken as UTC. Date word 0 is 31 December
// 1979 at the time of day, as the host layer stores it.
time_t host_time(const file_state& f)
{
    if (f.date == 0)
        return utc_seconds({1979, 12, 31, f.time >> 11, f.time >> 5 & 0x3F, (f.time & 0x1F) * 2});
    return utc_seconds({(f.date >> 9) + 1980, f.date >> 5 & 0x0F, f.date & 0x1F, f.time >> 11,
                        f.time >> 5 & 0x3F, (f.time & 0x1F) * 2});
}

const stamp PROGRAM_STAMP = {2026, 12, 12, 12, 0, 0};

// The new files on C: and the copies on D: and T:.
const file_state NEW_EDIT =
    state("EDIT version 2\r\n", {1993, 8, 9, 10, 20, 34}, READ_ONLY | HIDDEN | SYSTEM | ARCHIVE);
const file_state OLD_EDIT =
    state("EDIT version 1, the old one\r\n", {1991, 3, 15, 9, 8, 6}, HIDDEN);
const file_state NEW_ASKN = state("ASKN version 2\r\n", {1995, 5, 5, 5, 5, 4}, ARCHIVE);
const file_state OLD_ASKN = state("ASKN version 1\r\n", {1992, 2, 2, 2, 2, 2}, ARCHIVE);
const file_state BACKUP_ASKN = state("ASKN version 0\r\n", {1990, 1, 1, 1, 1, 0}, SYSTEM);
const file_state NEW_ASKY = state("ASKY version 2\r\n", {1995, 6, 7, 8, 9, 10}, SYSTEM | ARCHIVE);
const file_state OLD_ASKY =
    state("ASKY version 1, the old one\r\n", {1992, 4, 5, 6, 7, 8}, HIDDEN | ARCHIVE);
const file_state BACKUP_ASKY = state("ASKY version 0\r\n", {1990, 2, 3, 4, 5, 6}, ARCHIVE);
const file_state NEW_RO = state("RO version 2\r\n", {1996, 6, 6, 6, 6, 6}, ARCHIVE);
const file_state OLD_RO =
    state("RO version 1, read-only\r\n", {1991, 1, 2, 3, 4, 6}, READ_ONLY | ARCHIVE);
// Found where it is the source itself: not read-only, so the probe runs.
const file_state SELF = state("SELF\r\n", {1994, 1, 2, 3, 4, 6}, HIDDEN | SYSTEM | ARCHIVE);
const file_state TWIN = state("TWIN\r\n", {2003, 4, 5, 6, 7, 8}, SYSTEM | ARCHIVE);
// Two files alike in size, stamp and attributes: the probe must tell them apart.
const file_state NEW_LOOK = state("LOOK new\r\n", {1999, 7, 8, 9, 10, 12}, HIDDEN | ARCHIVE);
const file_state OLD_LOOK = state("LOOK old\r\n", {1999, 7, 8, 9, 10, 12}, HIDDEN | ARCHIVE);
// A file that already carries the probe's marker stamp (date word 0, no
// calendar date, and 00:01:02), found through the second drive letter.
const file_state MARKED = {"MARKED\r\n", 0x0000, 0x0021, ARCHIVE};

const char* const DRIVE_LETTERS = "cdt";

std::map<char, drive_files> fixture()
{
    const file_state update_com = state(read_file(UPDATE_COM), PROGRAM_STAMP, ARCHIVE);
    const file_state tagscan_com = state(read_file(TAGSCAN_COM), PROGRAM_STAMP, ARCHIVE);
    const file_state hidden_bin = state(read_file(SAMPLE_HIDDEN_BIN), PROGRAM_STAMP, ARCHIVE);
    return {
        {'c',
         {{"UPDATE.COM", update_com},
          {"TAGSCAN.COM", tagscan_com},
          {"HIDDEN.BIN", hidden_bin},
          {"EDIT.COM", NEW_EDIT},
          {"ASKN.COM", NEW_ASKN},
          {"ASKY.COM", NEW_ASKY},
          {"RO.COM", NEW_RO},
          {"SELF.COM", SELF},
          {"LOOK.COM", NEW_LOOK}}},
        {'d',
         {{"EDIT.COM", OLD_EDIT},
          {"ASKN.COM", OLD_ASKN},
          {"ASKN.OLD", BACKUP_ASKN},
          {"ASKY.COM", OLD_ASKY},
          {"ASKY.OLD", BACKUP_ASKY},
          {"RO.COM", OLD_RO},
          {"LOOK.COM", OLD_LOOK}}},
        {'t', {{"TWIN.COM", TWIN}, {"MARKED.COM", MARKED}}},
    };
}

// --- scenarios ----------------------------------------------------------------

struct scenario {
    const char* id;      // also the DOS name of its keys, <id>.KEY: at most 8 characters
    char start_drive;    // current drive, its root the current directory
    const char* program; // "UPDATE" or "TAGSCAN"
    const char* arguments;
    const char* keys;   // nullptr: no keys given
    const char* before; // DOS command run first, or nullptr
};

const scenario SCENARIOS[] = {
    {"TSELF", 'c', "TAGSCAN", "TAGSCAN.COM", nullptr, nullptr},
    {"THIDDEN", 'c', "TAGSCAN", "HIDDEN.BIN", nullptr, nullptr},
    {"UREPLACE", 'c', "UPDATE", "D: EDIT.COM", "y", nullptr},
    {"UASKNO", 'c', "UPDATE", "D: ASKN.COM", "yn", nullptr},
    {"UASKYES", 'c', "UPDATE", "D: ASKY.COM", "yy", nullptr},
    {"UREADONL", 'c', "UPDATE", "D: RO.COM", "y", nullptr},
    {"ULOOK", 'c', "UPDATE", "D: LOOK.COM", "y", nullptr},
    {"USELF", 'c', "UPDATE", "C: SELF.COM", "y", nullptr},
    // Last: from here on two drives share t.img, and only U: writes to it.
    {"UTWIN", 't', "UPDATE", "U: TWIN.COM", "y", "imgmount u t.img -t hdd"},
    {"UMARKED", 't', "UPDATE", "U: MARKED.COM", "y", nullptr},
};

// Every scenario between "##BEGIN <id>" and "##EXIT <code>" lines on LPT1.
// The exit code by ranges of "if errorlevel" (true for that code or more).
std::string batch_file()
{
    std::string batch = "@echo off\r\n";
    for (const scenario& s : SCENARIOS) {
        const std::string id = s.id;
        if (s.before)
            batch += std::string(s.before) + "\r\n";
        batch += std::string("echo ") + BEGIN_MARK + id + ">LPT1\r\n";
        batch += std::string(1, s.start_drive) + ":\r\n";
        batch += "C:\\" + std::string(s.program) + ".COM " + s.arguments;
        if (s.keys)
            batch += " < C:\\" + id + ".KEY";
        batch += " > LPT1\r\n";
        for (int code = 0; code < HIGHEST_EXIT_CODE_SEEN; code++)
            batch += "if errorlevel " + std::to_string(code) + " if not errorlevel " +
                     std::to_string(code + 1) + " echo " + EXIT_MARK + std::to_string(code) +
                     " >LPT1\r\n";
        batch += "if errorlevel " + std::to_string(HIGHEST_EXIT_CODE_SEEN) + " echo " + EXIT_MARK +
                 std::to_string(HIGHEST_EXIT_CODE_SEEN) + " >LPT1\r\n";
        batch += "c:\r\n";
    }
    // What the Truename check sees of the file that UTWIN found.
    batch += std::string("echo ") + BEGIN_MARK + TRUENAMES + ">LPT1\r\n";
    batch += "truename U:\\TWIN.COM >LPT1\r\ntruename T:TWIN.COM >LPT1\r\n";
    batch += std::string("echo ") + EXIT_MARK + "0 >LPT1\r\n";
    return batch;
}

// --- FAT images ---------------------------------------------------------------

std::string image_drive(const fs::path& image)
{
    return image.string() + "@@" + std::to_string(PARTITION_START * SECTOR_SIZE);
}

void put_u32(std::string& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        bytes[at + i] = static_cast<char>(value >> (8 * i) & 0xFF);
}

void put_u16(std::string& bytes, size_t at, uint16_t value)
{
    bytes[at] = static_cast<char>(value & 0xFF);
    bytes[at + 1] = static_cast<char>(value >> 8);
}

uint32_t get_u16(const std::string& bytes, size_t at)
{
    return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

uint32_t get_u32(const std::string& bytes, size_t at)
{
    return get_u16(bytes, at) | get_u16(bytes, at + 2) << 16;
}

// An empty disk: a partition table with one FAT16 partition.
std::string partitioned_disk()
{
    std::string disk(IMAGE_SECTORS * SECTOR_SIZE, '\0');
    const uint32_t last = IMAGE_SECTORS - 1;
    const uint32_t last_cylinder = last / (HEADS * SECTORS_PER_TRACK);
    const uint8_t entry[8] = {
        ACTIVE,
        1,
        1,
        0, // head 1, sector 1, cylinder 0: sector 32
        FAT16_BELOW_32_MB,
        static_cast<uint8_t>(last / SECTORS_PER_TRACK % HEADS),
        static_cast<uint8_t>((last % SECTORS_PER_TRACK + 1) | ((last_cylinder >> 8) << 6)),
        static_cast<uint8_t>(last_cylinder & 0xFF)};
    for (size_t i = 0; i < sizeof entry; i++)
        disk[PARTITION_TABLE + i] = static_cast<char>(entry[i]);
    put_u32(disk, PARTITION_TABLE + 8, PARTITION_START);
    put_u32(disk, PARTITION_TABLE + 12, IMAGE_SECTORS - PARTITION_START);
    disk[510] = '\x55';
    disk[511] = '\xAA';
    return disk;
}

// Where the root directory of the image's partition starts, in bytes.
size_t root_directory_offset(const std::string& disk)
{
    const size_t boot = get_u32(disk, PARTITION_TABLE + 8) * SECTOR_SIZE;
    const uint32_t bytes_per_sector = get_u16(disk, boot + 11);
    const uint32_t reserved_sectors = get_u16(disk, boot + 14);
    const uint32_t fat_count = static_cast<uint8_t>(disk[boot + 16]);
    const uint32_t sectors_per_fat = get_u16(disk, boot + 22);
    return boot + (reserved_sectors + fat_count * sectors_per_fat) * bytes_per_sector;
}

// Directory entries of the image's root: name, attributes, date and time
// words. Contents come from mcopy.
struct root_entry {
    uint8_t attributes;
    uint16_t date, time;
};

std::map<std::string, root_entry> root_directory(const fs::path& image)
{
    const std::string disk = read_file(image);
    std::map<std::string, root_entry> entries;
    if (disk.size() < (PARTITION_START + 1) * SECTOR_SIZE)
        return entries;
    const size_t boot = get_u32(disk, PARTITION_TABLE + 8) * SECTOR_SIZE;
    const uint32_t root_slots = get_u16(disk, boot + 17);
    const size_t root = root_directory_offset(disk);
    for (size_t slot = 0;
         slot < root_slots && root + (slot + 1) * DIRECTORY_ENTRY_SIZE <= disk.size(); slot++) {
        const size_t at = root + slot * DIRECTORY_ENTRY_SIZE;
        const uint8_t first = static_cast<uint8_t>(disk[at]);
        const uint8_t attributes = static_cast<uint8_t>(disk[at + 11]);
        if (first == 0)
            break;
        if (first == DELETED_ENTRY || attributes == LONG_NAME || (attributes & VOLUME) != 0)
            continue;
        std::string base = disk.substr(at, 8), extension = disk.substr(at + 8, 3);
        base.erase(base.find_last_not_of(' ') + 1);
        extension.erase(extension.find_last_not_of(' ') + 1);
        entries[extension.empty() ? base : base + "." + extension] = {
            attributes, static_cast<uint16_t>(get_u16(disk, at + 24)),
            static_cast<uint16_t>(get_u16(disk, at + 22))};
    }
    return entries;
}

// Gives a root entry date and time words that mtools cannot make from a host
// time (date word 0). False when the image has no such entry.
bool set_root_entry_stamp(const fs::path& image, const std::string& name, uint16_t date,
                          uint16_t time)
{
    std::string disk = read_file(image);
    const size_t dot = name.find('.');
    std::string short_name = name.substr(0, dot);
    std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
    short_name.resize(8, ' ');
    extension.resize(3, ' ');
    for (size_t at = root_directory_offset(disk);
         at + DIRECTORY_ENTRY_SIZE <= disk.size() && disk[at] != 0; at += DIRECTORY_ENTRY_SIZE) {
        if (disk.compare(at, 11, short_name + extension) == 0) {
            put_u16(disk, at + 22, time);
            put_u16(disk, at + 24, date);
            write_file(image, disk);
            return true;
        }
    }
    return false;
}

// --- host folders ---------------------------------------------------------------

const char DOS_ATTRIBUTES_XATTR[] = "user.DOSATTRIB";

void write_host_file(const fs::path& path, const file_state& f)
{
    write_file(path, f.content);
    const struct timespec times[2] = {{host_time(f), 0}, {host_time(f), 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
    char text[8];
    snprintf(text, sizeof text, "0x%x", f.attributes & (HIDDEN | SYSTEM | ARCHIVE));
    setxattr(path.c_str(), DOS_ATTRIBUTES_XATTR, text, strlen(text), 0);
    if (f.attributes & READ_ONLY)
        chmod(path.c_str(), 0444);
}

drive_files host_files(const fs::path& folder)
{
    drive_files files;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file())
            continue;
        struct stat status;
        stat(entry.path().c_str(), &status);
        struct tm t;
        gmtime_r(&status.st_mtime, &t);
        file_state f;
        f.content = read_file(entry.path());
        f.date = t.tm_year + 1900 < 1980
                     ? 0
                     : date_word({t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, 0, 0, 0});
        f.time = time_word({0, 0, 0, t.tm_hour, t.tm_min, t.tm_sec});
        char text[16] = {};
        const ssize_t length =
            getxattr(entry.path().c_str(), DOS_ATTRIBUTES_XATTR, text, sizeof text - 1);
        f.attributes = length > 0 ? static_cast<uint8_t>(strtoul(text, nullptr, 16)) : ARCHIVE;
        if ((status.st_mode & S_IWUSR) == 0)
            f.attributes |= READ_ONLY;
        files[upper_case(entry.path().filename().string())] = f;
    }
    return files;
}

// --- the suite ------------------------------------------------------------------

struct outcome {
    std::string dos_output; // CR LF made LF
    int dos_exit = -1;
    std::string host_output;
    int host_exit = -1;
};

class DosBoxXSuite : public ::testing::Test {
protected:
    static fs::path root;
    static std::string failure; // set when the suite could not run
    static std::map<std::string, outcome> outcomes;
    static std::map<char, drive_files> dos_after, host_after;

    static fs::path images() { return root / "images"; } // as made, kept for each attempt
    static fs::path work() { return root / "work"; }     // what one launch runs on
    static fs::path host_drive(char letter) { return root / "host" / std::string(1, letter); }

    static void SetUpTestSuite()
    {
        const auto started = std::chrono::steady_clock::now();
        char pattern[] = "/tmp/zdosxXXXXXX";
        if (!mkdtemp(pattern)) {
            failure = "no temporary folder";
            return;
        }
        root = pattern;
        if (!install_emulator() || !make_images())
            return;
        make_host_drives();
        if (!run_in_dosbox_x())
            return;
        read_images_back();
        run_on_host();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        std::cout << "[dosbox-x] suite set up in " << took.count() << " s\n";
    }

    static void TearDownTestSuite()
    {
        if (!root.empty()) {
            std::error_code ignored;
            fs::remove_all(root, ignored);
        }
    }

    static int run_tool(const std::vector<std::string>& arguments, const fs::path& log)
    {
        return run({arguments, root, {{"TZ", "UTC"}, {"MTOOLS_SKIP_CHECK", "1"}}, {}, log, log});
    }

    // The emulator comes from the npm registry once into the build folder.
    static bool install_emulator()
    {
        const fs::path package =
            fs::path(EMULATORS_FOLDER) / "node_modules" / "emulators" / "package.json";
        if (read_file(package).find(EMULATORS_VERSION_LINE) != std::string::npos)
            return true;
        const fs::path log = root / "npm.log";
        const int code =
            run_tool({"timeout", std::to_string(NPM_TIME_LIMIT_SECONDS), "npm", "install",
                      "--prefix", EMULATORS_FOLDER, "--no-audit", "--no-fund", EMULATORS_PACKAGE},
                     log);
        if (code != 0 || read_file(package).find(EMULATORS_VERSION_LINE) == std::string::npos) {
            failure = std::string("npm install ") + EMULATORS_PACKAGE + " into " +
                      EMULATORS_FOLDER + " failed (exit code " + std::to_string(code) +
                      "; it needs node and npm from scripts/setup.sh and the npm registry): " +
                      last_lines(read_file(log), 10);
            return false;
        }
        return true;
    }

    // Each drive's files copied into a fresh image with their stamps, then
    // their attributes set. The entries are checked before any launch.
    static bool make_images()
    {
        const std::map<char, drive_files> files = fixture();
        const fs::path log = root / "mtools.log";
        for (const char letter : std::string(DRIVE_LETTERS)) {
            const fs::path staging = root / "staging" / std::string(1, letter);
            const fs::path image = images() / (std::string(1, letter) + ".img");
            write_file(image, partitioned_disk());
            std::vector<std::string> copy = {"mcopy", "-m", "-i", image_drive(image)};
            for (const auto& [name, f] : files.at(letter)) {
                write_file(staging / name, f.content);
                const struct timespec times[2] = {{0, UTIME_OMIT}, {host_time(f), 0}};
                utimensat(AT_FDCWD, (staging / name).c_str(), times, 0);
                copy.push_back((staging / name).string());
            }
            if (letter == 'c') {
                write_file(staging / "RUN.BAT", batch_file());
                copy.push_back((staging / "RUN.BAT").string());
                for (const scenario& s : SCENARIOS)
                    if (s.keys) {
                        write_file(staging / (std::string(s.id) + ".KEY"), s.keys);
                        copy.push_back((staging / (std::string(s.id) + ".KEY")).string());
                    }
            }
            copy.push_back("::/");
            const std::vector<std::string> format = {
                "mformat",
                "-i",
                image_drive(image),
                "-T",
                std::to_string(IMAGE_SECTORS - PARTITION_START),
                "-h",
                std::to_string(HEADS),
                "-s",
                std::to_string(SECTORS_PER_TRACK),
                "-H",
                std::to_string(PARTITION_START),
                "-c",
                "1",
                "::"};
            if (run_tool(format, log) != 0 || run_tool(copy, log) != 0) {
                failure = "mtools could not make " + image.string() +
                          " (scripts/setup.sh installs mtools): " + read_file(log);
                return false;
            }
            for (const auto& [name, f] : files.at(letter)) {
                std::vector<std::string> attributes = {"mattrib", "-i", image_drive(image)};
                for (const auto& [bit, flag] : {std::pair<uint8_t, char>{READ_ONLY, 'r'},
                                                {HIDDEN, 'h'},
                                                {SYSTEM, 's'},
                                                {ARCHIVE, 'a'}})
                    attributes.push_back(std::string((f.attributes & bit) ? "+" : "-") + flag);
                attributes.push_back("::/" + name);
                if (run_tool(attributes, log) != 0) {
                    failure = "mattrib failed on " + name + ": " + read_file(log);
                    return false;
                }
                if (f.date == 0 && !set_root_entry_stamp(image, name, f.date, f.time)) {
                    failure = "no entry " + name + " in " + image.string();
                    return false;
                }
            }
            const std::map<std::string, root_entry> entries = root_directory(image);
            for (const auto& [name, f] : files.at(letter)) {
                const auto entry = entries.find(name);
                if (entry == entries.end() || entry->second.date != f.date ||
                    entry->second.time != f.time || entry->second.attributes != f.attributes) {
                    failure = "the image " + image.string() + " does not hold " + name + " as made";
                    return false;
                }
            }
        }
        return true;
    }

    static void make_host_drives()
    {
        for (const auto& [letter, files] : fixture())
            for (const auto& [name, f] : files)
                write_host_file(host_drive(letter) / name, f);
    }

    // One launch for every scenario, on fresh copies of the images; a crash
    // or a hang gets another launch, up to LAUNCH_ATTEMPTS.
    static bool run_in_dosbox_x()
    {
        const fs::path package = fs::path(EMULATORS_FOLDER) / "node_modules" / "emulators";
        std::string reasons;
        int crashes = 0;
        for (int attempt = 1; attempt <= LAUNCH_ATTEMPTS; attempt++) {
            fs::remove_all(work());
            fs::copy(images(), work());
            const fs::path log = root / ("launch" + std::to_string(attempt) + ".log");
            const fs::path error = root / ("launch" + std::to_string(attempt) + ".err");
            const auto started = std::chrono::steady_clock::now();
            const int code = run({{"timeout", std::to_string(LAUNCH_TIME_LIMIT_SECONDS), "node",
                                   DRIVER_SCRIPT, package.string(), work().string()},
                                  root,
                                  {},
                                  {},
                                  log,
                                  error});
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            const std::string reason = last_lines(read_file(error), 3);
            std::cout << "[dosbox-x] launch " << attempt << ": exit code " << code << " after "
                      << took.count() << " s" << (code == 0 ? "" : ": " + reason) << "\n";
            if (code == 0) {
                if (crashes > 0)
                    std::cout << "[dosbox-x] " << crashes
                              << " crashed launch(es) before this one:\n"
                              << reasons;
                parse_output(read_file(work() / "OUT.LPT"));
                return true;
            }
            reasons += "launch " + std::to_string(attempt) + " (exit code " + std::to_string(code) +
                       "): " + reason + "\n";
            if (code != DRIVER_CRASHED && code != TIMED_OUT && code != KILLED) {
                failure = "DOSBox-X could not be started: " + reasons;
                return false;
            }
            crashes++;
        }
        failure = "DOSBox-X crashed or hung in each of " + std::to_string(LAUNCH_ATTEMPTS) +
                  " launches: " + reasons;
        return false;
    }

    static void parse_output(const std::string& printed)
    {
        std::vector<std::string> ids = {TRUENAMES};
        for (const scenario& s : SCENARIOS)
            ids.push_back(s.id);
        for (const std::string& id : ids) {
            const std::string begin = BEGIN_MARK + id + "\r\n";
            const size_t from = printed.find(begin);
            if (from == std::string::npos)
                continue;
            const size_t start = from + begin.size();
            const size_t end = printed.find(EXIT_MARK, start);
            if (end == std::string::npos)
                continue;
            outcome& o = outcomes[id];
            o.dos_output = without_carriage_returns(printed.substr(start, end - start));
            o.dos_exit = atoi(printed.c_str() + end + strlen(EXIT_MARK));
        }
    }

    static void read_images_back()
    {
        const fs::path log = root / "mcopy.log";
        for (const char letter : std::string(DRIVE_LETTERS)) {
            const fs::path image = work() / (std::string(1, letter) + ".img");
            for (const auto& [name, entry] : root_directory(image)) {
                const fs::path copy = root / "read_back" / std::string(1, letter) / name;
                fs::create_directories(copy.parent_path());
                file_state& f = dos_after[letter][name];
                f.date = entry.date;
                f.time = entry.time;
                f.attributes = entry.attributes;
                if (run_tool({"mcopy", "-n", "-i", image_drive(image), "::/" + name, copy.string()},
                             log) == 0)
                    f.content = read_file(copy);
                else
                    f.content = "(mcopy failed: " + read_file(log) + ")";
            }
        }
    }

    static void run_on_host()
    {
        for (const scenario& s : SCENARIOS) {
            const std::string id = s.id;
            process p;
            p.arguments = {std::string(s.program) == "UPDATE" ? HOST_UPDATE : HOST_TAGSCAN};
            for (const std::string& word : split_at_spaces(s.arguments))
                p.arguments.push_back(word);
            p.directory = host_drive(s.start_drive);
            p.environment = {{"TZ", "UTC"},
                             {"DOS_DRIVE_C", host_drive('c').string()},
                             {"DOS_DRIVE_D", host_drive('d').string()},
                             {"DOS_DRIVE_T", host_drive('t').string()},
                             {"DOS_DRIVE_U", host_drive('t').string()}};
            if (s.keys) {
                p.input = root / "host" / (id + ".key");
                write_file(p.input, s.keys);
            }
            p.output = root / "host" / (id + ".out");
            p.error = root / "host" / (id + ".err");
            outcome& o = outcomes[id];
            o.host_exit = run(p);
            o.host_output = read_file(p.output);
        }
        for (const char letter : std::string(DRIVE_LETTERS))
            host_after[letter] = host_files(host_drive(letter));
    }

    void SetUp() override
    {
        if (!failure.empty())
            FAIL() << failure;
    }

    static const outcome& of(const char* id) { return outcomes[id]; }

    enum sides { DOSBOX_X = 1, HOST = 2, BOTH = DOSBOX_X | HOST };

    // The named files of a drive against their expected states, and nothing
    // else on the drive where `whole_drive` says so.
    static void expect_files(char letter, const drive_files& expected, bool whole_drive,
                             sides where = BOTH)
    {
        for (const auto* side : {&dos_after, &host_after}) {
            if ((side == &dos_after ? DOSBOX_X : HOST) & ~where)
                continue;
            SCOPED_TRACE(std::string(side == &dos_after ? "DOSBox-X" : "host") + ", drive " +
                         letter);
            const drive_files& actual = side->count(letter) ? side->at(letter) : drive_files();
            for (const auto& [name, f] : expected) {
                SCOPED_TRACE(name);
                const auto found = actual.find(name);
                ASSERT_NE(found, actual.end());
                EXPECT_EQ(found->second, f);
            }
            if (whole_drive) {
                for (const auto& [name, f] : actual)
                    EXPECT_EQ(expected.count(name), 1u) << "unexpected file " << name;
            }
        }
    }
};

fs::path DosBoxXSuite::root;
std::string DosBoxXSuite::failure;
std::map<std::string, outcome> DosBoxXSuite::outcomes;
std::map<char, drive_files> DosBoxXSuite::dos_after;
std::map<char, drive_files> DosBoxXSuite::host_after;

// Every scenario but the read-only copy, which DOSBox-X lets be written.
TEST_F(DosBoxXSuite, BothPlatformsPrintTheSameForEveryScenario)
{
    for (const scenario& s : SCENARIOS) {
        SCOPED_TRACE(s.id);
        if (std::string(s.id) != READ_ONLY_SCENARIO) {
            EXPECT_EQ(of(s.id).dos_output, of(s.id).host_output);
        }
        EXPECT_EQ(of(s.id).dos_exit, of(s.id).host_exit);
        EXPECT_EQ(of(s.id).dos_exit, 0);
    }
}

TEST_F(DosBoxXSuite, TagscanReportsItsOwnVersionAndTheSample)
{
    EXPECT_EQ(of("TSELF").dos_output, "Zarn Standard Version String for file: TAGSCAN.COM \n"
                                      "Zarn Standard Version String v1.0m");
    EXPECT_EQ(of("THIDDEN").dos_output, "Zarn Standard Version String for file: HIDDEN.BIN \n"
                                        "Demo Widget 2.3 (Hidden build 417, not for release)");
}

// The replaced copy carries the source's date, time and attributes (read-only,
// hidden, system and archive); the backup those of the copy it saves (hidden
// alone: the archive bit that DOS sets on writing is taken off again).
TEST_F(DosBoxXSuite, AReplacedCopyCarriesTheSourcesStampAndAttributes)
{
    EXPECT_EQ(of("UREPLACE").dos_output,
              "Update?  D:\\EDIT.COM 3-15-91  y/n: y\nD:\\EDIT.COM\n  1 file copied.\n\n\n");
    expect_files('d', {{"EDIT.COM", NEW_EDIT}, {"EDIT.OLD", OLD_EDIT}}, false);
    expect_files('c', {{"EDIT.COM", NEW_EDIT}}, false);
}

// A copy alike to the new file in size, stamp and attributes makes the probe
// run: the marker stamp put on the copy does not show through the new file,
// so they are two files, and the copy is replaced.
TEST_F(DosBoxXSuite, ACopyThatOnlyLooksLikeTheSourceIsReplaced)
{
    EXPECT_EQ(of("ULOOK").dos_output,
              "Update?  D:\\LOOK.COM 7-8-99  y/n: y\nD:\\LOOK.COM\n  1 file copied.\n\n\n");
    expect_files('d', {{"LOOK.COM", NEW_LOOK}, {"LOOK.OLD", OLD_LOOK}}, false);
    expect_files('c', {{"LOOK.COM", NEW_LOOK}}, false);
}

// An existing backup is replaced only on a yes.
TEST_F(DosBoxXSuite, AnExistingBackupIsReplacedOnlyOnAYes)
{
    EXPECT_EQ(of("UASKNO").dos_output,
              "Update?  D:\\ASKN.COM 2-2-92  y/n: y"
              "\nDestination file exists. Overwrite D:\\ASKN.old ?  y/n:  n\n");
    EXPECT_EQ(of("UASKYES").dos_output,
              "Update?  D:\\ASKY.COM 4-5-92  y/n: y"
              "\nDestination file exists. Overwrite D:\\ASKY.old ?  y/n:  y\n"
              "\nD:\\ASKY.COM\n  1 file copied.\n\n\n");
    expect_files('d',
                 {{"ASKN.COM", OLD_ASKN},
                  {"ASKN.OLD", BACKUP_ASKN},
                  {"ASKY.COM", NEW_ASKY},
                  {"ASKY.OLD", OLD_ASKY}},
                 false);
}

// A read-only copy gets its backup, read-only too, on both platforms. The
// host then refuses to open the copy for writing; the FAT driver of DOSBox-X
// does not enforce read-only (its own COPY writes over such a file as well),
// so there the copy is replaced like any other. The DOS error stream, with
// the last-error text, goes to the emulator's screen.
TEST_F(DosBoxXSuite, ReadOnlyCopiesAreRefusedWhereThePlatformEnforcesIt)
{
    EXPECT_EQ(of("UREADONL").host_output,
              "Update?  D:\\RO.COM 1-2-91  y/n: yError accessing file D:\\RO.COM\n\n");
    EXPECT_EQ(of("UREADONL").dos_output,
              "Update?  D:\\RO.COM 1-2-91  y/n: y\nD:\\RO.COM\n  1 file copied.\n\n\n");
    expect_files('d', {{"RO.OLD", OLD_RO}}, false);
    expect_files('d', {{"RO.COM", OLD_RO}}, false, HOST);
    expect_files('d', {{"RO.COM", NEW_RO}}, false, DOSBOX_X);
}

// Nothing but the copies and their backups on the target drive.
TEST_F(DosBoxXSuite, TheTargetDriveHoldsTheCopiesAndTheirBackupsAlone)
{
    for (const sides side : {HOST, DOSBOX_X}) {
        SCOPED_TRACE(side == HOST ? "host" : "DOSBox-X");
        expect_files('d',
                     {{"EDIT.COM", NEW_EDIT},
                      {"EDIT.OLD", OLD_EDIT},
                      {"ASKN.COM", OLD_ASKN},
                      {"ASKN.OLD", BACKUP_ASKN},
                      {"ASKY.COM", NEW_ASKY},
                      {"ASKY.OLD", OLD_ASKY},
                      {"RO.COM", side == HOST ? OLD_RO : NEW_RO},
                      {"RO.OLD", OLD_RO},
                      {"LOOK.COM", NEW_LOOK},
                      {"LOOK.OLD", OLD_LOOK}},
                     true, side);
    }
}

// The source found in its own place (C:\SELF.COM for C:SELF.COM) and through
// a second drive letter on its disk (U:\TWIN.COM for T:TWIN.COM, where the
// Truenames differ and the stamp probe alone sees one file): refused, and the
// file keeps its content, exact stamp and attributes, so the probe's marker
// stamp, which lands on this disk, was put back. Also a file that already
// carries the marker stamp, found through the second drive letter: the probe
// must then use a stamp of its own. The backups made before the refusals are
// whole copies.
TEST_F(DosBoxXSuite, TheSourceIsNeverCopiedOverItself)
{
    EXPECT_EQ(of("USELF").dos_output,
              "Update?  C:\\SELF.COM 1-2-94  y/n: yCannot copy file C:SELF.COM to itself.\n\n");
    EXPECT_EQ(of("UTWIN").dos_output,
              "Update?  U:\\TWIN.COM 4-5-103  y/n: yCannot copy file T:TWIN.COM to itself.\n\n");
    EXPECT_EQ(of("UMARKED").dos_output,
              "Update?  U:\\MARKED.COM 0-0-80  y/n: yCannot copy file T:MARKED.COM to itself.\n\n");
    EXPECT_EQ(of(TRUENAMES).dos_output, "U:\\TWIN.COM\nT:\\TWIN.COM\n");
    expect_files('c', {{"SELF.COM", SELF}, {"SELF.OLD", SELF}}, false);
    expect_files(
        't',
        {{"TWIN.COM", TWIN}, {"TWIN.OLD", TWIN}, {"MARKED.COM", MARKED}, {"MARKED.OLD", MARKED}},
        true);
}

} // namespace
