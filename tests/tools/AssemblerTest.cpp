/*
 * Checks the P32 assembler against instruction words that W builds independently. The tests cover
 * every opcode and Move mode, constant expressions, strings, labels, .org, includes and exact
 * error messages. Sources go through Asm, which names the main file "t.asm" and serves includes
 * from an in-memory map, so errors read "t.asm:<line>: ...". Ok and FirstError wrap Asm with an
 * expectation of success or of failure, and return the words or the first error. One test writes
 * real files to check that includes resolve relative to the including file.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "console/P32Architecture.h"
#include "tools/asm/Assembler.h"

namespace {

using Words = std::vector<uint32_t>;
namespace Op = P32::Opcode;

// The instruction word built field by field, independently of the assembler.
uint32_t W(uint32_t opcode, uint32_t imm = 0, uint32_t a = 0, uint32_t b = 0, uint32_t mode = 0,
           uint32_t port = 0) {
    // Opcode in bits 26-31, immediate flag in bit 25, register a in 21-24, register b in 17-20,
    // mode in 14-16 and port in the low 14 bits. For example W(2, 1), Jump with the flag set, is
    // 0x08000000 | 0x02000000 = 0x0A000000. An immediate form is followed by its value as a second
    // word.
    return opcode << 26 | imm << 25 | a << 21 | b << 17 | mode << 14 | port;
}

p32asm::IncludeResolver Files(std::map<std::string, std::string> files) {
    // The map is captured by copy, so the resolver outlives the caller's map; a found name is
    // returned as its own resolved path, which is why include errors read "bad.inc:2".
    return [files](const std::string&, const std::string& name, std::string& resolved, std::string& text,
                   std::string& error) {
        auto it = files.find(name);
        if (it == files.end()) {
            error = "cannot read '" + name + "'";
            return false;
        }
        resolved = name;
        text = it->second;
        return true;
    };
}

p32asm::Result Asm(const std::string& source, std::map<std::string, std::string> includes = {},
                   p32asm::Options options = {}) {
    return p32asm::AssembleText("t.asm", source, Files(std::move(includes)), options);
}

Words Ok(const std::string& source) {
    p32asm::Result r = Asm(source);
    // On failure the source and its first error go into the test output; the words are returned
    // either way.
    EXPECT_TRUE(r.ok) << source << "\n" << (r.errors.empty() ? "" : r.errors[0]);
    return r.words;
}

std::string FirstError(const std::string& source, std::map<std::string, std::string> includes = {}) {
    p32asm::Result r = Asm(source, std::move(includes));
    EXPECT_FALSE(r.ok) << source;
    // Returns "" when the failed result carries no message.
    return r.errors.empty() ? "" : r.errors[0];
}

// One assembler source and the exact words it must produce.
struct Case {
    const char* source;
    Words words;
};

TEST(Assembler, EncodesEveryInstruction) {
    // Immediates become a second word: -1 becomes 0xFFFFFFFF in two's complement, and 1.0 becomes
    // the IEEE-754 pattern 0x3F800000. PortIn puts its register in a and PortOut in b, and
    // predefined port names resolve to numbers such as 0x201.
    const Case cases[] = {
        {"Halt", {W(Op::Halt)}},
        {"Wait", {W(Op::Wait)}},
        {"Jump 0x20000010", {W(Op::Jump, 1), 0x20000010}},
        {"Jump R3", {W(Op::Jump, 0, 3)}},
        {"Call 77", {W(Op::Call, 1), 77}},
        {"Call R12", {W(Op::Call, 0, 12)}},
        {"Return", {W(Op::Return)}},
        {"JumpIfTrue R1, R2", {W(Op::JumpIfTrue, 0, 1, 2)}},
        {"JumpIfFalse R1, 0x30", {W(Op::JumpIfFalse, 1, 1), 0x30}},
        {"IntEqual R1, R2", {W(Op::IntEqual, 0, 1, 2)}},
        {"IntNotEqual R3, -1", {W(Op::IntNotEqual, 1, 3), 0xFFFFFFFF}},
        {"IntGreater R4, R5", {W(Op::IntGreater, 0, 4, 5)}},
        {"IntGreaterOrEqual R6, 10", {W(Op::IntGreaterOrEqual, 1, 6), 10}},
        {"IntLess R7, R8", {W(Op::IntLess, 0, 7, 8)}},
        {"IntLessOrEqual R9, 0", {W(Op::IntLessOrEqual, 1, 9), 0}},
        {"FloatEqual R1, R2", {W(Op::FloatEqual, 0, 1, 2)}},
        {"FloatNotEqual R1, 1.0", {W(Op::FloatNotEqual, 1, 1), 0x3F800000}},
        {"FloatGreater R1, R2", {W(Op::FloatGreater, 0, 1, 2)}},
        {"FloatGreaterOrEqual R1, -2.0", {W(Op::FloatGreaterOrEqual, 1, 1), 0xC0000000}},
        {"FloatLess R1, R2", {W(Op::FloatLess, 0, 1, 2)}},
        {"FloatLessOrEqual R1, 0.5", {W(Op::FloatLessOrEqual, 1, 1), 0x3F000000}},
        {"LoadAddress R1, R2", {W(Op::LoadAddress, 0, 1, 2)}},
        {"LoadAddress R1, R2 + 8", {W(Op::LoadAddress, 1, 1, 2), 8}},
        {"LoadAddress R1, R2 - 1", {W(Op::LoadAddress, 1, 1, 2), 0xFFFFFFFF}},
        {"Push R13", {W(Op::Push, 0, 13)}},
        {"Pop R14", {W(Op::Pop, 0, 14)}},
        {"PortIn R1, GPU_PixelBudget", {W(Op::PortIn, 0, 1, 0, 0, 0x201)}},
        {"PortIn R2, 0x3FFF", {W(Op::PortIn, 0, 2, 0, 0, 0x3FFF)}},
        {"PortOut GPU_Command, GPU_Clear", {W(Op::PortOut, 1, 0, 0, 0, 0x200), 0x10}},
        {"PortOut SPU_ChannelIndex, R4", {W(Op::PortOut, 0, 0, 4, 0, 0x303)}},
        {"CopyString", {W(Op::CopyString)}},
        {"FillString", {W(Op::FillString)}},
        {"CompareString R0", {W(Op::CompareString)}},
        {"IntToFloat R1", {W(Op::IntToFloat, 0, 1)}},
        {"FloatToInt R1", {W(Op::FloatToInt, 0, 1)}},
        {"IntToBool R1", {W(Op::IntToBool, 0, 1)}},
        {"FloatToBool R1", {W(Op::FloatToBool, 0, 1)}},
        {"BitNot R1", {W(Op::BitNot, 0, 1)}},
        {"BitAnd R1, 0xFF", {W(Op::BitAnd, 1, 1), 0xFF}},
        {"BitOr R1, R2", {W(Op::BitOr, 0, 1, 2)}},
        {"BitXor R1, R2", {W(Op::BitXor, 0, 1, 2)}},
        {"BoolNot R1", {W(Op::BoolNot, 0, 1)}},
        {"Shift R1, -3", {W(Op::Shift, 1, 1), 0xFFFFFFFD}},
        {"IntAdd R1, R2", {W(Op::IntAdd, 0, 1, 2)}},
        {"IntSub R1, 1", {W(Op::IntSub, 1, 1), 1}},
        {"IntMul R1, R2", {W(Op::IntMul, 0, 1, 2)}},
        {"IntDiv R1, R2", {W(Op::IntDiv, 0, 1, 2)}},
        {"IntMod R1, 7", {W(Op::IntMod, 1, 1), 7}},
        {"IntNegate R1", {W(Op::IntNegate, 0, 1)}},
        {"IntMin R1, R2", {W(Op::IntMin, 0, 1, 2)}},
        {"IntMax R1, R2", {W(Op::IntMax, 0, 1, 2)}},
        {"IntAbs R1", {W(Op::IntAbs, 0, 1)}},
        {"FloatAdd R1, R2", {W(Op::FloatAdd, 0, 1, 2)}},
        {"FloatSub R1, 3",
         {W(Op::FloatSub, 1, 1), 0x40400000}},  // integer immediates of float instructions become floats
        {"FloatMul R1, R2", {W(Op::FloatMul, 0, 1, 2)}},
        {"FloatDiv R1, R2", {W(Op::FloatDiv, 0, 1, 2)}},
        {"FloatMod R1, R2", {W(Op::FloatMod, 0, 1, 2)}},
        {"FloatNegate R1", {W(Op::FloatNegate, 0, 1)}},
        {"FloatMin R1, R2", {W(Op::FloatMin, 0, 1, 2)}},
        {"FloatMax R1, R2", {W(Op::FloatMax, 0, 1, 2)}},
        {"FloatAbs R1", {W(Op::FloatAbs, 0, 1)}},
        {"Floor R1", {W(Op::Floor, 0, 1)}},
        {"Ceil R1", {W(Op::Ceil, 0, 1)}},
        {"Round R1", {W(Op::Round, 0, 1)}},
        {"Sin R1", {W(Op::Sin, 0, 1)}},
        {"Acos R1", {W(Op::Acos, 0, 1)}},
        {"Atan2 R1, R2", {W(Op::Atan2, 0, 1, 2)}},
        {"Log R1", {W(Op::Log, 0, 1)}},
        {"Pow R15, R14", {W(Op::Pow, 0, 15, 14)}},
        // Mnemonics and registers ignore case; SP names R15.
        {"intadd r1, sp", {W(Op::IntAdd, 0, 1, 15)}},
    };
    // Each case adds the top 6 bits of its first word; with Move added up front, the count reaches
    // Op::Count only when every opcode has a row, so a new opcode without a case fails here.
    std::set<uint32_t> covered = {Op::Move};  // its modes have a test of their own
    for (const Case& c : cases) {
        EXPECT_EQ(Ok(c.source), c.words) << c.source;
        covered.insert(c.words[0] >> 26);
    }
    EXPECT_EQ(covered.size(), Op::Count) << "an instruction of the table has no case here";
}

TEST(Assembler, EncodesEveryMoveMode) {
    // Modes 0 to 4 load a register from an immediate, a register, an absolute address, [reg] or
    // [reg + offset]; modes 5 to 7 store to the three address forms, with the source register in
    // b. Offsets are constant expressions: "- 4 + 1" folds to -3, 0xFFFFFFFD.
    const Case cases[] = {
        {"Move R1, 42", {W(Op::Move, 1, 1, 0, 0), 42}},
        {"Move R1, 2.5", {W(Op::Move, 1, 1, 0, 0), 0x40200000}},
        {"Move R1, R2", {W(Op::Move, 0, 1, 2, 1)}},
        {"Move R1, [0x1000]", {W(Op::Move, 1, 1, 0, 2), 0x1000}},
        {"Move R1, [R2]", {W(Op::Move, 0, 1, 2, 3)}},
        {"Move R1, [R2 + 4]", {W(Op::Move, 1, 1, 2, 4), 4}},
        {"Move R1, [R2 - 4 + 1]", {W(Op::Move, 1, 1, 2, 4), 0xFFFFFFFD}},
        {"Move [0x1000], R3", {W(Op::Move, 1, 0, 3, 5), 0x1000}},
        {"Move [R1], R3", {W(Op::Move, 0, 1, 3, 6)}},
        {"Move [R1 + 2 * 3], R3", {W(Op::Move, 1, 1, 3, 7), 6}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ok(c.source), c.words) << c.source;
}

TEST(Assembler, EvaluatesConstantExpressions) {
    // The cases show that * binds before +. & groups before ^: (0xF0 & 0x3C) ^ 1 = 0x31. Division
    // truncates toward zero, so -7 / 2 is -3 and -7 % 2 is -1. >> keeps the sign: -16 >> 2 = -4.
    // int() truncates: int(-2.9) = -2. A constant may be used before its definition.
    const Case cases[] = {
        {".word 2 + 3 * 4", {14}},
        {".word (2 + 3) * 4", {20}},
        {".word 1 << 4 | 3", {19}},
        {".word 0xF0 & 0x3C ^ 0x01", {0x31}},
        {".word 7 / 2, -7 / 2, -7 % 2", {3, 0xFFFFFFFD, 0xFFFFFFFF}},
        {".word -1, ~0, 0xFFFFFFFF, -2147483648", {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0x80000000}},
        {".word 0b1010, 'A', '\\n', 'é'", {10, 65, 10, 0xE9}},
        {".word 10 - 2 - 3", {5}},
        {".word -16 >> 2", {0xFFFFFFFC}},
        {".word 1.5, 1.0 / 4, float(3), int(2.9), int(-2.9)",
         {0x3FC00000, 0x3E800000, 0x40400000, 2, 0xFFFFFFFE}},
        {".float 1, -0.5", {0x3F800000, 0xBF000000}},
        {".const SIZE = 4 * 4\n.const HALF = SIZE / 2\n.word HALF, SIZE", {8, 16}},
        {".word LATER\n.const LATER = 5", {5}},
        {".word GPU_Command, SPU_PlayChannel, INP_ButtonR, CAR_SoundCount, MEM_Connected, TIM_CycleCounter",
         {0x200, 0x30, 0x40C, 0x503, 0x600, 0x003}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ok(c.source), c.words) << c.source;
}

TEST(Assembler, StoresStringsOneCharacterPerWord) {
    // .string adds a terminating 0 word and .word with a string does not. Characters are stored as
    // code points: é is 0xE9 and € is 0x20AC. A ';' inside quotes is text, not a comment. .space
    // takes a count and an optional fill value.
    const Case cases[] = {
        {".string \"Hi\\n\"", {'H', 'i', '\n', 0}},
        {".string \"\"", {0}},
        {".word \"ab\", 7", {'a', 'b', 7}},
        {".string \"é€\"", {0xE9, 0x20AC, 0}},
        {".string \"a;b\" ; comment", {'a', ';', 'b', 0}},
        {".space 3\n.space 2, 0xAA", {0, 0, 0, 0xAA, 0xAA}},
    };
    for (const Case& c : cases) EXPECT_EQ(Ok(c.source), c.words) << c.source;
}

TEST(Assembler, ResolvesLabelsForwardAndBackwardFromTheOrigin) {
    // From origin o, each immediate instruction takes two words. That puts start at o, loop at
    // o+2, loop.inner at o+6, end at o+8, the Move at o+10 and table at o+12, so [table + 1] is
    // o+13. In the expected words, 2, 39, 5 and 19 are the opcodes of Jump, IntSub, JumpIfTrue and
    // Move.
    p32asm::Result r =
        Asm("start:  Jump end        ; forward\n"
            "loop:   IntSub R1, 1\n"
            "        JumpIfTrue R1, loop\n"
            ".inner: Jump .inner     ; local to loop\n"
            "end:    Jump start\n"
            "        Move R2, [table + 1]\n"
            "table:  .word start, loop.inner\n");
    ASSERT_TRUE(r.ok) << r.errors[0];
    const uint32_t o = 0x20000000;
    EXPECT_EQ(r.origin, o);
    EXPECT_EQ(r.words, (Words{W(2, 1), o + 8, W(39, 1, 1), 1, W(5, 1, 1), o + 2, W(2, 1), o + 6, W(2, 1), o,
                              W(19, 1, 2, 0, 2), o + 13, o, o + 6}));
    // A local label is stored under the preceding label's name joined to its own with a dot.
    EXPECT_EQ(r.labels.at("loop.inner"), o + 6);
}

TEST(Assembler, OrgSetsTheOriginAndPadsForward) {
    // A BIOS layout: fault handler at word 0, entry point at word 4.
    p32asm::Result r =
        Asm(".org BIOS_Start\n"
            "fault: Jump fault\n"
            ".org BIOS_Start + 4\n"
            "entry: Halt\n");
    ASSERT_TRUE(r.ok) << r.errors[0];
    EXPECT_EQ(r.origin, 0x10000000u);
    // The second .org pads words 2 and 3 with zeros; Halt is opcode 0 with no operands, so it
    // encodes as 0.
    EXPECT_EQ(r.words, (Words{W(2, 1), 0x10000000, 0, 0, W(0)}));
    EXPECT_EQ(r.labels.at("entry"), 0x10000004u);

    p32asm::Options bios;
    // Setting the origin through Options places "here" at 0x10000000 without any .org, and defines
    // supplies names that act like constants.
    bios.origin = p32asm::BiosOrigin;
    bios.defines["LEVEL"] = 3;
    p32asm::Result o = Asm("here: .word here, LEVEL", {}, bios);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.words, (Words{0x10000000, 3}));
}

TEST(Assembler, ReadsIncludesAndReportsTheirLines) {
    std::map<std::string, std::string> files = {
        {"defs.inc", ".const SPEED = 3\nhelper: Return\n"},
        {"bad.inc", "Halt\nIntAdd R1\n"},
        {"loop.inc", ".include \"loop.inc\"\n"},
    };
    p32asm::Result r = Asm("Call helper\n.include \"defs.inc\"\n.word SPEED\n", files);
    ASSERT_TRUE(r.ok) << r.errors[0];
    // helper lands at o+2 because Call takes two words before the included text; Return is the
    // single word W(4).
    EXPECT_EQ(r.words, (Words{W(3, 1), 0x20000002, W(4), 3}));

    // An error inside an include names the included file and its own line, not the line of the
    // .include.
    EXPECT_EQ(FirstError("Halt\n.include \"bad.inc\"\n", files), "bad.inc:2: expected ',' after 'R1'");
    // A missing include is reported at the .include line of the including file.
    EXPECT_EQ(FirstError(".include \"missing.inc\"", files), "t.asm:1: cannot read 'missing.inc'");
    // Self-inclusion is reported from inside the included file, at its own .include line.
    EXPECT_EQ(FirstError(".include \"loop.inc\"", files), "loop.inc:1: 'loop.inc' includes itself");
}

TEST(Assembler, AssemblesFilesWithIncludesRelativeToThemselves) {
    // Assemble reads real files. a.inc in lib includes "b.inc", which is found next to a.inc
    // rather than next to main.asm, and the error carries b.inc's full path.
    std::string dir = testing::TempDir() + "asm_files";
    std::string sub = dir + "/lib";
    std::filesystem::create_directories(sub);
    FILE* f = std::fopen((dir + "/main.asm").c_str(), "w");
    std::fputs(".include \"lib/a.inc\"\n.word A\n", f);
    std::fclose(f);
    f = std::fopen((sub + "/a.inc").c_str(), "w");
    std::fputs(".include \"b.inc\"\n", f);
    std::fclose(f);
    f = std::fopen((sub + "/b.inc").c_str(), "w");
    std::fputs(".const A = 9\nIntAdd R1,\n", f);
    std::fclose(f);
    p32asm::Result r = p32asm::Assemble(dir + "/main.asm");
    ASSERT_EQ(r.errors.size(), 1u);
    EXPECT_EQ(r.errors[0], sub + "/b.inc:2: expected a register or a value after ','");
}

TEST(Assembler, ReportsErrorsWithFileLineAndWhatWasExpected) {
    const struct {
        const char* source;
        const char* error;
    } cases[] = {
        {"IntAdd R1 5", "t.asm:1: expected ',' after 'R1'"},
        {"IntAdd R1,", "t.asm:1: expected a register or a value after ','"},
        {"IntAdd 5, R1", "t.asm:1: expected a register after 'IntAdd'"},
        {"Halt\nPush 5", "t.asm:2: expected a register after 'Push'"},
        {"Atan2 R1, 5", "t.asm:1: expected a register after ','"},
        {"Move [R1], 5", "t.asm:1: expected a register after ','"},
        {"Move R1, [R2 + 4", "t.asm:1: expected ']' but found the end of the line"},
        {"Move R1, R16", "t.asm:1: there is no register R16 (R0 to R15)"},
        {"Jump", "t.asm:1: expected a register or an address after 'Jump'"},
        {"PortIn R1, R2", "t.asm:1: expected a port after ','"},
        {"PortOut 0x4000, R1", "t.asm:1: port 0x4000 is outside 0 to 0x3FFF"},
        {"Halt R1", "t.asm:1: unexpected 'R1' after the operands"},
        {"Frobnicate R1", "t.asm:1: unknown instruction 'Frobnicate'"},
        {".bogus 1", "t.asm:1: unknown directive '.bogus'"},
        {"5", "t.asm:1: expected an instruction, a directive or a label but found '5'"},
        {"Jump nowhere", "t.asm:1: undefined name 'nowhere'"},
        {".word 0x100000000", "t.asm:1: value 4294967296 does not fit in 32 bits"},
        {".word -2147483649", "t.asm:1: value -2147483649 does not fit in 32 bits"},
        {".word 1 / (2 - 2)", "t.asm:1: division by zero"},
        {".word 1.5 & 1", "t.asm:1: '&' needs integers, not floats"},
        {".word 1e39", "t.asm:1: float value out of range"},
        {".word (1 + 2", "t.asm:1: expected ')' but found the end of the line"},
        {".word 12ab", "t.asm:1: malformed number '12a'"},
        {"Move R1, $", "t.asm:1: unexpected character '$'"},
        {".string \"abc", "t.asm:1: missing closing '\"'"},
        {".word 'ab'", "t.asm:1: a character literal holds exactly one character: 'ab'"},
        {".const X = X + 1\n.word X", "t.asm:2: constant 'X' is defined through itself"},
        {"a: Halt\na: Halt", "t.asm:2: 'a' is already defined at t.asm:1"},
        {".const GPU_Command = 1", "t.asm:1: 'GPU_Command' is a predefined name"},
        {"R3: Halt", "t.asm:1: 'R3' is a register name"},
        {".loop: Halt", "t.asm:1: local label '.loop' needs a label before it"},
        {"Halt\n.org 0x20000000", "t.asm:2: .org 0x20000000 is below the current address 0x20000001"},
        {".space later\nlater: Halt", "t.asm:1: label 'later' is used before its address is known"},
        {".space -1", "t.asm:1: .space count must not be negative"},
        {".space 134217729", "t.asm:1: the program exceeds 134217728 words"},
        {".org 0xFFFFFFFF\nHalt\nHalt", "t.asm:3: the program runs past address 0xFFFFFFFF"},
    };
    for (const auto& c : cases) EXPECT_EQ(FirstError(c.source), c.error) << c.source;
}

TEST(Assembler, CollectsErrorsFromEveryLine) {
    p32asm::Result r = Asm("Push 1\nHalt\nPop\nJump missing\n");
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.words.empty());
    EXPECT_EQ(r.errors, (std::vector<std::string>{"t.asm:1: expected a register after 'Push'",
                                                  "t.asm:3: expected a register after 'Pop'"}));
    // Names are checked once every line has been read.
    r = Asm("Jump missing\nMove R1, [gone]\n");
    // With no syntax errors, each undefined name is reported at its own line.
    EXPECT_EQ(r.errors, (std::vector<std::string>{"t.asm:1: undefined name 'missing'",
                                                  "t.asm:2: undefined name 'gone'"}));
}

TEST(Assembler, WritesWordsLittleEndian) {
    // Each word is written least significant byte first.
    EXPECT_EQ(p32asm::WordsToBytes({0x11223344, 0xA0B0C0D0}),
              (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11, 0xD0, 0xC0, 0xB0, 0xA0}));
}

}  // namespace
