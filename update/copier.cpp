#include "copier.h"
#include "dos_services.h"
#include "path_text.h"

namespace {

enum : int16_t { NO_HANDLE = -1, COPY_DONE = 0, COPY_FAILED = -1 };
enum : int16_t { SAME_FILE_ONE = 1, SAME_FILE_TWO = 0, SAME_FILE_UNKNOWN = -1 };
enum : int16_t { PROTECTED_NONE, PROTECTED_SEEN, PROTECTED_UNSEEN };
enum : uint16_t { TRANSFER_BUFFER_SIZE = 8192, NORMAL_FILE = 0 };
enum { BARE_DRIVE_LENGTH = 2, BARE_DRIVE_PROBE_SIZE = 4 };

// The stamps the same-file probe puts on the destination for a moment:
// date word 0 (no calendar date) and 00:01:02, or 00:02:04 where a file
// already carries the first, so that the probe still sees a change there.
const file_stamp MARKER_STAMP = {0x0000, 0x0021};
const file_stamp SECOND_MARKER_STAMP = {0x0000, 0x0042};
#if defined(UPDATE_FOR_DOS)
// The byte the length probe puts behind the destination's end for a moment.
const uint8_t PROBE_BYTE = 0;
#endif

// The file that copy_file never writes into besides its source, or null.
const char* protected_path;

// Working state of one call; one copy runs at a time.
uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];
char effective_destination[EFFECTIVE_DESTINATION_SIZE];
file_status source_status;
file_status destination_status;
uint16_t source_attributes;
uint16_t destination_attributes;
file_stamp source_stamp;
file_stamp destination_stamp;

// A file that a copy must not write into, and how it looks.
struct guarded_file {
    const char* path;
    uint32_t size;
    uint16_t attributes;
    file_stamp stamp;
};

struct copy_call {
    int16_t source_handle;
    int16_t destination_handle;
    int16_t level;
};

bool shows_errors(const copy_call* call) { return call->level < 4; }
bool shows_progress(const copy_call* call) { return call->level < 2; }
bool asks_before_overwrite(const copy_call* call) { return call->level <= 0 || call->level == 3; }
bool is_yes(uint8_t key) { return key == 'y' || key == 'Y'; }

bool same_stamp(const file_stamp* first, const file_stamp* second)
{
    return first->date == second->date && first->time == second->time;
}

void close_handle(int16_t* handle)
{
    if (*handle != NO_HANDLE)
        dos_close(*handle);
    *handle = NO_HANDLE;
}

// Closes whatever is open, source first, and reports the failure.
int16_t fail(copy_call* call)
{
    close_handle(&call->source_handle);
    close_handle(&call->destination_handle);
    return COPY_FAILED;
}

void report_error(const copy_call* call, const char* message, const char* path,
                  bool with_last_error)
{
    if (!shows_errors(call))
        return;
    console_print(message, path);
    if (with_last_error)
        print_last_error();
}

// Everything behind the source path's last '\\', or all of it.
const char* source_file_name(const char* source)
{
    const char* name = source;
    for (const char* c = source; *c != 0; ++c) {
        if (*c == '\\')
            name = c + 1;
    }
    return name;
}

// The destination after the directory rule: a destination that names a
// directory (a bare drive is probed as "D:.") receives the source's file
// name inside it. Null when that path would not fit its buffer.
const char* choose_destination(const char* source, const char* destination)
{
    size_t length = text_length(destination);
    char bare_drive_probe[BARE_DRIVE_PROBE_SIZE];
    const char* probe = destination;
    if (length == BARE_DRIVE_LENGTH && destination[1] == ':') {
        concatenate(bare_drive_probe, sizeof bare_drive_probe, destination, ".");
        probe = bare_drive_probe;
    }
    if (query_file_status(probe, &destination_status) != 0 || !destination_status.is_directory)
        return destination;

    char last = length > 0 ? destination[length - 1] : 0;
    const char* separator = last == '\\' || last == ':' ? "" : "\\";
    const char* name = source_file_name(source);
    size_t directory_length = length + text_length(separator);
    if (concatenate(effective_destination, sizeof effective_destination, destination, separator) !=
            0 ||
        concatenate(effective_destination + directory_length,
                    sizeof effective_destination - directory_length, name, "") != 0)
        return 0;
    return effective_destination;
}

bool same_text(const char* first, const char* second)
{
    for (; *first == *second; ++first, ++second) {
        if (*first == 0)
            return true;
    }
    return false;
}

void open_or_none(const char* path, uint8_t mode, int16_t* handle)
{
    if (dos_open(path, mode, handle) != 0)
        *handle = NO_HANDLE;
}

bool looks_like_destination(const guarded_file* guarded)
{
    return guarded->size == destination_status.size &&
           same_stamp(&guarded->stamp, &destination_stamp) &&
           guarded->attributes == destination_attributes;
}

// The marker must differ from the stamp both files carry, or the probe
// would see no change.
const file_stamp* marker_for(const guarded_file* guarded)
{
    bool first_taken =
        same_stamp(&guarded->stamp, &MARKER_STAMP) || same_stamp(&destination_stamp, &MARKER_STAMP);
    return first_taken ? &SECOND_MARKER_STAMP : &MARKER_STAMP;
}

#if defined(UPDATE_FOR_DOS)
// For a platform where stamps cannot be set (DOSBox ignores them), whose
// host still shares one file between names that its Truename tells apart:
// one byte put behind the destination's end through its handle must show
// in the guarded file's length, read through the guarded file's own handle,
// if they are one file. The seek back over that byte comes before the
// guarded length is read, so an emulator that buffers writes has passed
// the byte on; then a write of no bytes cuts the destination back to its
// length. SAME_FILE_UNKNOWN when any step fails or the destination does not
// end at its old length again.
int16_t run_length_probe(int16_t guarded_handle, int16_t destination_handle)
{
    uint32_t length = 0, guarded_before = 0, guarded_after = 0, position = 0;
    if (dos_seek(destination_handle, SEEK_FROM_END, 0, &length) != 0 ||
        dos_seek(guarded_handle, SEEK_FROM_END, 0, &guarded_before) != 0)
        return SAME_FILE_UNKNOWN;
    uint16_t moved = 0;
    bool written = dos_write(destination_handle, &PROBE_BYTE, 1, &moved) == 0 && moved == 1;
    bool measured = dos_seek(destination_handle, SEEK_FROM_CURRENT, -static_cast<int32_t>(moved),
                             &position) == 0 &&
                    position == length &&
                    dos_seek(guarded_handle, SEEK_FROM_END, 0, &guarded_after) == 0;
    uint16_t none = 0;
    bool cut_back =
        position == length && dos_write(destination_handle, &PROBE_BYTE, 0, &none) == 0 &&
        dos_seek(destination_handle, SEEK_FROM_END, 0, &position) == 0 && position == length;
    if (!written || !measured || !cut_back)
        return SAME_FILE_UNKNOWN;
    return guarded_after != guarded_before ? SAME_FILE_ONE : SAME_FILE_TWO;
}
#endif

// Whether the marker reached the destination. The restoring handle shows
// it on the host; on DOS a handle shows the stamp it was opened with, so
// a handle opened after the marker was stored is asked as well.
bool marker_stored(int16_t restoring_handle, const char* destination, const file_stamp* marker)
{
    file_stamp stored;
    if (dos_get_stamp(restoring_handle, &stored) == 0 && same_stamp(&stored, marker))
        return true;
    int16_t fresh_handle = NO_HANDLE;
    open_or_none(destination, OPEN_FOR_READING, &fresh_handle);
    bool seen = fresh_handle != NO_HANDLE && dos_get_stamp(fresh_handle, &stored) == 0 &&
                same_stamp(&stored, marker);
    close_handle(&fresh_handle);
    return seen;
}

// The probe: the marker is stored on the destination by closing its
// handle, and the guarded file, opened afresh, shows it too if they are
// one file (SAME_FILE_ONE); SAME_FILE_TWO when the marker reached the
// destination and the guarded file kept its stamp. Where the marker did
// not take, the DOS build measures lengths instead; elsewhere the verdict
// stays SAME_FILE_UNKNOWN. The destination's own stamp goes back through a
// second handle opened before the marker was stored, which then stays
// open as the destination's handle; where that handle cannot be had, or
// is on a file of another stamp, no marker is set (SAME_FILE_UNKNOWN).
int16_t run_stamp_probe(copy_call* call, const guarded_file* guarded, const char* destination,
                        const file_stamp* marker)
{
    int16_t restoring_handle = NO_HANDLE;
    open_or_none(destination, OPEN_FOR_WRITING, &restoring_handle);
    file_stamp before;
    if (restoring_handle == NO_HANDLE || dos_get_stamp(restoring_handle, &before) != 0 ||
        !same_stamp(&before, &destination_stamp) ||
        dos_set_stamp(call->destination_handle, marker) != 0) {
        close_handle(&restoring_handle);
        return SAME_FILE_UNKNOWN;
    }
    close_handle(&call->destination_handle);
    call->destination_handle = restoring_handle;
    bool took = marker_stored(restoring_handle, destination, marker);

    int16_t guarded_handle = NO_HANDLE;
    open_or_none(guarded->path, OPEN_FOR_READING, &guarded_handle);
    file_stamp seen;
    bool seen_known = guarded_handle != NO_HANDLE && dos_get_stamp(guarded_handle, &seen) == 0;
    int16_t verdict = SAME_FILE_UNKNOWN;
    if (seen_known && !same_stamp(&seen, &guarded->stamp))
        verdict = SAME_FILE_ONE;
    else if (seen_known && took)
        verdict = SAME_FILE_TWO;
#if defined(UPDATE_FOR_DOS)
    else if (seen_known)
        verdict = run_length_probe(guarded_handle, restoring_handle);
#endif
    dos_set_stamp(restoring_handle, &destination_stamp);
    close_handle(&guarded_handle);
    return verdict;
}

// Refuses the copy when the destination is the guarded file under another
// name. The platform's file identity is asked every time, and its word
// decides where it has one. Where it cannot tell, the probe runs when the
// two look alike, since one file read twice looks alike unless it changes
// in between, and only a positive "two files" from the probe lets the copy
// go on. Returns 0 for two files.
int16_t refuse_same_file(copy_call* call, const guarded_file* guarded, const char* source,
                         const char* destination)
{
    int16_t verdict = dos_same_file(guarded->path, destination);
    if (verdict == SAME_FILE_TWO)
        return COPY_DONE;
    if (verdict == SAME_FILE_UNKNOWN) {
        if (!looks_like_destination(guarded))
            return COPY_DONE;
        verdict = run_stamp_probe(call, guarded, destination, marker_for(guarded));
    }
    if (verdict == SAME_FILE_TWO)
        return COPY_DONE;
    if (shows_progress(call))
        console_print("Cannot copy file %s to itself.\n", source);
    return COPY_FAILED;
}

// The protected file as a guarded file: PROTECTED_NONE when there is none
// to guard (none set, the source itself, or no such file), PROTECTED_SEEN,
// or PROTECTED_UNSEEN when it exists but its look cannot be read; a copy
// that cannot be told apart from it is refused.
int16_t look_at_protected_file(const char* source, guarded_file* guarded)
{
    file_status status;
    if (protected_path == 0 || same_text(protected_path, source) ||
        query_file_status(protected_path, &status) != 0)
        return PROTECTED_NONE;
    guarded->path = protected_path;
    guarded->size = status.size;
    if (dos_get_attributes(protected_path, &guarded->attributes) != 0)
        return PROTECTED_UNSEEN;
    int16_t handle = NO_HANDLE;
    open_or_none(protected_path, OPEN_FOR_READING, &handle);
    bool stamp_known = handle != NO_HANDLE && dos_get_stamp(handle, &guarded->stamp) == 0;
    close_handle(&handle);
    return stamp_known ? PROTECTED_SEEN : PROTECTED_UNSEEN;
}

// The destination exists: refuses a copy onto the source or onto the
// protected file and, where the level says so, asks before it is replaced.
// Returns 0 to go on.
int16_t check_existing_destination(copy_call* call, const char* source, const char* destination)
{
    if (dos_open(destination, OPEN_FOR_WRITING, &call->destination_handle) != 0) {
        call->destination_handle = NO_HANDLE;
        report_error(call, "Error accessing file %s\n", destination, true);
        return COPY_FAILED;
    }
    if (dos_get_attributes(destination, &destination_attributes) != 0 ||
        dos_get_stamp(call->destination_handle, &destination_stamp) != 0) {
        report_error(call, "Error accessing file %s\n", destination, false);
        return COPY_FAILED;
    }
    guarded_file guarded = {source, source_status.size, source_attributes, source_stamp};
    if (refuse_same_file(call, &guarded, source, destination) != 0)
        return COPY_FAILED;
    int16_t protected_file = look_at_protected_file(source, &guarded);
    if (protected_file == PROTECTED_UNSEEN) {
        if (shows_progress(call))
            console_print("Cannot copy file %s to itself.\n", source);
        return COPY_FAILED;
    }
    if (protected_file == PROTECTED_SEEN &&
        refuse_same_file(call, &guarded, source, destination) != 0)
        return COPY_FAILED;
    close_handle(&call->destination_handle);

    if (asks_before_overwrite(call)) {
        console_print("\nDestination file exists. Overwrite %s ?  y/n:  ", destination);
        if (!is_yes(dos_read_key_with_echo())) {
            if (shows_progress(call))
                console_print("\nFile not copied.\n");
            return COPY_FAILED;
        }
        console_print("\n");
    }
    return COPY_DONE;
}

// Moves the data through the transfer buffer, then gives the copy the
// source's stamp and attributes. A close that fails fails the copy.
int16_t transfer(copy_call* call, const char* destination)
{
    for (;;) {
        uint16_t read_count = 0;
        if (dos_read(call->source_handle, transfer_buffer, sizeof transfer_buffer, &read_count) !=
            0) {
            report_error(call, "Error reading file\n", 0, true);
            return fail(call);
        }
        if (read_count == 0)
            break;
        uint16_t written_count = 0;
        if (dos_write(call->destination_handle, transfer_buffer, read_count, &written_count) != 0) {
            report_error(call, "Error writing file\n", 0, true);
            return fail(call);
        }
        if (written_count < read_count) {
            // The disk is full: the partial copy is left empty.
            close_handle(&call->destination_handle);
            if (dos_create(destination, NORMAL_FILE, &call->destination_handle) != 0)
                call->destination_handle = NO_HANDLE;
            report_error(call, "Insufficient space to write file %s\n", destination, false);
            return fail(call);
        }
    }
    close_handle(&call->source_handle);
    dos_set_stamp(call->destination_handle, &source_stamp);
    // A host may put the written file under its name only at the close; a
    // copy that did not take its name was not made, and a backup that was
    // not made must keep the update from replacing the copy.
    int16_t closed = dos_close(call->destination_handle);
    call->destination_handle = NO_HANDLE;
    if (closed != 0) {
        report_error(call, "Error writing file\n", 0, true);
        return fail(call);
    }
    dos_set_attributes(destination, source_attributes);
    if (shows_progress(call))
        console_print("  1 file copied.\n\n");
    return COPY_DONE;
}

} // namespace

void protect_from_copies(const char* path) { protected_path = path; }

int16_t copy_file(const char* source, const char* destination, int16_t level)
{
    copy_call call = {NO_HANDLE, NO_HANDLE, level};
    if (dos_open(source, OPEN_FOR_READING, &call.source_handle) != 0) {
        call.source_handle = NO_HANDLE;
        report_error(&call, "Could not access file %s\n", source, true);
        return COPY_FAILED;
    }
    if (query_file_status(source, &source_status) != 0 ||
        dos_get_attributes(source, &source_attributes) != 0 ||
        dos_get_stamp(call.source_handle, &source_stamp) != 0) {
        report_error(&call, "Error accessing file %s\n", source, false);
        return fail(&call);
    }

    const char* target = choose_destination(source, destination);
    if (target == 0) {
        if (shows_errors(&call))
            console_print("Path too long, skipped: %s%s%s\n", destination,
                          separator_after(destination), source_file_name(source));
        return fail(&call);
    }
    if (query_file_status(target, &destination_status) == 0 &&
        check_existing_destination(&call, source, target) != 0)
        return fail(&call);

    if (shows_progress(&call))
        console_print("\n%s\n", target);
    // The run's new file takes the permissions of the copy it replaces; a
    // backup takes those of the copy it keeps.
    uint8_t permissions = protected_path != 0 && same_text(protected_path, source)
                              ? PERMISSIONS_OF_REPLACED
                              : PERMISSIONS_OF_SOURCE;
    if (dos_create_copy(target, call.source_handle, permissions, &call.destination_handle) != 0) {
        call.destination_handle = NO_HANDLE;
        report_error(&call, "Error opening %s\n", target, false);
        return fail(&call);
    }
    return transfer(&call, target);
}
