// What the start-up hands to the other parts of the runtime.
#pragma once
#include <stdint.h>

// The heap covers size bytes from start.
void heap_initialize(void* start, uint16_t size);

// The stack pointer the program started with; a break handler starts there.
extern uint32_t initial_stack_pointer;
