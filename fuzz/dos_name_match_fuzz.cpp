// libFuzzer target for the DOS layer's wildcard matcher. Input: a search
// name, a NUL, a host name. The one-off match and the match with the
// pattern split once must agree; neither may depend on the ASCII case of
// either text; "*.*" takes every name; a name without wildcards matches
// itself.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "dos_layer.h"

namespace {

std::string ascii_upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

std::string ascii_lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    const char* text = reinterpret_cast<const char*>(input);
    const char* separator = static_cast<const char*>(memchr(text, 0, size));
    if (separator == nullptr)
        return 0;
    const std::string pattern(text, separator);
    const std::string name(separator + 1, text + size);
    if (name.find('\0') != std::string::npos)
        return 0;

    const bool matches = dos_name_matches(pattern.c_str(), name.c_str());
    dos_pattern split;
    set_dos_pattern(&split, pattern.c_str());
    if (dos_pattern_matches(split, name.c_str()) != matches)
        abort();
    if (dos_name_matches(ascii_upper(pattern).c_str(), ascii_lower(name).c_str()) != matches ||
        dos_name_matches(ascii_lower(pattern).c_str(), ascii_upper(name).c_str()) != matches)
        abort();
    if (!dos_name_matches("*.*", name.c_str()))
        abort();
    const bool has_wildcard = name.find_first_of("*?") != std::string::npos;
    if (!has_wildcard && !dos_name_matches(name.c_str(), name.c_str()))
        abort();
    return 0;
}
