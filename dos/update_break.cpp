// UPDATE.COM's Ctrl-C and Ctrl-Break: a break typed at one of the questions
// ends the program as its other ends do, with the drive that was current at
// start made current again, instead of DOS's end on whatever drive the walk
// had selected. The runtime has closed the open files by then.
#include "runtime.h"
#include "update_main.h"

// The code a shell shows after Ctrl-C ends a program (128 + SIGINT).
enum : int16_t { EXIT_BREAK = 130 };

static void end_on_break(void) { restore_drive_and_exit(EXIT_BREAK); }

extern "C" void program_prepare(void) { runtime_catch_break(end_on_break); }
