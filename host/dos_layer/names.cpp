// DOS names on host names: which host names a DOS program can see, how a
// DOS name (any case) picks one host name, and DOS wildcard matching.
//
// DOS does not tell names apart by case, so of host names equal but for
// ASCII case only one is shown: the first in byte order, which is the
// upper-case spelling when there is one. Names that a DOS path cannot
// express ('*', '?', '\\', control characters) are not shown at all.
#include <string.h>

#include "dos_layer.h"

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? (char)(c - 32) : c; }

// A name or a pattern in its two parts: before the last '.' and behind it.
// "." and ".." are names without an extension.
struct name_parts {
    const char* base;
    size_t base_length;
    const char* extension;
    size_t extension_length;
};

name_parts split_name(const char* text)
{
    size_t length = strlen(text);
    size_t base = length;
    bool dot_entry = text[0] == '.' && (text[1] == 0 || (text[1] == '.' && text[2] == 0));
    if (!dot_entry)
        for (size_t at = length; at > 0; at--)
            if (text[at - 1] == '.') {
                base = at - 1;
                break;
            }
    size_t extension = base < length ? base + 1 : length;
    return name_parts{text, base, text + extension, length - extension};
}

// One part of a name (the name or the extension) against one part of a
// pattern: '?' takes one character or none at the end, '*' the rest.
bool part_matches(const char* pattern, size_t pattern_length, const char* name, size_t name_length)
{
    size_t at = 0;
    for (size_t index = 0; index < pattern_length; index++) {
        char wanted = pattern[index];
        if (wanted == '*')
            return true;
        if (wanted == '?') {
            if (at < name_length)
                at++;
            continue;
        }
        if (at >= name_length || upper(name[at]) != upper(wanted))
            return false;
        at++;
    }
    return at == name_length;
}

// The bytes a DOS path cannot hold: control characters, '*', '?' and '\\'.
struct hidden_bytes {
    bool table[256];
    hidden_bytes()
    {
        for (int c = 0; c < 256; c++)
            table[c] = c < 0x20 || c == 0x7F || c == '*' || c == '?' || c == '\\';
    }
};
const hidden_bytes hidden;

} // namespace

int compare_ignoring_case(const char* first, const char* second)
{
    for (;; first++, second++) {
        unsigned char a = (unsigned char)upper(*first);
        unsigned char b = (unsigned char)upper(*second);
        if (a != b || !a)
            return a < b ? -1 : a > b ? 1 : 0;
    }
}

size_t visible_name_length(const char* name)
{
    const unsigned char* c = (const unsigned char*)name;
    for (; *c; c++)
        if (hidden.table[*c])
            return 0;
    return (size_t)(c - (const unsigned char*)name);
}

bool is_dos_visible_name(const char* name) { return visible_name_length(name) != 0; }

void set_dos_pattern(dos_pattern* pattern, const char* text)
{
    pattern->text = text;
    name_parts parts = split_name(pattern->text.c_str());
    pattern->base_length = parts.base_length;
    pattern->extension_start = (size_t)(parts.extension - parts.base);
    pattern->matches_all = pattern->text == "*.*";
}

bool dos_pattern_matches(const dos_pattern& pattern, const char* name)
{
    if (pattern.matches_all)
        return true;
    const char* text = pattern.text.c_str();
    name_parts entry = split_name(name);
    return part_matches(text, pattern.base_length, entry.base, entry.base_length) &&
           part_matches(text + pattern.extension_start,
                        pattern.text.size() - pattern.extension_start, entry.extension,
                        entry.extension_length);
}

bool dos_name_matches(const char* pattern, const char* name)
{
    dos_pattern wanted;
    set_dos_pattern(&wanted, pattern);
    return dos_pattern_matches(wanted, name);
}
