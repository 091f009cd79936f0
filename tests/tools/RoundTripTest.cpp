// Assembles programs, packs them into a BIOS and a cartridge, and runs them in the console;
// disassembles what the assembler wrote.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "console/P32Console.h"
#include "console/P32Disassembly.h"
#include "tools/asm/Assembler.h"
#include "tools/pack/Rom.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first error is shown only when the error list is not empty, and the words are returned even
// on failure, which may leave them empty.
std::vector<uint32_t> Assemble(const std::string& source) {
    p32asm::Result r = p32asm::AssembleText("rt.asm", source, nullptr);
    EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    return r.words;
}

// A refused input fails the test and returns whatever rom holds.
Bytes Pack(p32pack::RomInput input) {
    Bytes rom;
    std::string error;
    EXPECT_TRUE(p32pack::BuildRom(input, rom, error)) << error;
    return rom;
}

// Fault handler at BIOS word 0 keeps the fault code in RAM; the entry point at word 4 starts
// the cartridge.
const char* const BiosSource =
    ".org BIOS_Start\n"
    "fault:  Move [0x200], R0\n"
    "        Halt\n"
    ".org BIOS_Start + 4\n"
    "        Jump CART_Start\n";

// Builds a BIOS from BiosSource and a cartridge from the caller's source, loads both into a new
// console, powers it on and runs frames. Every line the console logs lands in log.
struct Machine {
    std::vector<std::string> log;  // outlives the console, which logs as it unloads
    std::unique_ptr<P32::P32Console> console = std::make_unique<P32::P32Console>();

    Machine() {
        // The callback holds this, so a Machine must stay where it is built; a copy or move would
        // leave the callback writing to the old log.
        console->SetLogFunction([this](const std::string& line) { log.push_back(line); });
    }

    // The cartridge gets textures identical 2x2 textures and sounds sounds of two stereo frames
    // each.
    void Run(const std::string& cartridgeSource, size_t textures = 0, size_t sounds = 0, int frames = 1) {
        p32pack::RomInput bios;
        bios.kind = p32pack::RomKind::Bios;
        bios.title = "test BIOS";
        bios.program = Assemble(BiosSource);
        // One texture and one sound, because BuildRom refuses a BIOS with any other number.
        bios.textures = {p32pack::Texture{1, 1, {255, 255, 255, 255}}};
        bios.sounds = {p32pack::Sound{{0, 0}}};
        p32pack::RomInput cart;
        cart.title = "round trip";
        cart.program = Assemble(cartridgeSource);
        cart.textures.assign(textures, p32pack::Texture{2, 2, Bytes(16, 7)});
        cart.sounds.assign(sounds, p32pack::Sound{{1, 2, 3, 4}});
        Bytes biosRom = Pack(bios), cartRom = Pack(cart);
        // The streams read straight from biosRom and cartRom, and both loads run while those
        // vectors are still in scope.
        P32::P32MemoryStream biosStream(biosRom.data(), biosRom.size());
        P32::P32MemoryStream cartStream(cartRom.data(), cartRom.size());
        console->LoadBiosFromStream(biosStream);
        console->LoadCartridgeFromStream(cartStream);
        // The console is powered on only after both ROMs are loaded, then runs the requested
        // number of frames.
        console->SetPower(true);
        for (int i = 0; i < frames; ++i) console->RunNextFrame();
    }
    // at() throws for an address outside RAM instead of reading past it.
    uint32_t Ram(uint32_t address) const { return console->RAM.Memory.at(address); }
};

TEST(RoundTrip, AssembledCartridgeRunsInTheConsole) {
    Machine m;
    m.Run(
        ".const RESULT = 0x100\n"
        "start:  Move R1, 10\n"
        "        Move R2, 0\n"
        ".loop:  IntAdd R2, R1\n"
        "        IntSub R1, 1\n"
        "        JumpIfTrue R1, .loop\n"
        "        Move [RESULT], R2\n"
        "        Call double\n"
        "        Move [RESULT + 1], R2\n"
        "        PortIn R3, CAR_TextureCount\n"
        "        PortIn R4, CAR_SoundCount\n"
        "        Move R5, RESULT + 2\n"
        "        Move [R5], R3\n"
        "        Move [R5 + 1], R4\n"
        "        Move R6, 1.5\n"
        "        FloatMul R6, 4\n"
        "        FloatToInt R6\n"
        "        Move [RESULT + 4], R6\n"
        "        Move R11, message_end - message\n"
        "        Move R12, message\n"
        "        Move R13, RESULT + 8\n"
        "        CopyString\n"
        "        Move R7, [table + 2]\n"
        "        Move R8, table\n"
        "        Move R9, [R8 + 1]\n"
        "        Move R10, [R8]\n"
        "        Halt\n"
        "double: IntMul R2, 2\n"
        "        Return\n"
        "table:  .word 10, 20, 30\n"
        "message: .string \"Hi!\"\n"
        "message_end:\n",
        2, 3);
    const P32::P32CPU& cpu = m.console->CPU;
    EXPECT_TRUE(cpu.Halted);
    // The loop adds 10 + 9 + ... + 1 = 55; double then gives 110.
    EXPECT_EQ(m.Ram(0x100), 55u);
    EXPECT_EQ(m.Ram(0x101), 110u);
    EXPECT_EQ(m.Ram(0x102), 2u);
    EXPECT_EQ(m.Ram(0x103), 3u);
    // 1.5 * 4 = 6.0, and FloatToInt makes 6.
    EXPECT_EQ(m.Ram(0x104), 6u);
    // message_end - message is 4 words: one character per word plus the zero that .string adds.
    EXPECT_EQ((std::vector<uint32_t>{m.Ram(0x108), m.Ram(0x109), m.Ram(0x10A), m.Ram(0x10B)}),
              (std::vector<uint32_t>{'H', 'i', '!', 0}));
    EXPECT_EQ(cpu.R[7], 30u);
    EXPECT_EQ(cpu.R[9], 20u);
    EXPECT_EQ(cpu.R[10], 10u);
    // CopyString leaves R11 at 0 once the count is used up.
    EXPECT_EQ(cpu.R[11], 0u);
    EXPECT_EQ(cpu.R[15], 0x3FFFFFu);  // the call returned
    EXPECT_EQ(m.Ram(0x200), 0u);      // no fault
    EXPECT_EQ(m.console->Cartridge.Title, "round trip");
}

TEST(RoundTrip, FaultsReachTheAssembledBiosHandler) {
    Machine m;
    // Storing 7 at 0x200 first means the 6 read later can only come from the handler.
    m.Run(
        "        Move R1, 7\n"
        "        Move [0x200], R1\n"
        "        IntDiv R1, 0\n"
        "        Halt\n",
        0, 0, 2);  // the fault ends the first frame; the handler runs in the next
    const P32::P32CPU& cpu = m.console->CPU;
    EXPECT_TRUE(cpu.Halted);
    EXPECT_EQ(m.Ram(0x200), 6u);  // FAULT_DivideByZero, stored by the handler
    EXPECT_EQ(cpu.R[1], 0x20000006u);
    EXPECT_EQ(cpu.InstructionPointer, 0x10000003u);
    // The log names the fault and the instruction once, however many frames it stays.
    m.console->RunNextFrame();
    std::vector<std::string> faults;
    for (const std::string& line : m.log)
        if (line.rfind("CPU fault", 0) == 0) faults.push_back(line);
    EXPECT_EQ(faults, std::vector<std::string>{
                          "CPU fault DivideByZero before 0x20000006, last instruction \"IntDiv R1, 0x0\""});
}

TEST(RoundTrip, AMachineWithoutAFaultHandlerLogsItsFaultOnce) {
    std::vector<std::string> log;
    P32::P32Console console;
    // log is declared before console, so the console is destroyed first and its callback never
    // writes to a destroyed vector.
    console.SetLogFunction([&log](const std::string& line) { log.push_back(line); });
    console.SetPower(true);
    for (int frame = 0; frame < 3; ++frame) console.RunNextFrame();
    // The entry point, then the fault handler, are missing: two faults, the second in every frame.
    EXPECT_EQ(log, (std::vector<std::string>{
                       "Console power ON", "Console reset",
                       "CPU fault BadMemoryRead before 0x10000004, last instruction \"Halt\"",
                       "CPU fault BadMemoryRead before 0x10000000, last instruction \"Halt\""}));
}

// Every instruction of the table in each of its operand forms, as the disassembly writes it:
// the assembler reads the text back into the same words.
std::vector<std::string> EveryForm() {
    std::vector<std::string> texts;
    for (const P32::InstructionInfo& info : P32::Instructions) {
        const std::string name = info.Name;
        switch (info.Form) {
            case P32::OperandForm::None:
                texts.push_back(name);
                break;
            case P32::OperandForm::Target:
                texts.insert(texts.end(), {name + " 0x20000010", name + " R3"});
                break;
            case P32::OperandForm::RegValue:
                texts.insert(texts.end(), {name + " R1, R2", name + " R4, 0xFFFFFFFF"});
                break;
            case P32::OperandForm::RegFloat:
                texts.insert(texts.end(), {name + " R1, R2", name + " R5, -2.5", name + " R6, 3.0",
                                           name + " R7, 0.1", name + " R8, 1e+30"});
                break;
            case P32::OperandForm::Reg:
                texts.push_back(name + " R13");
                break;
            case P32::OperandForm::RegReg:
                texts.push_back(name + " R15, R14");
                break;
            case P32::OperandForm::LoadAddress:
                texts.insert(texts.end(), {name + " R1, R2", name + " R1, R2 + 0x8"});
                break;
            case P32::OperandForm::PortIn:
                texts.push_back(name + " R1, 0x201");
                break;
            case P32::OperandForm::PortOut:
                texts.insert(texts.end(), {name + " 0x200, R4", name + " 0x3FFF, 0x10"});
                break;
            case P32::OperandForm::Move:
                texts.insert(texts.end(),
                             {name + " R1, 0x2A", name + " R1, R2", name + " R1, [0x1000]",
                              name + " R1, [R2]", name + " R1, [R2 + 0x4]", name + " [0x1000], R3",
                              name + " [R1], R3", name + " [R1 + 0x6], R3"});
                break;
        }
    }
    return texts;
}

TEST(RoundTrip, DisassemblyReadsBackIntoTheSameWords) {
    const std::vector<std::string> texts = EveryForm();
    // More texts than opcodes shows the table was walked and that forms with several texts added
    // them.
    ASSERT_GT(texts.size(), P32::Opcode::Count);
    for (const std::string& text : texts) {
        const std::vector<uint32_t> words = Assemble(text);
        ASSERT_FALSE(words.empty()) << text;
        // A second word, when the assembler wrote one, goes in as the immediate; otherwise 0 is
        // passed.
        EXPECT_EQ(P32::Disassemble(words[0], words.size() > 1 ? words[1] : 0), text);
    }
}

TEST(RoundTrip, DisassemblyShowsWhatTheAssemblerCannotWrite) {
    using P32::Encoding::EncodeWord;
    struct Case {
        uint32_t word, immediate;
        const char* text;
    };
    // The words are built directly with EncodeWord, because each shows a case the assembler cannot
    // produce from text.
    const Case cases[] = {
        // Mode 0 without an immediate moves the last one fetched.
        {EncodeWord(P32::Opcode::Move, false, 1, 0, P32::MoveMode::Immediate, 0), 5,
         "Move R1, (the last immediate)"},
        // An immediate the form has no place for is fetched, and not shown.
        {EncodeWord(P32::Opcode::Atan2, true, 1, 2, 0, 0), 9, "Atan2 R1, R2"},
        {EncodeWord(P32::Opcode::FloatAdd, true, 1, 0, 0, 0), 0x7FC00000, "FloatAdd R1, 0x7FC00000"},
    };
    for (const Case& c : cases) EXPECT_EQ(P32::Disassemble(c.word, c.immediate), c.text);
    EXPECT_EQ(P32::FaultName(6), "DivideByZero");
    // A code without a name is shown as "fault" and its number.
    EXPECT_EQ(P32::FaultName(11), "fault 11");
}

}  // namespace
