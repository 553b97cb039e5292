// int 21h and the last error.
#include "runtime.h"

static int16_t last_error;

int16_t dos_interrupt(dos_registers* registers) {
    uint8_t carry;
    // Services that report no error leave the caller's carry flag as it
    // was, so it is cleared first.
    asm volatile("clc\n\t"
                 "int $0x21"
                 : "+a"(registers->ax), "+b"(registers->bx), "+c"(registers->cx),
                   "+d"(registers->dx), "+S"(registers->si), "+D"(registers->di),
                   "=@ccc"(carry)
                 :
                 : "memory");
    if (!carry) return 0;
    // A failure must never read as success, whatever AX holds.
    last_error = registers->ax != 0 ? static_cast<int16_t>(registers->ax) : -1;
    return last_error;
}

int16_t runtime_last_error(void) { return last_error; }


void runtime_exit(int16_t code) {
    dos_registers registers = {};
    registers.ax = static_cast<uint16_t>(DOS_TERMINATE << 8 | (code & 0xFF));
    dos_interrupt(&registers);
    for (;;) {}
}
