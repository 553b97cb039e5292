// The machine check at the start of UPDATE.COM and TAGSCAN.COM, run from the
// real bytes of each image on a small 8086 model: FLAGS as an 8086, an 80286
// in real mode or a 386 keeps them, and int 21h answering with a chosen DOS
// version. DOSBox emulates a 386 and shows only the passing processor path.
//
// The model knows only the 8086 instructions the check may use; any other
// byte on the path fails the test, so the check stays 8086 code. It runs from
// the entry jump at 100h until the program ends or reaches machine_fits, the
// first instruction of the 386 start-up (its address from the ELF's symbols).
#include <stdint.h>
#include <stdio.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

enum class processor { i8086, i80286, i80386 };

const char* name_of(processor cpu)
{
    return cpu == processor::i8086 ? "8086" : cpu == processor::i80286 ? "80286" : "80386";
}

enum : uint16_t {
    COM_ORIGIN = 0x100,
    INITIAL_SP = 0xFFFE,
    CARRY = 0x0001,
    ZERO = 0x0040,
    SIGN = 0x0080,
    INTERRUPTS = 0x0200,
    HIGH_FLAGS = 0xF000,
    STEP_LIMIT = 200,
};

// How the program left the check.
struct check_outcome {
    std::string printed; // what int 21h function 09h wrote
    int exit_code = -1;  // from int 21h function 4Ch
    bool ended_by_int20 = false;
    bool reached_program = false;
    std::string fault; // an instruction the model does not know, or the like
};

struct machine {
    processor cpu;
    uint8_t dos_major;
    uint16_t registers[8] = {}; // AX CX DX BX SP BP SI DI, in encoding order
    uint16_t ip = COM_ORIGIN;
    uint16_t flags = 0;
    std::vector<uint8_t> memory = std::vector<uint8_t>(0x10000);

    uint16_t& ax() { return registers[0]; }
    uint16_t& cx() { return registers[1]; }
    uint16_t& dx() { return registers[2]; }
    uint16_t& bx() { return registers[3]; }
    uint16_t& sp() { return registers[4]; }

    uint8_t byte_register(int number) const
    {
        const uint16_t word = registers[number & 3];
        return number < 4 ? word & 0xFF : word >> 8;
    }
    void set_byte_register(int number, uint8_t value)
    {
        uint16_t& word = registers[number & 3];
        word = number < 4 ? (word & 0xFF00) | value : (word & 0x00FF) | value << 8;
    }

    uint8_t fetch() { return memory[ip++]; }
    uint16_t fetch_word()
    {
        const uint16_t low = fetch();
        return low | fetch() << 8;
    }
    void push(uint16_t value)
    {
        sp() -= 2;
        memory[sp()] = value & 0xFF;
        memory[static_cast<uint16_t>(sp() + 1)] = value >> 8;
    }
    uint16_t pop()
    {
        const uint16_t value = memory[sp()] | memory[static_cast<uint16_t>(sp() + 1)] << 8;
        sp() += 2;
        return value;
    }

    // What POPF leaves in FLAGS bits 12-15 on each processor in real mode.
    void load_flags(uint16_t value)
    {
        if (cpu == processor::i8086)
            flags = value | HIGH_FLAGS;
        else if (cpu == processor::i80286)
            flags = value & ~HIGH_FLAGS;
        else
            flags = value & 0x7FFF;
    }

    void set_result_flags(uint32_t result, unsigned bits, bool carry)
    {
        const uint32_t mask = (1u << bits) - 1;
        flags &= ~(CARRY | ZERO | SIGN);
        if ((result & mask) == 0)
            flags |= ZERO;
        if (result & (1u << (bits - 1)))
            flags |= SIGN;
        if (carry)
            flags |= CARRY;
    }

    void jump_if(bool condition)
    {
        const int8_t offset = static_cast<int8_t>(fetch());
        if (condition)
            ip = static_cast<uint16_t>(ip + offset);
    }

    // int 21h as DOS answers the check; false ends the run.
    bool dos_call(check_outcome& out)
    {
        const uint8_t function = ax() >> 8;
        if (function == 0x30) {
            ax() = dos_major; // AL major (0 on DOS 1.x), AH minor 0
            bx() = 0xFF5A;    // OEM number and serial: values the check must not need
            cx() = 0xA5A5;
            return true;
        }
        if (function == 0x09) {
            for (uint16_t at = dx(); memory[at] != '$' && out.printed.size() < 200; ++at)
                out.printed += static_cast<char>(memory[at]);
            return true;
        }
        if (function == 0x4C && dos_major >= 2) {
            out.exit_code = ax() & 0xFF;
            return false;
        }
        out.fault =
            "int 21h function " + std::to_string(function) + " on DOS " + std::to_string(dos_major);
        return false;
    }

    // One instruction; false ends the run.
    bool step(check_outcome& out)
    {
        const uint16_t at = ip;
        const uint8_t opcode = fetch();
        if (opcode >= 0x50 && opcode <= 0x57) {
            push(registers[opcode - 0x50]);
            return true;
        }
        if (opcode >= 0x58 && opcode <= 0x5F) {
            registers[opcode - 0x58] = pop();
            return true;
        }
        if (opcode >= 0xB0 && opcode <= 0xB7) {
            set_byte_register(opcode - 0xB0, fetch());
            return true;
        }
        if (opcode >= 0xB8 && opcode <= 0xBF) {
            registers[opcode - 0xB8] = fetch_word();
            return true;
        }
        switch (opcode) {
        case 0x9C:
            push(flags);
            return true;
        case 0x9D:
            load_flags(pop());
            return true;
        case 0x25:
            ax() &= fetch_word();
            set_result_flags(ax(), 16, false);
            return true;
        case 0x0D:
            ax() |= fetch_word();
            set_result_flags(ax(), 16, false);
            return true;
        case 0xA9:
            set_result_flags(ax() & fetch_word(), 16, false);
            return true;
        case 0x3D: {
            const uint16_t value = fetch_word();
            set_result_flags(ax() - value, 16, ax() < value);
            return true;
        }
        case 0x88:
        case 0x89:
        case 0x84:
        case 0x3A: {
            const uint8_t modrm = fetch();
            const int reg = modrm >> 3 & 7, rm = modrm & 7;
            if (opcode == 0x3A && (modrm & 0xC7) == 0x06) { // cmp r8, [disp16]
                const uint8_t left = byte_register(reg), right = memory[fetch_word()];
                set_result_flags(static_cast<uint8_t>(left - right), 8, left < right);
                return true;
            }
            if ((modrm & 0xC0) != 0xC0)
                break;
            if (opcode == 0x88)
                set_byte_register(rm, byte_register(reg));
            else if (opcode == 0x89)
                registers[rm] = registers[reg];
            else if (opcode == 0x84)
                set_result_flags(byte_register(rm) & byte_register(reg), 8, false);
            else
                break;
            return true;
        }
        case 0x80: { // cmp r8, imm8
            const uint8_t modrm = fetch();
            if ((modrm & 0xF8) != 0xF8)
                break;
            const uint8_t left = byte_register(modrm & 7), right = fetch();
            set_result_flags(static_cast<uint8_t>(left - right), 8, left < right);
            return true;
        }
        case 0x74:
            jump_if(flags & ZERO);
            return true;
        case 0x75:
            jump_if(!(flags & ZERO));
            return true;
        case 0x72:
            jump_if(flags & CARRY);
            return true;
        case 0x73:
            jump_if(!(flags & CARRY));
            return true;
        case 0xEB:
            jump_if(true);
            return true;
        case 0xE9: {
            const uint16_t offset = fetch_word();
            ip = static_cast<uint16_t>(ip + offset);
            return true;
        }
        case 0xCD: {
            const uint8_t number = fetch();
            if (number == 0x21)
                return dos_call(out);
            if (number == 0x20) {
                out.ended_by_int20 = true;
                return false;
            }
            break;
        }
        default:
            break;
        }
        char text[64];
        snprintf(text, sizeof text, "unknown instruction %02X at %04X", opcode, at);
        out.fault = text;
        return false;
    }
};

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The address of a symbol of the ELF file, from nm; 0 when it is missing.
uint16_t symbol_address(const std::string& elf, const std::string& symbol)
{
    FILE* listing = popen(("nm '" + elf + "'").c_str(), "r");
    if (listing == nullptr)
        return 0;
    char line[256];
    unsigned address = 0;
    while (fgets(line, sizeof line, listing) != nullptr) {
        unsigned value;
        char type;
        char name[200];
        if (sscanf(line, "%x %c %199s", &value, &type, name) == 3 && symbol == name)
            address = value;
    }
    pclose(listing);
    return static_cast<uint16_t>(address);
}

struct program_image {
    std::string bytes;
    uint16_t machine_fits;
};

program_image load(const char* com, const char* elf)
{
    return {read_file(com), symbol_address(elf, "machine_fits")};
}

check_outcome run_check(const program_image& image, processor cpu, uint8_t dos_major)
{
    machine m{cpu, dos_major};
    std::copy(image.bytes.begin(), image.bytes.end(), m.memory.begin() + COM_ORIGIN);
    m.sp() = INITIAL_SP;
    m.load_flags(INTERRUPTS | 0x0002);
    const uint16_t initial_flags = m.flags;
    check_outcome out;
    for (int steps = 0; steps < STEP_LIMIT; ++steps) {
        if (m.ip == image.machine_fits) {
            out.reached_program = true;
            // The check leaves the stack and the FLAGS it tested as it found them.
            if (m.sp() != INITIAL_SP)
                out.fault = "stack not balanced";
            if ((m.flags & (HIGH_FLAGS | INTERRUPTS)) !=
                (initial_flags & (HIGH_FLAGS | INTERRUPTS)))
                out.fault = "FLAGS not restored";
            return out;
        }
        if (!m.step(out))
            return out;
    }
    out.fault = "no end after " + std::to_string(STEP_LIMIT) + " instructions";
    return out;
}

const std::string NEEDS_386 = "This program needs an 80386 or later.\r\n";

struct check_case {
    processor cpu;
    uint8_t dos_major;
    std::string printed; // empty: the program goes on
    int exit_code;       // -1: int 20h below DOS 2.0, or the program goes on
};

void expect_cases(const program_image& image, const std::vector<check_case>& cases)
{
    ASSERT_GT(image.bytes.size(), 0u);
    ASSERT_NE(image.machine_fits, 0) << "no symbol machine_fits";
    for (const check_case& c : cases) {
        SCOPED_TRACE(std::string(name_of(c.cpu)) + ", DOS major " + std::to_string(c.dos_major));
        const check_outcome out = run_check(image, c.cpu, c.dos_major);
        EXPECT_EQ(out.fault, "");
        EXPECT_EQ(out.printed, c.printed);
        EXPECT_EQ(out.reached_program, c.printed.empty());
        EXPECT_EQ(out.exit_code, c.exit_code);
        EXPECT_EQ(out.ended_by_int20, !c.printed.empty() && c.dos_major < 2);
    }
}

TEST(MachineCheck, UpdateNeedsA386AndDos3)
{
    const std::string needs_dos = "This program needs DOS 3.0 or later.\r\n";
    expect_cases(load(UPDATE_COM, UPDATE_ELF), {
                                                   {processor::i8086, 5, NEEDS_386, 4},
                                                   {processor::i8086, 0, NEEDS_386, -1},
                                                   {processor::i80286, 3, NEEDS_386, 4},
                                                   {processor::i80286, 0, NEEDS_386, -1},
                                                   {processor::i80386, 2, needs_dos, 4},
                                                   {processor::i80386, 0, needs_dos, -1},
                                                   {processor::i80386, 3, "", -1},
                                                   {processor::i80386, 7, "", -1},
                                               });
}

TEST(MachineCheck, TagscanNeedsA386AndDos2)
{
    const std::string needs_dos = "This program needs DOS 2.0 or later.\r\n";
    expect_cases(load(TAGSCAN_COM, TAGSCAN_ELF),
                 {
                     {processor::i8086, 2, NEEDS_386, 4},
                     {processor::i8086, 0, NEEDS_386, -1},
                     {processor::i80286, 5, NEEDS_386, 4},
                     {processor::i80386, 0, needs_dos, -1},
                     {processor::i80386, 1, needs_dos, -1}, // as DOSBox's "ver set 1 0" answers
                     {processor::i80386, 2, "", -1},
                     {processor::i80386, 5, "", -1},
                 });
}

} // namespace
