// RTPROBE.COM: shows what the DOS runtime does, for the DOSBox suite to
// compare with the expected text. The first argument picks the probe.
#include "runtime.h"

static void print(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    runtime_print(STANDARD_OUTPUT, format, arguments);
    va_end(arguments);
}

static uint8_t same_text(const char* first, const char* second) {
    while (*first != '\0' && *first == *second) ++first, ++second;
    return *first == *second;
}

static uint8_t ends_with(const char* text, const char* end) {
    uint16_t text_length = 0, end_length = 0;
    while (text[text_length] != '\0') ++text_length;
    while (end[end_length] != '\0') ++end_length;
    return text_length >= end_length && same_text(text + text_length - end_length, end);
}

// Every argument in brackets, so that empty ones and spaces show.
static void probe_arguments(int16_t count, char** arguments) {
    print("count %d, program %s\n", count, ends_with(arguments[0], "\\RTPROBE.COM") ? "found" : arguments[0]);
    for (int16_t index = 1; index < count; ++index) print("[%s]", arguments[index]);
    print("%s\n", arguments[count] == nullptr ? " end" : " no end");
}

static void probe_printing(void) {
    print("%d|%5d|%-5d|%05d|%-05d|%i\n", -42, 42, 42, 42, 42, 0);
    print("%u|%x|%X|%c|%s|%.3s|%8s|%-8s|%%\n", 4000000000u, 0xbeefu, 0xbeefu, 'Q', "text", "abcdef",
          "right", "left");
    print("%*d|%-*d|%.*s|%ld|%hd|%.4d|%3c|\n", 4, 7, 4, 7, 2, "xyz", -2147483647L - 1, 5, 42, 'z');
    char long_text[301];
    for (uint16_t index = 0; index < 300; ++index) long_text[index] = static_cast<char>('a' + index % 26);
    long_text[300] = '\0';
    print("%s\nlast line", long_text);
}

static void probe_heap(void) {
    const uint16_t initial = runtime_largest_free_block();
    void* scan_buffer = runtime_allocate(31 * 1024);
    print("31 KiB %s\n", scan_buffer != nullptr ? "granted" : "refused");
    runtime_release(scan_buffer);
    print("released %s\n", runtime_largest_free_block() == initial ? "whole" : "partly");
    uint8_t* first = static_cast<uint8_t*>(runtime_allocate(1000));
    uint8_t* second = static_cast<uint8_t*>(runtime_allocate(1000));
    uint8_t* third = static_cast<uint8_t*>(runtime_allocate(1000));
    print("apart %s\n", second >= first + 1000 && third >= second + 1000 ? "yes" : "no");
    runtime_release(first);
    runtime_release(second);
    print("merged %s\n", runtime_allocate(2000) == first ? "yes" : "no");
    print("too large %s\n", runtime_allocate(65535) == nullptr ? "refused" : "granted");
    runtime_release(nullptr);
}

static void probe_file_status(void) {
    static const char* const paths[] = {
        "EDIT.COM", "C:\\EDIT.COM", "C:\\", "C:", "C:.", "C:\\TOOLS", "C:\\TOOLS\\", "C:\\TOOLS\\.",
        "C:\\TOOLS\\INNER.TXT", "C:\\TOOLS\\..\\EDIT.COM", "C:\\NOPE", "*.COM", "C:\\EDIT.CO?", "Q:\\",
    };
    for (const char* path : paths) {
        uint32_t size = 0;
        uint8_t is_directory = 0;
        if (runtime_file_status(path, &size, &is_directory) != 0) print("%s fails\n", path);
        else if (is_directory) print("%s directory\n", path);
        else print("%s %u bytes\n", path, size);
    }
}

enum : uint16_t { TEXT_SCREEN_SEGMENT = 0xB800, SCREEN_COLUMNS = 80, SCREEN_ROWS = 25 };

static char screen_character(uint16_t cell) {
    char value;
    asm volatile("movw %w1, %%fs\n\t"
                 "movb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(TEXT_SCREEN_SEGMENT), "r"(static_cast<uint32_t>(cell) * 2));
    return value;
}

// The characters of the text screen, a line per row without its trailing
// spaces: what the programs run before showed on the console.
static void probe_screen(void) {
    for (uint16_t row = 0; row < SCREEN_ROWS; ++row) {
        char line[SCREEN_COLUMNS + 1];
        uint16_t length = 0;
        for (uint16_t column = 0; column < SCREEN_COLUMNS; ++column) {
            line[column] = screen_character(static_cast<uint16_t>(row * SCREEN_COLUMNS + column));
            if (line[column] != ' ') length = static_cast<uint16_t>(column + 1);
        }
        line[length] = '\0';
        print("%s\n", line);
    }
}

void program_main(int16_t count, char** arguments) {
    if (count < 2) runtime_exit(1);
    if (same_text(arguments[1], "print")) probe_printing();
    else if (same_text(arguments[1], "heap")) probe_heap();
    else if (same_text(arguments[1], "status")) probe_file_status();
    else if (same_text(arguments[1], "screen")) probe_screen();
    else probe_arguments(count, arguments);
    runtime_exit(7);
}
