// int 21h, the last error and the handles it opened.
#include "runtime.h"

enum : uint8_t { OPEN_HANDLE_LIMIT = 8 };

static int16_t last_error;

// Handles that Create or Open gave and Close has not taken back, each plus
// one (0 marks a free slot); a handle beyond the table's room goes untracked.
static uint8_t open_handles[OPEN_HANDLE_LIMIT];

// After a successful Create, Open or Close of handle.
__attribute__((noinline)) static void note_handle(uint8_t function, uint16_t handle)
{
    const uint8_t noted = static_cast<uint8_t>(handle + 1);
    const uint8_t sought = function == DOS_CLOSE ? noted : 0;
    for (uint8_t& slot : open_handles) {
        if (slot != sought)
            continue;
        slot ^= noted; // a free slot takes the handle; the handle's own slot is freed
        return;
    }
}

void runtime_close_open_handles(void)
{
    for (const uint8_t slot : open_handles) {
        if (slot == 0)
            continue;
        dos_registers registers = {};
        registers.ax = DOS_CLOSE << 8;
        registers.bx = static_cast<uint16_t>(slot - 1);
        dos_interrupt(&registers);
    }
}

int16_t dos_interrupt(dos_registers* registers)
{
    const uint8_t function = static_cast<uint8_t>(registers->ax >> 8);
    const uint16_t handle = registers->bx;
    uint8_t carry;
    // Services that report no error leave the caller's carry flag as it
    // was, so it is cleared first.
    asm volatile("clc\n\t"
                 "int $0x21"
                 : "+a"(registers->ax), "+b"(registers->bx), "+c"(registers->cx),
                   "+d"(registers->dx), "+S"(registers->si), "+D"(registers->di), "=@ccc"(carry)
                 :
                 : "memory");
    if (!carry) {
        if (function >= DOS_CREATE && function <= DOS_CLOSE)
            note_handle(function, function == DOS_CLOSE ? handle : registers->ax);
        return 0;
    }
    // A failure must never read as success, whatever AX holds.
    last_error = registers->ax != 0 ? static_cast<int16_t>(registers->ax) : -1;
    return last_error;
}

int16_t runtime_last_error(void) { return last_error; }

void runtime_exit(int16_t code)
{
    dos_registers registers = {};
    registers.ax = static_cast<uint16_t>(DOS_TERMINATE << 8 | (code & 0xFF));
    dos_interrupt(&registers);
    for (;;) { }
}
