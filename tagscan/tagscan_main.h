// Entry of tagscan: banner, scan of the named file, two-line report.
#pragma once
#include <stdint.h>

[[noreturn]] void main_tagscan(int16_t argument_count, char** arguments);
