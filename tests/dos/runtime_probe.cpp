// RTPROBE.COM: shows what the DOS runtime does, for the DOSBox suite to
// compare with the expected text. The first argument picks the probe.
#include "runtime.h"

static void print(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    runtime_print(STANDARD_OUTPUT, format, arguments);
    va_end(arguments);
}

static uint8_t same_text(const char* first, const char* second)
{
    while (*first != '\0' && *first == *second)
        ++first, ++second;
    return *first == *second;
}

static uint8_t ends_with(const char* text, const char* end)
{
    uint16_t text_length = 0, end_length = 0;
    while (text[text_length] != '\0')
        ++text_length;
    while (end[end_length] != '\0')
        ++end_length;
    return text_length >= end_length && same_text(text + text_length - end_length, end);
}

// Every argument in brackets, so that empty ones and spaces show.
static void probe_arguments(int16_t count, char** arguments)
{
    print("count %d, program %s\n", count,
          ends_with(arguments[0], "\\RTPROBE.COM") ? "found" : arguments[0]);
    for (int16_t index = 1; index < count; ++index)
        print("[%s]", arguments[index]);
    print("%s\n", arguments[count] == nullptr ? " end" : " no end");
}

static void probe_printing(void)
{
    print("%d|%5d|%-5d|%05d|%-05d|%i\n", -42, 42, 42, 42, 42, 0);
    print("%u|%x|%X|%c|%s|%.3s|%8s|%-8s|%%\n", 4000000000u, 0xbeefu, 0xbeefu, 'Q', "text", "abcdef",
          "right", "left");
    print("%*d|%-*d|%.*s|%ld|%hd|%.4d|%3c|\n", 4, 7, 4, 7, 2, "xyz", -2147483647L - 1, 5, 42, 'z');
    char long_text[301];
    for (uint16_t index = 0; index < 300; ++index)
        long_text[index] = static_cast<char>('a' + index % 26);
    long_text[300] = '\0';
    print("%s\nlast line", long_text);
}

static void probe_heap(void)
{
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

static void probe_file_status(void)
{
    static const char* const paths[] = {
        "EDIT.COM",
        "C:\\EDIT.COM",
        "C:\\",
        "C:",
        "C:.",
        "C:\\TOOLS",
        "C:\\TOOLS\\",
        "C:\\TOOLS\\.",
        "C:\\TOOLS\\INNER.TXT",
        "C:\\TOOLS\\..\\EDIT.COM",
        "C:\\NOPE",
        "*.COM",
        "C:\\EDIT.CO?",
        "Q:\\",
    };
    for (const char* path : paths) {
        uint32_t size = 0;
        uint8_t is_directory = 0;
        if (runtime_file_status(path, &size, &is_directory) != 0)
            print("%s fails\n", path);
        else if (is_directory)
            print("%s directory\n", path);
        else
            print("%s %u bytes\n", path, size);
    }
}

enum : uint16_t { TEXT_SCREEN_SEGMENT = 0xB800, SCREEN_COLUMNS = 80, SCREEN_ROWS = 25 };

static char screen_character(uint16_t cell)
{
    char value;
    asm volatile("movw %w1, %%fs\n\t"
                 "movb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(TEXT_SCREEN_SEGMENT), "r"(static_cast<uint32_t>(cell) * 2));
    return value;
}

// The characters of the text screen, a line per row without its trailing
// spaces: what the programs run before showed on the console.
static void probe_screen(void)
{
    for (uint16_t row = 0; row < SCREEN_ROWS; ++row) {
        char line[SCREEN_COLUMNS + 1];
        uint16_t length = 0;
        for (uint16_t column = 0; column < SCREEN_COLUMNS; ++column) {
            line[column] = screen_character(static_cast<uint16_t>(row * SCREEN_COLUMNS + column));
            if (line[column] != ' ')
                length = static_cast<uint16_t>(column + 1);
        }
        line[length] = '\0';
        print("%s\n", line);
    }
}

// --- a Ctrl-C at one of UPDATE.COM's questions ------------------------------
//
// DOSBox 0.74 never raises int 23h, not for a 03h key either, so the probe
// raises it as DOS does: it runs UPDATE.COM as its child with an int 21h hook
// of its own that answers 'y' to the first keyboard read and answers the next
// one by int 23h, with DS and ES at 0 and SS:SP on a stack of the probe's
// segment, as a handler may find them when DOS calls it. The hook counts the
// handles closed from then on.

enum : uint16_t {
    PROGRAM_PARAGRAPHS = 0x1000, // the probe keeps its 64 KiB segment
    BREAK_STACK_SIZE = 256,
};

extern "C" {
uint16_t old_int21[2]; // offset, segment
uint8_t keys_before_break;
uint8_t break_raised;
uint8_t closes_after_break;
uint8_t break_stack[BREAK_STACK_SIZE];
uint32_t stack_before_exec;
void probe_int21(void);
}

asm(".section .text.probe_int21,\"ax\",@progbits\n"
    ".code16\n"
    "probe_int21:\n"
    "    cmpb $0x01, %ah\n"
    "    je probe_key\n"
    "    cmpb $0x3E, %ah\n"
    "    jne probe_chain\n"
    "    cmpb $0, %cs:break_raised\n"
    "    je probe_chain\n"
    "    incb %cs:closes_after_break\n"
    "probe_chain:\n"
    "    ljmp *%cs:old_int21\n"
    "probe_key:\n"
    "    cmpb $0, %cs:keys_before_break\n"
    "    je probe_break\n"
    "    decb %cs:keys_before_break\n"
    "    movb $'y', %al\n"
    "    iret\n"
    "probe_break:\n"
    "    movb $1, %cs:break_raised\n"
    "    movw %cs, %ax\n"
    "    movw %ax, %ss\n"
    "    movw $break_stack + 256, %sp\n"
    "    xorw %ax, %ax\n"
    "    movw %ax, %ds\n"
    "    movw %ax, %es\n"
    "    int $0x23\n"
    "    movw $0x4C63, %ax\n" // a handler that returns: exit code 99
    "    int $0x21\n"
    ".code16gcc\n");

static void set_int21(uint16_t offset, uint16_t segment)
{
    asm volatile("pushw %%ds\n\t"
                 "movw %w1, %%ds\n\t"
                 "int $0x21\n\t"
                 "popw %%ds"
                 :
                 : "a"(0x2521), "r"(segment), "d"(offset)
                 : "memory");
}

// Runs program with tail (its length byte, the text and CR); returns
// whether DOS started it. DOS may change every register across EXEC.
static uint8_t execute(const char* program, const char* tail)
{
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    const uint16_t block[7] = {0, near_address(tail), segment, 0x5C, segment, 0x6C, segment};
    uint8_t failed;
    asm volatile("pushl %%ebp\n\t"
                 "movl %%esp, stack_before_exec\n\t"
                 "int $0x21\n\t"
                 "cli\n\t"
                 "movw %%cs, %%dx\n\t"
                 "movw %%dx, %%ss\n\t"
                 "movw %%dx, %%ds\n\t"
                 "movw %%dx, %%es\n\t"
                 "movl %%cs:stack_before_exec, %%esp\n\t"
                 "sti\n\t"
                 "popl %%ebp\n\t"
                 "setc %0"
                 : "=q"(failed)
                 : "a"(0x4B00), "d"(near_address(program)), "b"(near_address(block))
                 : "ecx", "esi", "edi", "memory", "cc");
    return !failed;
}

static void probe_break(void)
{
    dos_registers registers = {};
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    registers.ax = 0x4A00; // keep 64 KiB, free the rest for the child (ES is the PSP)
    registers.bx = PROGRAM_PARAGRAPHS;
    dos_interrupt(&registers);
    asm volatile("int $0x21\n\t"
                 "movw %%bx, old_int21\n\t"
                 "movw %%es, old_int21 + 2\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es"
                 :
                 : "a"(0x3521)
                 : "ebx", "memory");
    keys_before_break = 1;
    set_int21(near_address(reinterpret_cast<const void*>(probe_int21)), segment);
    static const char tail[] = "\x0c d: edit.com\r";
    const uint8_t started = execute("UPDATE.COM", tail);
    set_int21(old_int21[0], old_int21[1]);

    registers = {};
    registers.ax = 0x4D00; // the child's exit code in AL, how it ended in AH
    dos_interrupt(&registers);
    const uint16_t ending = registers.ax;
    registers = {};
    registers.ax = DOS_GET_CURRENT_DRIVE << 8;
    dos_interrupt(&registers);
    print("\nstarted %s, exit %u by %s, drive %c, %u closed after the break\n",
          started ? "yes" : "no", ending & 0xFF, ending >> 8 == 0 ? "4Ch" : "DOS",
          'A' + (registers.ax & 0xFF), closes_after_break);
}

void program_main(int16_t count, char** arguments)
{
    if (count < 2)
        runtime_exit(1);
    if (same_text(arguments[1], "print"))
        probe_printing();
    else if (same_text(arguments[1], "heap"))
        probe_heap();
    else if (same_text(arguments[1], "status"))
        probe_file_status();
    else if (same_text(arguments[1], "screen"))
        probe_screen();
    else if (same_text(arguments[1], "break"))
        probe_break();
    else
        probe_arguments(count, arguments);
    runtime_exit(7);
}
