// Near heap: a chain of blocks between the end of the program and the stack.
// Each block starts with a 16-bit word: its size in bytes, header included
// (always even), with bit 0 set while it is in use. Free neighbours are
// merged while the chain is walked.
#include "runtime.h"
#include "runtime_internal.h"

enum : uint16_t { HEADER_SIZE = 2, IN_USE = 1, SMALLEST_BLOCK = HEADER_SIZE + 2 };

static uint8_t* heap_base;
static uint16_t heap_size;

static uint16_t* header_at(uint16_t offset)
{
    return reinterpret_cast<uint16_t*>(heap_base + offset);
}

void heap_initialize(void* start, uint16_t size)
{
    heap_base = static_cast<uint8_t*>(start);
    heap_size = size & ~1u;
    if (heap_size < SMALLEST_BLOCK)
        heap_size = 0;
    else
        *header_at(0) = heap_size;
}

// Size of the free block at offset after merging the free blocks behind it.
static uint16_t merge_free_blocks(uint16_t offset)
{
    uint16_t size = *header_at(offset);
    while (offset + size < heap_size && !(*header_at(offset + size) & IN_USE))
        size += *header_at(offset + size);
    *header_at(offset) = size;
    return size;
}

void* runtime_allocate(uint16_t size)
{
    if (size > heap_size)
        return nullptr;
    const uint16_t needed = static_cast<uint16_t>((size + HEADER_SIZE + 1) & ~1u);
    for (uint16_t offset = 0; offset < heap_size; offset += *header_at(offset) & ~IN_USE) {
        if (*header_at(offset) & IN_USE)
            continue;
        const uint16_t available = merge_free_blocks(offset);
        if (available < needed)
            continue;
        if (available - needed >= SMALLEST_BLOCK) {
            *header_at(offset + needed) = available - needed;
            *header_at(offset) = needed;
        }
        *header_at(offset) |= IN_USE;
        return heap_base + offset + HEADER_SIZE;
    }
    return nullptr;
}

void runtime_release(void* block)
{
    if (block == nullptr)
        return;
    *reinterpret_cast<uint16_t*>(static_cast<uint8_t*>(block) - HEADER_SIZE) &= ~IN_USE;
}

uint16_t runtime_largest_free_block(void)
{
    uint16_t largest = 0;
    for (uint16_t offset = 0; offset < heap_size; offset += *header_at(offset) & ~IN_USE) {
        if (*header_at(offset) & IN_USE)
            continue;
        const uint16_t available = merge_free_blocks(offset) - HEADER_SIZE;
        if (available > largest)
            largest = available;
    }
    return largest;
}
