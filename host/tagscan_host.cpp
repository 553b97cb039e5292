#include <stdlib.h>
#include "tagscan_main.h"
#include "tagscan_platform.h"

void platform_exit(int16_t code) { exit(code); }
int main(int argc, char** argv) { main_tagscan(static_cast<int16_t>(argc), argv); }
