#include "copier.h"
#include "dos_services.h"
#include "path_text.h"

namespace {

enum : int16_t { NO_HANDLE = -1, COPY_DONE = 0, COPY_FAILED = -1 };
enum : int16_t { SAME_FILE_ONE = 1, SAME_FILE_TWO = 0, SAME_FILE_UNKNOWN = -1 };
enum : uint16_t { TRANSFER_BUFFER_SIZE = 8192, NORMAL_FILE = 0 };
enum { BARE_DRIVE_LENGTH = 2, BARE_DRIVE_PROBE_SIZE = 4 };

// The stamp the same-file probe puts on the destination for a moment:
// date word 0 (no calendar date) and 00:01:02.
const file_stamp MARKER_STAMP = {0x0000, 0x0021};

// Working state of one call; one copy runs at a time.
uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];
char effective_destination[EFFECTIVE_DESTINATION_SIZE];
file_status source_status;
file_status destination_status;
uint16_t source_attributes;
uint16_t destination_attributes;
file_stamp source_stamp;
file_stamp destination_stamp;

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

void report_error(const copy_call* call, const char* message, const char* path, bool with_last_error)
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
    if (concatenate(effective_destination, sizeof effective_destination, destination, separator) != 0
        || concatenate(effective_destination + directory_length,
                       sizeof effective_destination - directory_length, name, "") != 0)
        return 0;
    return effective_destination;
}

// The probe's own verdict: SAME_FILE_ONE when the source's stamp moved with
// the destination's, SAME_FILE_UNKNOWN when it cannot see (the marker did
// not take, the files already carry it, or a second open failed).
// Leaves the destination open again, or not open when that open failed,
// with its own stamp set back for the close.
int16_t run_stamp_probe(copy_call* call, const char* source, const char* destination)
{
    file_stamp seen;
    bool can_tell = !same_stamp(&source_stamp, &MARKER_STAMP)
        && dos_get_stamp(call->destination_handle, &seen) == 0 && same_stamp(&seen, &MARKER_STAMP);
    close_handle(&call->destination_handle);

    int16_t second_source = NO_HANDLE;
    if (dos_open(source, OPEN_FOR_READING, &second_source) != 0) {
        second_source = NO_HANDLE;
        can_tell = false;
    }
    if (dos_open(destination, OPEN_FOR_WRITING, &call->destination_handle) != 0)
        call->destination_handle = NO_HANDLE;
    if (second_source != NO_HANDLE && dos_get_stamp(second_source, &seen) != 0)
        can_tell = false;
    if (call->destination_handle != NO_HANDLE)
        dos_set_stamp(call->destination_handle, &destination_stamp);
    close_handle(&second_source);
    // One more try once the second source's handle is free again, so the
    // destination does not keep the marker stamp.
    if (call->destination_handle == NO_HANDLE) {
        if (dos_open(destination, OPEN_FOR_WRITING, &call->destination_handle) == 0)
            dos_set_stamp(call->destination_handle, &destination_stamp);
        else
            call->destination_handle = NO_HANDLE;
    }

    if (!can_tell)
        return SAME_FILE_UNKNOWN;
    return same_stamp(&seen, &source_stamp) ? SAME_FILE_TWO : SAME_FILE_ONE;
}

// Source and destination look alike: decides whether they are one file by
// the marker stamp probe and by the platform's file identity. One file
// when either says so, and when neither can tell. Returns 0 for two files.
int16_t refuse_same_file(copy_call* call, const char* source, const char* destination)
{
    if (dos_set_stamp(call->destination_handle, &MARKER_STAMP) != 0) {
        report_error(call, "Error accessing file %s\n", destination, false);
        return COPY_FAILED;
    }
    int16_t probe = run_stamp_probe(call, source, destination);
    int16_t identity = dos_same_file(source, destination);
    bool one_file = probe == SAME_FILE_ONE || identity == SAME_FILE_ONE
        || (probe == SAME_FILE_UNKNOWN && identity == SAME_FILE_UNKNOWN);
    if (one_file) {
        if (shows_progress(call))
            console_print("Cannot copy file %s to itself.\n", source);
        return COPY_FAILED;
    }
    if (call->destination_handle == NO_HANDLE) {
        report_error(call, "Error accessing file %s\n", destination, false);
        return COPY_FAILED;
    }
    return COPY_DONE;
}

// The destination exists: refuses a copy onto itself and, where the level
// says so, asks before it is replaced. Returns 0 to go on.
int16_t check_existing_destination(copy_call* call, const char* source, const char* destination)
{
    if (dos_open(destination, OPEN_FOR_WRITING, &call->destination_handle) != 0) {
        call->destination_handle = NO_HANDLE;
        report_error(call, "Error accessing file %s\n", destination, true);
        return COPY_FAILED;
    }
    if (dos_get_attributes(destination, &destination_attributes) != 0
        || dos_get_stamp(call->destination_handle, &destination_stamp) != 0) {
        report_error(call, "Error accessing file %s\n", destination, false);
        return COPY_FAILED;
    }
    bool look_alike = source_status.size == destination_status.size
        && same_stamp(&source_stamp, &destination_stamp) && source_attributes == destination_attributes;
    if (look_alike && refuse_same_file(call, source, destination) != 0)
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
// source's stamp and attributes.
int16_t transfer(copy_call* call, const char* destination)
{
    for (;;) {
        uint16_t read_count = 0;
        if (dos_read(call->source_handle, transfer_buffer, sizeof transfer_buffer, &read_count) != 0) {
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
    close_handle(&call->destination_handle);
    dos_set_attributes(destination, source_attributes);
    if (shows_progress(call))
        console_print("  1 file copied.\n\n");
    return COPY_DONE;
}

} // namespace

int16_t copy_file(const char* source, const char* destination, int16_t level)
{
    copy_call call = {NO_HANDLE, NO_HANDLE, level};
    if (dos_open(source, OPEN_FOR_READING, &call.source_handle) != 0) {
        call.source_handle = NO_HANDLE;
        report_error(&call, "Could not access file %s\n", source, true);
        return COPY_FAILED;
    }
    if (query_file_status(source, &source_status) != 0
        || dos_get_attributes(source, &source_attributes) != 0
        || dos_get_stamp(call.source_handle, &source_stamp) != 0) {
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
    if (query_file_status(target, &destination_status) == 0
        && check_existing_destination(&call, source, target) != 0)
        return fail(&call);

    if (shows_progress(&call))
        console_print("\n%s\n", target);
    if (dos_create(target, NORMAL_FILE, &call.destination_handle) != 0) {
        call.destination_handle = NO_HANDLE;
        report_error(&call, "Error opening %s\n", target, false);
        return fail(&call);
    }
    return transfer(&call, target);
}
