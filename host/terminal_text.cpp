#include "terminal_text.h"

namespace {

enum : unsigned char {
    TAB = '\t',
    FIRST_PRINTABLE = 0x20,
    DELETE = 0x7F,
    FIRST_C1 = 0x80,
    LAST_C1 = 0x9F,
    C1_LEAD = 0xC2, // lead byte of U+0080..U+00BF
    SHOWN_CONTROL = '?'
};

// Length of the well-formed UTF-8 sequence at text (1 to 4), or 0 when the
// byte there starts none: a continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF or a sequence cut short by the end.
int utf8_sequence_length(const unsigned char* text, const unsigned char* end)
{
    const unsigned char lead = text[0];
    if (lead < 0x80)
        return 1;
    int length;
    unsigned char second_low = 0x80, second_high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            second_low = 0xA0; // shorter forms are overlong
        else if (lead == 0xED)
            second_high = 0x9F; // U+D800..U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            second_low = 0x90;
        else if (lead == 0xF4)
            second_high = 0x8F; // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (end - text < length || text[1] < second_low || text[1] > second_high)
        return 0;
    for (int index = 2; index < length; ++index) {
        if (text[index] < 0x80 || text[index] > 0xBF)
            return 0;
    }
    return length;
}

} // namespace

void write_shown(FILE* stream, const char* text, size_t size, bool on_terminal, bool c0_controls)
{
    if (!on_terminal) {
        fwrite(text, 1, size, stream);
        return;
    }
    const unsigned char* byte = reinterpret_cast<const unsigned char*>(text);
    const unsigned char* end = byte + size;
    while (byte < end) {
        const int length = utf8_sequence_length(byte, end);
        bool is_control;
        if (length == 1)
            is_control =
                c0_controls && ((*byte < FIRST_PRINTABLE && *byte != TAB) || *byte == DELETE);
        else if (length == 2)
            is_control = byte[0] == C1_LEAD && byte[1] <= LAST_C1;
        else
            is_control = length == 0 && *byte >= FIRST_C1 && *byte <= LAST_C1;
        const int taken = length == 0 ? 1 : length;
        if (is_control)
            putc(SHOWN_CONTROL, stream);
        else
            fwrite(byte, 1, static_cast<size_t>(taken), stream);
        byte += taken;
    }
}
