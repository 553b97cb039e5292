// The calls through which tagscan reaches its platform. The Linux host and
// real-mode DOS each implement this set once; nothing else in tagscan/
// touches the operating system.
#pragma once
#include <stdint.h>

struct platform_file;

// Opens a file for binary reading ("rb"); null when it cannot be opened.
platform_file* platform_open_binary(const char* path);
// Reads up to count bytes; returns the bytes delivered, fewer at the end of
// the file or after a read error.
uint16_t platform_read(platform_file* file, void* buffer, uint16_t count);
void platform_close(platform_file* file);

// Heap block of size bytes; null when the heap cannot grant it.
void* platform_allocate(uint16_t size);
void platform_release(void* block);

// First byte equal to value among count bytes, or null; the fastest scan
// the platform offers.
const uint8_t* platform_find_byte(const uint8_t* data, uint8_t value, uint16_t count);

// First position below count at which the key_length bytes of key begin, or
// null; the comparison at a position may read up to key_length - 1 bytes
// beyond count. tagscan carries a version built on platform_find_byte,
// which restarts its scan at every occurrence of the key's first byte; a
// platform that can test many positions at once without restarting (the
// Linux host, with vector registers) defines its own, which takes its place.
const uint8_t* platform_find_key(const uint8_t* data, uint16_t count, const uint8_t* key,
                                 uint16_t key_length);

// Printing of literal text and texts given by "%s" directives ("%%" for a
// percent sign); each call is written out at once. The texts come from the
// command line and the scanned file: when the stream is a terminal, each
// control character in them (0x00 to 0x1F except tab, and 0x7F; on the
// Linux host also the C1 controls, in UTF-8 or as single bytes 0x80 to 0x9F)
// is shown as '?', so that a file cannot set the terminal's title, clear the
// screen or change its colours; on DOS the bytes from 0x80 up are printable
// characters of the code page. Written to a file or a pipe, every byte goes
// out unchanged.
void platform_print(const char* format, ...);
void platform_print_error(const char* format, ...);

[[noreturn]] void platform_exit(int16_t code);
