// tagscan's compact formatter: literal runs copied as blocks, directives
// read one by one from the format, integers written by integer_to_text.
#include "formatter.h"

#include "integer_text.h"

namespace {

// A 16-bit store into a character buffer, allowed to alias it.
typedef uint16_t __attribute__((may_alias)) aliased_word;

enum {
    FLAG_LEFT = 1,      // '-'
    FLAG_ALTERNATE = 2, // '#'
    FLAG_ZERO = 4,      // '0'
    FLAG_SPACE = 8,     // ' '
    FLAG_PLUS = 16      // '+'
};

struct flag_character {
    char character;
    uint8_t flag;
};

const flag_character flag_characters[] = {
    {'-', FLAG_LEFT}, {'#', FLAG_ALTERNATE}, {'0', FLAG_ZERO}, {' ', FLAG_SPACE}, {'+', FLAG_PLUS},
};

enum { PRECISION_UNSPECIFIED = -1, COUNT_FIELD_DIGITS_LIMIT = 32767 };

// Settings of the directive being processed.
struct directive_state {
    int16_t width;
    int16_t precision;
    bool is_long;
    uint8_t flags;
};

// One call of the formatter: output, format position and argument cursor.
struct format_call {
    char* output_start;
    char* output;
    const char* position;
    va_list arguments;
};

const char* find_text_end(const char* text)
{
    while (*text != '\0') {
        ++text;
    }
    return text;
}

const char* find_percent(const char* position, const char* format_end)
{
    while (position != format_end && *position != '%') {
        ++position;
    }
    return position;
}

bool is_odd_address(const char* position)
{
    return (reinterpret_cast<uintptr_t>(position) & 1) != 0;
}

// Copies count bytes two at a time once the output is on an even address.
char* copy_block(char* output, const char* source, int32_t count)
{
    if (count > 0 && is_odd_address(output)) {
        *output++ = *source++;
        --count;
    }
    for (; count >= 2; count -= 2) {
        uint16_t word = static_cast<uint16_t>(static_cast<uint8_t>(source[0]) |
                                              static_cast<uint8_t>(source[1]) << 8);
        *reinterpret_cast<aliased_word*>(output) = word;
        output += 2;
        source += 2;
    }
    if (count > 0) {
        *output++ = *source;
    }
    return output;
}

// Writes count copies of fill (nothing when count is 0 or negative), two at
// a time once the output is on an even address.
char* fill_block(char* output, char fill, int32_t count)
{
    if (count > 0 && is_odd_address(output)) {
        *output++ = fill;
        --count;
    }
    uint16_t word = static_cast<uint16_t>(static_cast<uint8_t>(fill) * 0x0101u);
    for (; count >= 2; count -= 2) {
        *reinterpret_cast<aliased_word*>(output) = word;
        output += 2;
    }
    if (count > 0) {
        *output++ = fill;
    }
    return output;
}

uint16_t take_word(format_call* call)
{
    return static_cast<uint16_t>(va_arg(call->arguments, int));
}

bool is_decimal_digit(char character) { return character >= '0' && character <= '9'; }

// Reads a width or precision: '*' takes the next argument word, digits are
// read as a decimal number whose low 16 bits count. Returns whether a field
// was there.
bool read_count_field(format_call* call, int16_t* value)
{
    if (*call->position == '*') {
        ++call->position;
        *value = static_cast<int16_t>(take_word(call));
        return true;
    }
    if (is_decimal_digit(*call->position)) {
        int32_t number =
            parse_integer(call->position, &call->position, 10, COUNT_FIELD_DIGITS_LIMIT, 0);
        *value = static_cast<int16_t>(static_cast<uint16_t>(number));
        return true;
    }
    return false;
}

uint8_t flag_of(char character)
{
    for (const flag_character& entry : flag_characters) {
        if (entry.character == character) {
            return entry.flag;
        }
    }
    return 0;
}

// Flags, width, precision and size letter; the position ends on the
// conversion character.
void read_directive_settings(format_call* call, directive_state* state)
{
    for (uint8_t flag; (flag = flag_of(*call->position)) != 0; ++call->position) {
        state->flags = static_cast<uint8_t>(state->flags | flag);
    }
    read_count_field(call, &state->width);
    if (*call->position == '.') {
        ++call->position;
        read_count_field(call, &state->precision);
    }
    if (*call->position == 'h') {
        ++call->position;
    } else if (*call->position == 'l') {
        state->is_long = true;
        ++call->position;
    }
}

bool is_left_justified(const directive_state& state) { return (state.flags & FLAG_LEFT) != 0; }

// '0' pads only without '-', whichever came first.
char pad_character(const directive_state& state)
{
    return ((state.flags & FLAG_ZERO) != 0 && !is_left_justified(state)) ? '0' : ' ';
}

uint8_t sign_mode_of(const directive_state& state)
{
    if ((state.flags & FLAG_PLUS) != 0) {
        return SIGN_MODE_PLUS;
    }
    return ((state.flags & FLAG_SPACE) != 0) ? SIGN_MODE_SPACE : SIGN_MODE_MINUS_ONLY;
}

// A text's length and its pad count are unsigned 16-bit counts: a text of
// up to 65,535 characters is copied whole (a longer one is cut there).
void write_text(format_call* call, const directive_state& state)
{
    const char* text = va_arg(call->arguments, const char*);
    const uint16_t limit =
        state.precision < 0 ? UINT16_MAX : static_cast<uint16_t>(state.precision);
    uint16_t length = 0;
    while (length < limit && text[length] != '\0') {
        ++length;
    }
    const uint16_t pad_count = state.width > 0 && static_cast<uint16_t>(state.width) > length
                                   ? static_cast<uint16_t>(state.width - length)
                                   : 0;
    if (!is_left_justified(state)) {
        call->output = fill_block(call->output, pad_character(state), pad_count);
    }
    call->output = copy_block(call->output, text, length);
    if (is_left_justified(state)) {
        call->output = fill_block(call->output, ' ', pad_count);
    }
}

// How one integer conversion character sets up the directive.
struct integer_conversion {
    char character;
    uint8_t base;
    bool is_signed;
    uint8_t letter_case_offset;
};

const integer_conversion integer_conversions[] = {
    {'d', 10, true, 0}, {'i', 10, true, 0},   {'u', 10, false, 0},
    {'o', 8, false, 0}, {'x', 16, false, 39}, {'X', 16, false, 7},
};

const integer_conversion* find_integer_conversion(char character)
{
    for (const integer_conversion& entry : integer_conversions) {
        if (entry.character == character) {
            return &entry;
        }
    }
    return nullptr;
}

int32_t take_integer(format_call* call, const directive_state& state, bool is_signed)
{
    if (state.is_long) {
        return va_arg(call->arguments, int32_t);
    }
    uint16_t word = take_word(call);
    return is_signed ? static_cast<int32_t>(static_cast<int16_t>(word))
                     : static_cast<int32_t>(word);
}

// Pad, prefix (sign, '0', "0x" or "0X"), zeros for the precision, digits.
void write_integer(format_call* call, directive_state state, const integer_conversion& conversion)
{
    int32_t value = take_integer(call, state, conversion.is_signed);
    int32_t precision = state.precision < 0 ? 1 : state.precision;
    int32_t width = state.width;
    bool alternate = (state.flags & FLAG_ALTERNATE) != 0;
    uint8_t sign_mode = SIGN_MODE_UNSIGNED;
    if (conversion.is_signed) {
        sign_mode = sign_mode_of(state);
    }

    char digits[DIGIT_SCRATCH_SIZE];
    char* digits_end = digits + DIGIT_SCRATCH_SIZE - 1;
    integer_text text = integer_to_text(value, conversion.base, conversion.letter_case_offset,
                                        sign_mode, digits_end);
    if (conversion.base == 8 && value == 0) {
        alternate = false;
    }

    char prefix[2];
    int32_t prefix_length = 0;
    if (text.sign != 0) {
        prefix[prefix_length++] = text.sign;
        ++text.first;
    } else if (alternate) {
        prefix[prefix_length++] = '0';
        if (conversion.base == 16) {
            prefix[prefix_length++] = conversion.character;
        }
    }
    int32_t digit_count = static_cast<int32_t>(digits_end - text.first) + 1;

    // Under the '0' flag the zeros fill the field after the prefix.
    if (pad_character(state) == '0' && width - prefix_length > precision) {
        precision = width - prefix_length;
        width = 0;
    }
    int32_t zero_count = precision > digit_count ? precision - digit_count : 0;
    int32_t pad_count = width - zero_count - prefix_length - digit_count;

    if (!is_left_justified(state)) {
        call->output = fill_block(call->output, ' ', pad_count);
    }
    call->output = copy_block(call->output, prefix, prefix_length);
    call->output = fill_block(call->output, '0', zero_count);
    call->output = copy_block(call->output, text.first, digit_count);
    if (is_left_justified(state)) {
        call->output = fill_block(call->output, ' ', pad_count);
    }
}

// Processes the directive whose first character is at the position and
// leaves the position behind its conversion character. Returns false when
// the format ends inside the directive.
bool write_directive(format_call* call)
{
    directive_state state = {0, PRECISION_UNSPECIFIED, false, 0};
    read_directive_settings(call, &state);
    char conversion = *call->position;
    if (conversion == '\0') {
        return false;
    }
    ++call->position;

    if (const integer_conversion* integer = find_integer_conversion(conversion)) {
        write_integer(call, state, *integer);
    } else if (conversion == 's') {
        write_text(call, state);
    } else if (conversion == 'c') {
        *call->output++ = static_cast<char>(take_word(call));
    } else if (conversion == 'n') {
        int16_t* count = va_arg(call->arguments, int16_t*);
        *count = static_cast<int16_t>(call->output - call->output_start);
    }
    return true;
}

} // namespace

int16_t format_to_buffer_list(char* out, const char* format, va_list arguments)
{
    format_call call;
    call.output_start = out;
    call.output = out;
    call.position = format;
    va_copy(call.arguments, arguments);
    const char* format_end = find_text_end(format);

    for (;;) {
        const char* percent = find_percent(call.position, format_end);
        call.output = copy_block(call.output, call.position, percent - call.position);
        if (percent == format_end) {
            break;
        }
        call.position = percent + 1;
        if (*call.position == '%') {
            *call.output++ = '%';
            ++call.position;
        } else if (!write_directive(&call)) {
            break;
        }
    }
    *call.output = '\0';
    va_end(call.arguments);
    return static_cast<int16_t>(call.output - out);
}

int16_t format_to_buffer(char* out, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int16_t written = format_to_buffer_list(out, format, arguments);
    va_end(arguments);
    return written;
}
