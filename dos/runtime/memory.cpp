// The block routines the compiler may call even in freestanding code.
#include "runtime.h"

// rep movsb copies upward and assumes a clear direction flag, which the start-up sets with cld. It
// advances DI, so a copy of the pointer goes to the instruction and the original is returned.
extern "C" void* memcpy(void* destination, const void* source, size_t count)
{
    void* cursor = destination;
    asm volatile("rep movsb" : "+D"(cursor), "+S"(source), "+c"(count) : : "memory");
    return destination;
}

extern "C" void* memmove(void* destination, const void* source, size_t count)
{
    // When destination is at or below source, a forward copy reads each byte before writing over
    // it.
    if (destination <= source)
        return memcpy(destination, source, count);
    // Copy backwards so that an overlapping source is read before it is overwritten.
    char* last_target = static_cast<char*>(destination) + count - 1;
    const char* last_source = static_cast<const char*>(source) + count - 1;
    // std makes the copy step down from the last byte, and cld afterwards restores the clear flag
    // that the rest of the code expects.
    asm volatile("std\n\trep movsb\n\tcld"
                 : "+D"(last_target), "+S"(last_source), "+c"(count)
                 :
                 : "memory");
    return destination;
}

extern "C" void* memset(void* destination, int value, size_t count)
{
    void* cursor = destination;
    asm volatile("rep stosb" : "+D"(cursor), "+c"(count) : "a"(value) : "memory");
    return destination;
}

extern "C" int memcmp(const void* first, const void* second, size_t count)
{
    const uint8_t* left = static_cast<const uint8_t*>(first);
    const uint8_t* right = static_cast<const uint8_t*>(second);
    for (size_t index = 0; index < count; ++index)
        if (left[index] != right[index])
            return left[index] - right[index];
    return 0;
}
