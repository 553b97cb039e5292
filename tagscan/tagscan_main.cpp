// Entry of tagscan: the banner, the scan of the named file and the report.
#include "tagscan_main.h"

#include "scanner.h"
#include "tagscan_platform.h"

static const char BANNER[] = "Zarn Standard Version String";

// Receives the result text of the scan; zero-filled at start.
static char result_buffer[RESULT_BUFFER_SIZE];

void main_tagscan(int16_t argument_count, char** arguments)
{
    platform_print("%s ", BANNER);
    if (argument_count < 2) {
        platform_print_error("\nUsage: tagscan <filename>");
        platform_exit(1);
    }
    const char* path = arguments[1];
    read_version_string(result_buffer, path, 1);
    platform_print("for file: %s \n%s", path, result_buffer);
    platform_exit(0);
}
