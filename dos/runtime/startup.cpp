// Start-up of a .COM program. DOS loads the file at offset 100h of one
// segment, with CS = DS = ES = SS = that segment (the PSP in front) and SP at
// the top of the memory the segment got. The first bytes of the image are a
// jump over the data placed right behind it (see com.ld).
//
// The compiled code needs a 386, so the start-up first checks the machine in
// code that an 8086 runs: where the processor or the DOS version falls short
// it prints what the program needs and ends with EXIT_MACHINE_TOO_OLD.
#include "runtime.h"
#include "runtime_internal.h"

// Stack kept free below the initial SP; the heap ends there. Enough for the
// deepest walk the 80-byte path buffers allow: about 40 levels of a few
// hundred bytes each.
enum : uint16_t { STACK_RESERVE = 16 * 1024 };

enum : uint16_t {
    PSP_ENVIRONMENT_SEGMENT = 0x2C,
    PSP_TAIL_LENGTH = 0x80,
    PSP_TAIL_TEXT = 0x81,
    TAIL_CAPACITY = 128,        // the tail area of the PSP
    ENVIRONMENT_LIMIT = 0x8000, // DOS environments are below 32 KiB
    PROGRAM_PATH_SIZE = 128,
    ARGUMENT_LIMIT = TAIL_CAPACITY / 2 + 2 // words of one character each, argv[0], null
};

enum : uint8_t { DOS_WITH_PROGRAM_PATH = 3 };

// Symbols of the linker script; the PSP is the first 256 bytes of the segment.
extern "C" char bss_start[], bss_end[], heap_start[];
extern "C" const uint8_t program_segment_prefix[256];

// The texts of the machine check, for int 21h function 09h ('$' ends them).
extern "C" const char processor_needed[] = "This program needs an 80386 or later.\r\n$";
// What a program needs of DOS unless it says otherwise: 3.0, for Truename and
// the program's path behind the environment. A program that needs less
// defines both symbols itself.
extern "C" __attribute__((weak)) const uint8_t dos_major_needed = 3;
extern "C" __attribute__((weak)) const char dos_needed[] =
    "This program needs DOS 3.0 or later.\r\n$";

// DOS's major version, 0 for DOS 1.x.
extern "C" uint8_t dos_major_version;
uint8_t dos_major_version;

// The machine check runs in 8086 code (.code16: no operand size prefixes, no
// 386 instruction). FLAGS bits 12-15 tell the processors apart: they cannot
// be cleared on an 8086 or 80186, cannot be set on an 80286 in real mode, and
// can be set on a 386 or later. int 21h function 30h gives the DOS major
// version in AL (0 on DOS 1.x, which lacks the function). A refusal ends with
// function 4Ch and exit code 4, or below DOS 2.0, which has no 4Ch, with
// int 20h (CS is the PSP's segment in a .COM program). BL keeps the DOS
// version to the end.
asm(".section .entry,\"ax\",@progbits\n"
    ".globl _start\n"
    "_start:\n"
    "    jmp start_runtime\n"
    ".section .text.start_runtime,\"ax\",@progbits\n"
    "start_runtime:\n"
    ".code16\n"
    "    movb $0x30, %ah\n"
    "    int $0x21\n"
    "    movb %al, %bl\n"
    "    pushf\n"
    "    popw %cx\n" // the FLAGS as DOS gave them
    "    movw %cx, %ax\n"
    "    andw $0x0FFF, %ax\n"
    "    pushw %ax\n"
    "    popf\n"
    "    pushf\n"
    "    popw %ax\n"
    "    andw $0xF000, %ax\n"
    "    cmpw $0xF000, %ax\n"
    "    je processor_too_old\n" // bits 12-15 stayed set: 8086 or 80186
    "    movw %cx, %ax\n"
    "    orw $0xF000, %ax\n"
    "    pushw %ax\n"
    "    popf\n"
    "    pushf\n"
    "    popw %ax\n"
    "    pushw %cx\n"
    "    popf\n"
    "    testw $0xF000, %ax\n"
    "    jz processor_too_old\n" // bits 12-15 stayed clear: 80286
    "    cmpb dos_major_needed, %bl\n"
    "    jb dos_too_old\n"
    "    jmp machine_fits\n"
    "processor_too_old:\n"
    "    movw $processor_needed, %dx\n"
    "    jmp refuse_machine\n"
    "dos_too_old:\n"
    "    movw $dos_needed, %dx\n"
    "refuse_machine:\n"
    "    movb $0x09, %ah\n"
    "    int $0x21\n"
    "    cmpb $2, %bl\n"
    "    jb end_on_dos_1\n"
    "    movw $0x4C04, %ax\n" // EXIT_MACHINE_TOO_OLD
    "    int $0x21\n"
    "end_on_dos_1:\n"
    "    int $0x20\n"
    "machine_fits:\n"
    ".code16gcc\n"
    "    cld\n"
    "    movzwl %sp, %esp\n" // 32-bit addressing through ESP needs a clean high word
    "    andl $-4, %esp\n"
    "    xorl %ebp, %ebp\n"
    "    movl $bss_start, %edi\n" // DOS does not clear .bss and the file holds none
    "    movl $bss_end, %ecx\n"
    "    subl %edi, %ecx\n"
    "    xorl %eax, %eax\n"
    "    rep stosb\n"
    "    movb %bl, dos_major_version\n"
    "    calll runtime_start\n");

static char command_tail[TAIL_CAPACITY];
static char program_path[PROGRAM_PATH_SIZE];
static char* arguments[ARGUMENT_LIMIT];

static uint8_t is_separator(char value) { return value == ' ' || value == '\t'; }

// Splits a copy of the tail at white space into arguments; a double quote
// starts or ends a stretch in which white space belongs to the argument, and
// is itself dropped ("" gives an empty argument).
static int16_t split_command_tail(int16_t count)
{
    const uint8_t length = program_segment_prefix[PSP_TAIL_LENGTH];
    const char* tail = reinterpret_cast<const char*>(program_segment_prefix + PSP_TAIL_TEXT);
    uint16_t read = 0, written = 0;
    while (read < length && read < TAIL_CAPACITY - 1 && tail[read] != '\r') {
        if (is_separator(tail[read])) {
            ++read;
            continue;
        }
        arguments[count++] = &command_tail[written];
        uint8_t quoted = 0;
        while (read < length && read < TAIL_CAPACITY - 1 && tail[read] != '\r' &&
               (quoted || !is_separator(tail[read]))) {
            if (tail[read] == '"')
                quoted = !quoted;
            else
                command_tail[written++] = tail[read];
            ++read;
        }
        command_tail[written++] = '\0';
    }
    arguments[count] = nullptr;
    return count;
}

static uint8_t environment_byte(uint16_t segment, uint16_t offset)
{
    uint8_t value;
    asm volatile("movw %w1, %%fs\n\t"
                 "movb %%fs:(%2), %0"
                 : "=q"(value)
                 : "r"(segment), "r"(static_cast<uint32_t>(offset)));
    return value;
}

// The program's path, which DOS 3 and later put behind the environment
// strings (after their closing empty string and a word count); empty on DOS 2.
static void read_program_path(void)
{
    if (dos_major_version < DOS_WITH_PROGRAM_PATH)
        return;
    const uint16_t segment =
        static_cast<uint16_t>(program_segment_prefix[PSP_ENVIRONMENT_SEGMENT] |
                              program_segment_prefix[PSP_ENVIRONMENT_SEGMENT + 1] << 8);
    if (segment == 0)
        return;
    uint16_t offset = 0;
    while (offset < ENVIRONMENT_LIMIT && environment_byte(segment, offset) != 0) {
        while (offset < ENVIRONMENT_LIMIT && environment_byte(segment, offset) != 0)
            ++offset;
        ++offset;
    }
    offset += 3; // the empty string's NUL and the word count
    for (uint16_t written = 0; written < PROGRAM_PATH_SIZE - 1 && offset < ENVIRONMENT_LIMIT;
         ++written, ++offset) {
        const uint8_t value = environment_byte(segment, offset);
        if (value == 0)
            break;
        program_path[written] = static_cast<char>(value);
    }
}

uint32_t initial_stack_pointer;

extern "C" [[noreturn]] void runtime_start(void)
{
    uint32_t stack_pointer;
    asm volatile("movl %%esp, %0" : "=r"(stack_pointer));
    initial_stack_pointer = stack_pointer;
    const uint32_t heap_begin = reinterpret_cast<uint32_t>(heap_start);
    const uint32_t heap_end =
        stack_pointer > heap_begin + STACK_RESERVE ? stack_pointer - STACK_RESERVE : heap_begin;
    heap_initialize(heap_start, static_cast<uint16_t>(heap_end - heap_begin));
    read_program_path();
    arguments[0] = program_path;
    if (program_prepare != nullptr)
        program_prepare();
    program_main(split_command_tail(1), arguments);
}
