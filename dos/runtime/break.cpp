// Ctrl-C and Ctrl-Break: the program's own int 23h handler.
#include "runtime.h"
#include "runtime_internal.h"

enum : uint8_t { BREAK_INTERRUPT = 0x23 };

static void (*break_action)(void);

// DOS calls int 23h with its own registers: DS and SS may be DOS's. CS is
// the program's segment, so the entry sets DS, ES and SS from it and starts
// again on the stack the program started with; it never returns to DOS, so
// nothing on the interrupted stack is needed any more.
asm(".section .text.break_entry,\"ax\",@progbits\n"
    "break_entry:\n"
    "    cli\n"
    "    movw %cs, %ax\n"
    "    movw %ax, %ds\n"
    "    movw %ax, %es\n"
    "    movw %ax, %ss\n"
    "    movl initial_stack_pointer, %esp\n"
    "    sti\n"
    "    cld\n"
    "    xorl %ebp, %ebp\n"
    "    calll runtime_on_break\n");

extern "C" [[noreturn]] void runtime_on_break(void)
{
    runtime_close_open_handles();
    break_action();
    for (;;) { }
}

extern "C" void break_entry(void);

void runtime_catch_break(void (*on_break)(void))
{
    break_action = on_break;
    dos_registers registers = {};
    registers.ax = DOS_SET_INTERRUPT_VECTOR << 8 | BREAK_INTERRUPT;
    registers.dx = near_address(reinterpret_cast<const void*>(break_entry));
    dos_interrupt(&registers);
}
