#include "tagscan_main.h"
#include "tagscan_platform.h"

void main_tagscan(int16_t, char**) { platform_exit(1); }
