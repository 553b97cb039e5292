/*
 * Implements the DOS service functions over one fake_disk. Paths map to indexes into files, so two
 * paths can share a file. Handles are vector entries that are marked closed but never removed.
 * Each service obeys the disk's knobs (failing opens, capacity, ignored stamps, forced identity,
 * growth at a status query) and records what it sees (counters, output, error text, faults) in
 * that same object for tests to read. A failing service stores its code in last_error, which
 * print_last_error writes out.
 */
#include "fake_dos.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

namespace {

// Allocated once and never replaced. fake_reset assigns into it, so references returned by disk()
// stay valid.
fake_disk* current_disk = new fake_disk;

bool has_wildcard(const char* path)
{
    for (; *path != 0; ++path) {
        if (*path == '?' || *path == '*')
            return true;
    }
    return false;
}

// Exact string match with no case folding or normalising: "D:\\A" and "d:\\a" are different files.
int file_at(const char* path)
{
    auto found = disk().paths.find(path);
    return found == disk().paths.end() ? -1 : found->second;
}

// Returns the error code and also keeps it for print_last_error.
int16_t fail_with(int16_t code)
{
    disk().last_error = code;
    return code;
}

// The open handle of that number, or null (recorded as a fault).
fake_handle* handle_for(int16_t handle, const char* service)
{
    // A handle below FIRST_HANDLE wraps the index to a huge value, but the first test in the
    // condition rejects it before the index is used.
    size_t index = static_cast<size_t>(handle - FIRST_HANDLE);
    if (handle < FIRST_HANDLE || index >= disk().handles.size() || !disk().handles[index].open) {
        disk().faults.push_back(std::string(service) + " on handle " + std::to_string(handle) +
                                " not open");
        return nullptr;
    }
    return &disk().handles[index];
}

// Handle numbers follow vector indexes and are never reused: the first is FIRST_HANDLE (5), the
// next 6, even after 5 is closed.
int16_t new_handle(int file, bool writing, bool created, int16_t* handle)
{
    disk().handles.push_back({file, true, writing, false, {0, 0}, 0, created});
    *handle = static_cast<int16_t>(disk().handles.size() - 1 + FIRST_HANDLE);
    return 0;
}

// Each file's data counts once however many paths name it. Entries orphaned when add_file reuses a
// path still count.
size_t bytes_held()
{
    size_t total = 0;
    for (const fake_file& file : disk().files)
        total += file.data.size();
    return total;
}

} // namespace

// Re-adding an existing path points it at a new entry; the old entry stays in files.
int fake_disk::add_file(const std::string& path, const std::string& data, file_stamp stamp,
                        uint16_t attributes)
{
    files.push_back({data, stamp, attributes});
    paths[path] = static_cast<int>(files.size() - 1);
    return paths[path];
}

void fake_disk::add_name(const std::string& path, const std::string& existing_path)
{
    // at() throws if existing_path has not been added.
    paths[path] = paths.at(existing_path);
}

const fake_file* fake_disk::find(const std::string& path) const
{
    auto found = paths.find(path);
    return found == paths.end() ? nullptr : &files[found->second];
}

int fake_disk::open_handle_count() const
{
    int count = 0;
    for (const fake_handle& handle : handles)
        count += handle.open;
    return count;
}

fake_disk& disk() { return *current_disk; }

void fake_reset() { *current_disk = fake_disk(); }

uint8_t dos_get_current_drive(void) { return 2; }
uint8_t dos_select_disk(uint8_t) { return 5; }
// Set Disk Transfer Address, Find First and Find Next: fake_find.cpp.

int16_t dos_open(const char* path, uint8_t mode, int16_t* handle)
{
    // opens is incremented on every call, failed ones included, before the file is looked up. So
    // failing_opens numbers are positions in the sequence of calls.
    if (disk().failing_opens.count(++disk().opens))
        return fail_with(DOS_ACCESS_DENIED);
    int file = file_at(path);
    if (file < 0)
        return fail_with(DOS_FILE_NOT_FOUND);
    // Read-only blocks only opens for writing; reading stays allowed.
    if (mode == OPEN_FOR_WRITING && (disk().files[file].attributes & ATTRIBUTE_READ_ONLY))
        return fail_with(DOS_ACCESS_DENIED);
    return new_handle(file, mode == OPEN_FOR_WRITING, false, handle);
}

int16_t dos_create(const char* path, uint16_t attribute, int16_t* handle)
{
    int file = file_at(path);
    if (file >= 0 && (disk().files[file].attributes & ATTRIBUTE_READ_ONLY))
        return fail_with(DOS_ACCESS_DENIED);
    // A new file gets the archive bit and a zero stamp. An existing file keeps its attributes and
    // stamp but loses its data.
    if (file < 0)
        file =
            disk().add_file(path, "", {0, 0}, static_cast<uint16_t>(attribute | ATTRIBUTE_ARCHIVE));
    disk().files[file].data.clear();
    // created is true here, so stamps set through this handle are not counted in
    // stamps_set_on_opened.
    return new_handle(file, true, true, handle);
}

// A plain Create that records whose permissions the copy asked for.
int16_t dos_create_copy(const char* path, int16_t source_handle, uint8_t permissions,
                        int16_t* handle)
{
    // Only checks that the source handle is open; the permissions are recorded, not applied.
    if (handle_for(source_handle, "create for a copy") == nullptr)
        return fail_with(DOS_INVALID_HANDLE);
    disk().copies_created.push_back({path, permissions});
    return dos_create(path, 0, handle);
}

int16_t dos_read(int16_t handle, void* buffer, uint16_t count, uint16_t* moved)
{
    fake_handle* open = handle_for(handle, "read");
    if (open == nullptr)
        return fail_with(DOS_INVALID_HANDLE);
    const std::string& data = disk().files[open->file].data;
    // A position at or past the end yields zero bytes with success.
    size_t available = open->position < data.size() ? data.size() - open->position : 0;
    *moved = static_cast<uint16_t>(available < count ? available : count);
    data.copy(static_cast<char*>(buffer), *moved, open->position);
    open->position += *moved;
    return 0;
}

int16_t dos_write(int16_t handle, const void* buffer, uint16_t count, uint16_t* moved)
{
    fake_handle* open = handle_for(handle, "write");
    if (open == nullptr || !open->writing)
        return fail_with(DOS_INVALID_HANDLE);
    std::string& data = disk().files[open->file].data;
    if (count == 0) {
        // A write of no bytes cuts or extends the file at the position.
        data.resize(open->position);
        *moved = 0;
        return 0;
    }
    // Room is whatever capacity leaves after all files; with the default SIZE_MAX it never limits.
    // For example, capacity 29000 with 20000 held lets an 8192-byte write move 8192, and the next
    // moves only 808.
    size_t room = disk().capacity - bytes_held();
    *moved = static_cast<uint16_t>(room < count ? room : count);
    // Writing past the end first pads the gap with zero bytes.
    if (*moved > 0 && data.size() < open->position)
        data.resize(open->position);
    // A short write still returns 0; callers see the shortfall only in *moved.
    data.replace(open->position, *moved, static_cast<const char*>(buffer), *moved);
    open->position += *moved;
    return 0;
}

int16_t dos_close(int16_t handle)
{
    fake_handle* open = handle_for(handle, "close");
    if (open == nullptr)
        return fail_with(DOS_INVALID_HANDLE);
    // A stamp set through a handle reaches the file only when the handle is closed.
    if (open->stamp_pending)
        disk().files[open->file].stamp = open->pending_stamp;
    open->open = false;
    return 0;
}

int16_t dos_seek(int16_t handle, uint8_t origin, int32_t offset, uint32_t* position)
{
    fake_handle* open = handle_for(handle, "seek");
    if (open == nullptr)
        return fail_with(DOS_INVALID_HANDLE);
    // Bases for origin 0 (start), 1 (current) and 2 (end). The array is built before origin is
    // checked but indexed only after.
    const size_t bases[] = {0, open->position, disk().files[open->file].data.size()};
    if (origin > SEEK_FROM_END)
        return fail_with(DOS_INVALID_FUNCTION);
    int64_t moved_to = static_cast<int64_t>(bases[origin]) + offset;
    // A position past the end is allowed; only one before the start fails.
    if (moved_to < 0)
        return fail_with(DOS_ACCESS_DENIED);
    open->position = static_cast<size_t>(moved_to);
    *position = static_cast<uint32_t>(moved_to);
    return 0;
}

int16_t dos_get_attributes(const char* path, uint16_t* attributes)
{
    // Directories are checked first and report only the directory bit.
    if (disk().directories.count(path)) {
        *attributes = ATTRIBUTE_DIRECTORY;
        return 0;
    }
    int file = file_at(path);
    if (file < 0)
        return fail_with(DOS_FILE_NOT_FOUND);
    *attributes = disk().files[file].attributes;
    return 0;
}

int16_t dos_set_attributes(const char* path, uint16_t attributes)
{
    int file = file_at(path);
    if (file < 0)
        return fail_with(DOS_FILE_NOT_FOUND);
    disk().files[file].attributes = attributes;
    return 0;
}

int16_t dos_get_stamp(int16_t handle, file_stamp* stamp)
{
    fake_handle* open = handle_for(handle, "get stamp");
    if (open == nullptr)
        return fail_with(DOS_INVALID_HANDLE);
    *stamp = open->stamp_pending ? open->pending_stamp : disk().files[open->file].stamp;
    return 0;
}

int16_t dos_set_stamp(int16_t handle, const file_stamp* stamp)
{
    fake_handle* open = handle_for(handle, "set stamp");
    if (open == nullptr)
        return fail_with(DOS_INVALID_HANDLE);
    // Counted even when stamps_ignored is set; then the call succeeds, yet nothing reaches the
    // file.
    disk().stamps_set_on_opened += !open->created;
    if (!disk().stamps_ignored) {
        open->stamp_pending = true;
        open->pending_stamp = *stamp;
    }
    return 0;
}

uint8_t dos_read_key_with_echo(void)
{
    if (disk().keys.empty()) {
        // Running out of keys is recorded as a fault, and Enter is returned so the caller still
        // gets a key.
        disk().faults.push_back("a key was read after the last one");
        return '\r';
    }
    char key = disk().keys[0];
    disk().keys.erase(0, 1);
    // Echoed into output, so expected outputs include the answer typed.
    disk().output += key;
    return static_cast<uint8_t>(key);
}

int16_t dos_same_file(const char* first_path, const char* second_path)
{
    // Any forced answer, -1 included, is returned without looking at the paths.
    if (disk().identity != IDENTITY_REAL)
        return disk().identity;
    int first = file_at(first_path);
    int second = file_at(second_path);
    if (first < 0 || second < 0)
        return -1;
    // Two paths are one file when they map to the same entry, as add_name makes them.
    return first == second ? 1 : 0;
}

int16_t query_file_status(const char* path, file_status* status)
{
    // The counter moves on every call, even for wildcards and missing paths, so
    // grow_at_status_query counts calls, not files found.
    bool grows = ++disk().status_queries == disk().grow_at_status_query;
    if (has_wildcard(path))
        return -1;
    if (disk().directories.count(path)) {
        *status = {0, 1};
        return 0;
    }
    int file = file_at(path);
    if (file < 0)
        return -1;
    // The growth lands before the size is read, so this very query already reports the longer
    // file.
    if (grows)
        disk().files[file].data += disk().growth;
    *status = {static_cast<uint32_t>(disk().files[file].data.size()), 0};
    return 0;
}

void print_last_error(void)
{
    disk().errors += "error " + std::to_string(disk().last_error) + "\n";
}

void* heap_allocate(uint16_t size) { return malloc(size); }
void heap_release(void* block) { free(block); }

void console_print(const char* format, ...)
{
    char text[8192];
    va_list arguments;
    va_start(arguments, format);
    // Text beyond 8191 characters is cut off by vsnprintf.
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    disk().output += text;
}

void process_exit(int16_t code)
{
    fprintf(stderr, "process_exit(%d) in a unit test\n", code);
    // Reaching exit stops the whole test run with the message above.
    abort();
}
