// Generated formats and values, composed by format_to_buffer and by the C
// library's snprintf, wherever the two are meant to agree. The formatter's
// intended differences from printf are left out case by case:
// '0' with a precision on integers, '#' on d/i/u, '#' octal with a
// precision, '#x' of 0, precision 0 with value 0 for o/x/X, a negative '*'
// width, '0' on %s, and 'c' with flags, width or precision. Flags other
// than '-' and '0', size letters on s, and "%." without digits are not
// generated.
#include <gtest/gtest.h>
#include <stdint.h>

#include <stdarg.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "formatter.h"

namespace {

enum { CASE_COUNT = 30000, MOST_DIRECTIVES = 2, OUTPUT_CAPACITY = 512 };
enum { FIELD_NONE = -1000 }; // no width or precision written

struct argument {
    bool is_text;
    int word; // a 16-bit word or a 32-bit integer, as int
    const char* text;
};

// One generated case: our format, the C library's format, and the
// arguments that both take.
struct generated_case {
    std::string format;
    std::string c_format;
    argument arguments[3 * MOST_DIRECTIVES];
    int argument_count;
};

// The C library's formatter behind a format that is built at run time.
int host_snprintf(char* out, size_t capacity, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = std::vsnprintf(out, capacity, format, arguments);
    va_end(arguments);
    return length;
}

struct composed {
    char text[OUTPUT_CAPACITY];
    int length;
};

// Passes the collected arguments to both formatters with their real types.
template <typename... Collected>
void compose_both(const generated_case& test, int next, composed* ours, composed* theirs,
                  Collected... collected)
{
    if (next == test.argument_count) {
        std::memset(ours->text, 0x5A, sizeof ours->text);
        ours->length = format_to_buffer(ours->text, test.format.c_str(), collected...);
        theirs->length =
            host_snprintf(theirs->text, sizeof theirs->text, test.c_format.c_str(), collected...);
        return;
    }
    if constexpr (sizeof...(Collected) < 3 * MOST_DIRECTIVES) {
        const argument& given = test.arguments[next];
        if (given.is_text) {
            compose_both(test, next + 1, ours, theirs, collected..., given.text);
        } else {
            compose_both(test, next + 1, ours, theirs, collected..., given.word);
        }
    }
}

class case_generator {
public:
    explicit case_generator(uint32_t seed)
        : random_(seed)
    {
    }

    // Adds one directive; returns false when it falls on an intended
    // difference and the case must not be compared.
    bool add_directive(generated_case* test)
    {
        static const char conversions[] = "diuoxXsc";
        char conversion = conversions[pick(0, 7)];
        bool is_integer = conversion != 's' && conversion != 'c';
        bool agrees = true;

        std::string flags;
        if (conversion != 'c') {
            const char* allowed = is_integer ? "-#0 +" : "-0";
            int allowed_count = static_cast<int>(std::strlen(allowed));
            for (int count = pick(0, 3); count > 0; --count) {
                flags += allowed[pick(0, allowed_count - 1)];
            }
        }
        bool left = flags.find('-') != std::string::npos;
        bool zero_pads = flags.find('0') != std::string::npos && !left;
        bool alternate = flags.find('#') != std::string::npos;

        int width = FIELD_NONE;
        bool width_star = false;
        int precision = FIELD_NONE;
        bool precision_star = false;
        std::string fields;
        if (conversion != 'c') {
            switch (pick(0, 2)) {
            case 1:
                width = pick(1, 24);
                fields += std::to_string(width);
                break;
            case 2:
                width = pick(-24, 24);
                width_star = true;
                fields += '*';
                break;
            default:
                break;
            }
            switch (pick(0, 3)) {
            case 1:
                precision = pick(0, 24);
                fields += "." + std::to_string(precision);
                break;
            case 2:
                precision = pick(0, 9);
                fields += ".0" + std::to_string(precision);
                break;
            case 3:
                precision = pick(-5, 24);
                precision_star = true;
                fields += ".*";
                break;
            default:
                break;
            }
        }
        bool precision_given = precision != FIELD_NONE && precision >= 0;
        if (width_star) {
            push_word(test, width);
            agrees = agrees && width >= 0;
        }
        if (precision_star) {
            push_word(test, precision);
        }

        std::string size;
        std::string c_size;
        argument value = {false, 0, nullptr};
        if (is_integer) {
            bool is_signed = conversion == 'd' || conversion == 'i';
            int size_choice = pick(0, 2);
            size = size_choice == 1 ? "h" : size_choice == 2 ? "l" : "";
            c_size = size_choice == 2 ? "" : "h";
            value.word = size_choice == 2 ? static_cast<int>(pick_32_bit_value())
                                          : narrowed(pick_32_bit_value(), is_signed);
            agrees = agrees && !(zero_pads && precision_given);
            agrees = agrees &&
                     !(alternate && (conversion == 'd' || conversion == 'i' || conversion == 'u'));
            agrees = agrees && !(alternate && conversion == 'o' && precision_given);
            agrees = agrees &&
                     !(alternate && (conversion == 'x' || conversion == 'X') && value.word == 0);
            agrees =
                agrees && !(precision == 0 && value.word == 0 && !is_signed && conversion != 'u');
        } else if (conversion == 's') {
            static const char* const texts[] = {"", "a", "ab", "abcdef", "hello, world", "%d %s"};
            value.is_text = true;
            value.text = texts[pick(0, 5)];
            agrees = agrees && !zero_pads;
        } else {
            value.word = pick(0, 255);
        }
        test->arguments[test->argument_count++] = value;

        test->format += "%" + flags + fields + size + conversion;
        test->c_format += "%" + flags + fields + c_size + conversion;
        return agrees;
    }

    void add_literal(generated_case* test)
    {
        static const char* const literals[] = {"", "", "|", "ab", "%%", "x%%y ", "odd"};
        const char* literal = literals[pick(0, 6)];
        test->format += literal;
        test->c_format += literal;
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }

    void push_word(generated_case* test, int word)
    {
        test->arguments[test->argument_count++] = argument{false, word, nullptr};
    }

    // Values at the edges of 16 and 32 bits and of the decimal chunks, or
    // random values of a random bit length.
    uint32_t pick_32_bit_value()
    {
        static const uint32_t edges[] = {
            0,          1,          7,          8,          9,          10,         15,
            16,         99,         100,        999,        1000,       9999,       10000,
            10001,      32767,      32768,      65535,      65536,      99999999,   100000000,
            999999999,  1000000000, 2147483647, 2147483648, 4294967295, 4294967294, 4294967286,
            4294934528, 4294901760, 4294867296, 4294967196};
        if (pick(0, 2) == 0) {
            return edges[pick(0, static_cast<int>(sizeof edges / sizeof edges[0]) - 1)];
        }
        uint32_t bits = static_cast<uint32_t>(random_());
        int length = pick(1, 32);
        return length == 32 ? bits : bits & ((1u << length) - 1);
    }

    // A 16-bit word as the int that carries it: sign-extended for d and i.
    static int narrowed(uint32_t value, bool is_signed)
    {
        return is_signed ? static_cast<int16_t>(value) : static_cast<uint16_t>(value);
    }

    std::mt19937 random_;
};

TEST(SnprintfAgreement, GeneratedFormats)
{
    case_generator generator(20261212);
    int compared = 0;
    for (int index = 0; index < CASE_COUNT; ++index) {
        generated_case test;
        test.argument_count = 0;
        bool agrees = true;
        int directives = 1 + index % MOST_DIRECTIVES;
        generator.add_literal(&test);
        for (int directive = 0; directive < directives; ++directive) {
            agrees = generator.add_directive(&test) && agrees;
            generator.add_literal(&test);
        }
        if (!agrees) {
            continue;
        }
        composed ours;
        composed theirs;
        compose_both(test, 0, &ours, &theirs);
        ASSERT_EQ(ours.length, theirs.length) << test.format << " / " << test.c_format;
        ASSERT_EQ(std::string(ours.text, ours.length), std::string(theirs.text, theirs.length))
            << test.format << " / " << test.c_format;
        ASSERT_EQ(ours.text[ours.length], '\0') << test.format;
        ASSERT_EQ(ours.text[ours.length + 1], 0x5A) << "written past the NUL: " << test.format;
        ++compared;
    }
    // Most cases must reach the comparison, or the exclusions hide too much.
    EXPECT_GT(compared, CASE_COUNT / 3);
    std::printf("compared %d of %d generated formats\n", compared, CASE_COUNT);
}

} // namespace
