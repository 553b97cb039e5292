// Formatted printing to a DOS handle, for the programs' own formats.
#include "runtime.h"

// A 32-bit magnitude needs at most 10 decimal or 8 hex digits, so 12 bytes hold any number
// put_number builds.
enum : uint16_t { OUTPUT_BUFFER_SIZE = 128, NUMBER_DIGITS_SIZE = 12 };

enum : uint8_t { FLAG_LEFT = 1, FLAG_ZERO = 2 };

enum : uint8_t { TAB = '\t', FIRST_PRINTABLE = 0x20, DELETE = 0x7F, SHOWN_CONTROL = '?' };
enum : uint16_t { IOCTL_GET_DEVICE_INFORMATION = 0x00, DEVICE_IS_CHARACTER = 0x80 };

// The state of one print: bytes gather in text until a flush writes the first used of them to
// handle in a single DOS write.
struct output {
    int16_t handle;
    uint16_t used;
    uint8_t shows_controls; // texts' control bytes go out as '?'
    char text[OUTPUT_BUFFER_SIZE];
};

static void flush(output* out)
{
    dos_registers registers = {};
    registers.ax = DOS_WRITE << 8;
    registers.bx = static_cast<uint16_t>(out->handle);
    registers.cx = out->used;
    registers.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(out->text));
    if (out->used != 0)
        dos_interrupt(&registers);
    out->used = 0;
}

// One character; a newline goes out as CR LF.
static void put(output* out, char value)
{
    // Room for two bytes is always kept, so a newline's CR and LF land in the same buffer. With
    // 128 bytes, a flush happens once 127 are used.
    if (out->used + 2 > OUTPUT_BUFFER_SIZE)
        flush(out);
    if (value == '\n')
        out->text[out->used++] = '\r';
    out->text[out->used++] = value;
}

// A text's byte as it goes out: on a device, a control byte but tab is '?'.
static char shown(const output* out, char value)
{
    const uint8_t byte = static_cast<uint8_t>(value);
    // Bytes below 0x20 other than tab, and 0x7F, count as control bytes. They become '?' only when
    // shows_controls is set.
    const uint8_t is_control = (byte < FIRST_PRINTABLE && byte != TAB) || byte == DELETE;
    return out->shows_controls && is_control ? static_cast<char>(SHOWN_CONTROL) : value;
}

static void put_repeated(output* out, char value, int32_t count)
{
    for (; count > 0; --count)
        put(out, value);
}

// The text of count characters in a field of width: padding on the left
// unless FLAG_LEFT asks for it on the right.
static void put_field(output* out, const char* text, int32_t count, int32_t width, uint8_t flags)
{
    // A width at or below count gives put_repeated a count of zero or less, so no padding is
    // written.
    if (!(flags & FLAG_LEFT))
        put_repeated(out, ' ', width - count);
    for (int32_t index = 0; index < count; ++index)
        put(out, shown(out, text[index]));
    if (flags & FLAG_LEFT)
        put_repeated(out, ' ', width - count);
}

// An integer: sign, zeros up to the precision (or the width with '0'), digits.
static void put_number(output* out, uint32_t magnitude, uint8_t negative, uint16_t base,
                       uint8_t upper_case, int32_t width, int32_t precision, uint8_t flags)
{
    const char* digit_letters = upper_case ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[NUMBER_DIGITS_SIZE];
    int32_t count = 0;
    // Digits come out least significant first, and the do loop yields a lone '0' for zero. For
    // 1234, digits holds "4321", and the loop below emits it backwards.
    do {
        digits[count++] = digit_letters[magnitude % base];
        magnitude /= base;
    } while (magnitude != 0);
    int32_t zeros = precision > count ? precision - count : 0;
    const int32_t sign_width = negative ? 1 : 0;
    // The '0' flag fills the width only without '-' and without a precision. For "%05d" of -42,
    // zeros is 5 - 2 - 1 = 2, giving "-0042"; "%.3d" of 7 gives "007".
    if ((flags & FLAG_ZERO) && !(flags & FLAG_LEFT) && precision < 0 && width > count + sign_width)
        zeros = width - count - sign_width;
    const int32_t total = sign_width + zeros + count;
    // Padding goes before the sign when the field is right-aligned and after the digits with
    // FLAG_LEFT, so "%-6x" of 255 gives "ff" and four spaces.
    if (!(flags & FLAG_LEFT))
        put_repeated(out, ' ', width - total);
    if (negative)
        put(out, '-');
    put_repeated(out, '0', zeros);
    while (count > 0)
        put(out, digits[--count]);
    if (flags & FLAG_LEFT)
        put_repeated(out, ' ', width - total);
}

static int32_t read_count(const char** format, va_list* arguments)
{
    // '*' takes the count from the next int argument. Digits stop being read once the value
    // reaches 10000, so a typed count stays below 100000.
    if (**format == '*') {
        ++*format;
        return va_arg(*arguments, int);
    }
    int32_t value = 0;
    while (**format >= '0' && **format <= '9' && value < 10000)
        value = value * 10 + (*(*format)++ - '0');
    return value;
}

static void put_directive(output* out, const char** format, va_list* arguments)
{
    uint8_t flags = 0;
    for (;; ++*format) {
        if (**format == '-')
            flags |= FLAG_LEFT;
        else if (**format == '0')
            flags |= FLAG_ZERO;
        else
            break;
    }
    int32_t width = read_count(format, arguments);
    // A negative width, which only '*' can supply, left-aligns the field as printf does.
    if (width < 0) {
        flags |= FLAG_LEFT;
        width = -width;
    }
    // -1 means no precision, and a '.' followed by no digits gives 0.
    int32_t precision = -1;
    if (**format == '.') {
        ++*format;
        precision = read_count(format, arguments);
    }
    // Length modifiers are skipped, so %d, %i, %u and %x always read a 32-bit argument.
    while (**format == 'l' || **format == 'h')
        ++*format;
    const char conversion = *(*format)++;
    switch (conversion) {
    case 's': {
        const char* text = va_arg(*arguments, const char*);
        if (text == nullptr)
            text = "(null)";
        int32_t length = 0;
        while (text[length] != '\0' && (precision < 0 || length < precision))
            ++length;
        put_field(out, text, length, width, flags);
        break;
    }
    case 'c': {
        const char value = static_cast<char>(va_arg(*arguments, int));
        put_field(out, &value, 1, width, flags);
        break;
    }
    case 'd':
    case 'i': {
        const int32_t value = va_arg(*arguments, int32_t);
        // Negating in unsigned arithmetic keeps the most negative value exact: -2147483648 becomes
        // the magnitude 0x80000000.
        const uint32_t magnitude =
            value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
        put_number(out, magnitude, value < 0, 10, 0, width, precision, flags);
        break;
    }
    case 'u':
        put_number(out, va_arg(*arguments, uint32_t), 0, 10, 0, width, precision, flags);
        break;
    case 'x':
    case 'X':
        put_number(out, va_arg(*arguments, uint32_t), 0, 16, conversion == 'X', width, precision,
                   flags);
        break;
    case '\0':
        --*format; // a lone '%' at the end: stop at the terminator
        break;
    default:
        put(out, conversion); // "%%" and unknown directives print the character
        break;
    }
}

static void print_to(int16_t handle, uint8_t shows_controls, const char* format, va_list arguments)
{
    output out;
    out.handle = handle;
    out.used = 0;
    out.shows_controls = shows_controls;
    // The copy lets put_directive advance through the arguments by pointer, while the va_list the
    // caller passed is left untouched.
    va_list cursor;
    va_copy(cursor, arguments);
    while (*format != '\0') {
        if (*format != '%')
            put(&out, *format++);
        else {
            ++format;
            put_directive(&out, &format, &cursor);
        }
    }
    va_end(cursor);
    // The last flush writes whatever remains, so all of the output has reached DOS before the call
    // returns.
    flush(&out);
}

void runtime_print(int16_t handle, const char* format, va_list arguments)
{
    print_to(handle, 0, format, arguments);
}

// IOCTL Get Device Information: bit 7 of DX is set for a character device.
// One int 21h call of its own: a failure only means "not a device".
static uint8_t is_character_device(int16_t handle)
{
    // The query uses its own asm rather than dos_interrupt, so a failed query does not overwrite
    // runtime_last_error.
    uint16_t function = DOS_IOCTL << 8 | IOCTL_GET_DEVICE_INFORMATION;
    uint16_t information = 0;
    uint8_t failed;
    asm volatile("clc\n\t"
                 "int $0x21"
                 : "+a"(function), "+d"(information), "=@ccc"(failed)
                 : "b"(static_cast<uint16_t>(handle)));
    return !failed && (information & DEVICE_IS_CHARACTER) != 0;
}

void runtime_print_shown(int16_t handle, const char* format, va_list arguments)
{
    print_to(handle, is_character_device(handle), format, arguments);
}

void runtime_print_to(int16_t handle, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    // Control bytes are never masked here, whatever kind of handle is given.
    runtime_print(handle, format, arguments);
    va_end(arguments);
}
