/*
 * Builds paths in fixed buffers: concatenate copies two texts only once both and the terminator
 * are known to fit, join_path chains two such calls, and report_path_too_long prints a refused
 * path.
 */
#include "path_text.h"
#include "dos_services.h"

size_t text_length(const char* text)
{
    size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

const char* separator_after(const char* directory)
{
    size_t length = text_length(directory);
    return length > 0 && directory[length - 1] == '\\' ? "" : "\\";
}

int16_t concatenate(char* buffer, size_t size, const char* first, const char* second)
{
    size_t first_length = text_length(first);
    size_t second_length = text_length(second);
    if (size == 0)
        return -1;
    // Subtracting instead of adding cannot overflow; size 8 with "ABC" and "DEFG" gives 4 < 5, so
    // the 7 bytes plus the NUL fit.
    if (first_length >= size || second_length >= size - first_length) {
        buffer[0] = 0;
        return -1;
    }
    for (size_t i = 0; i < first_length; ++i)
        buffer[i] = first[i];
    for (size_t i = 0; i <= second_length; ++i)
        buffer[first_length + i] = second[i];
    return 0;
}

int16_t join_path(char* buffer, size_t size, const char* directory, const char* name)
{
    if (concatenate(buffer, size, directory, separator_after(directory)) != 0)
        return -1;
    size_t directory_length = text_length(buffer);
    // The directory part is already written, so a name that does not fit clears it to keep the
    // empty-buffer rule.
    if (concatenate(buffer + directory_length, size - directory_length, name, "") != 0) {
        buffer[0] = 0;
        return -1;
    }
    return 0;
}

void report_path_too_long(const char* directory, const char* name)
{
    console_print("Path too long, skipped: %s%s%s\n", directory, separator_after(directory), name);
}
