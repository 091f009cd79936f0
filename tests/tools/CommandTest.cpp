// The p32asm and p32pack commands, run as a build script would run them.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Status -1 covers both a shell that could not be started and a child that did not exit normally,
// so any real exit code differs from it.
struct Outcome {
    int status = -1;
    std::string output;  // stdout and stderr together
};

// Runs the command through the shell with stderr folded into the pipe, drains the pipe in 512-byte
// reads until fread returns 0, then takes the exit code from the wait status that pclose returns.
Outcome Shell(const std::string& command) {
    Outcome result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    char buffer[512];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) result.output.append(buffer, n);
    int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

class Commands : public testing::Test {
protected:
    // One folder per test: CTest runs the tests of this file in parallel processes.
    std::string dir = testing::TempDir() + "p32_commands_" +
                      testing::UnitTest::GetInstance()->current_test_info()->name() + "/";
    // Both paths come from the build as the P32ASM_PATH and P32PACK_PATH macros.
    std::string asmTool = P32ASM_PATH, packTool = P32PACK_PATH;

    void SetUp() override {
        // Clears leftovers from an earlier run first, so the checks that an output file does not
        // exist only see what this run did.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    void Write(const std::string& name, const std::string& text) { std::ofstream(dir + name) << text; }
};

TEST_F(Commands, AssembleAndPackACartridge) {
    Write("game.asm", "start: Move R1, SPEED\n       Jump start\n");
    Outcome a = Shell(asmTool + " " + dir + "game.asm -o " + dir + "game.bin -D SPEED=3");
    ASSERT_EQ(a.status, 0) << a.output;
    // 16 bytes is four 32-bit words for the two source lines.
    EXPECT_EQ(std::filesystem::file_size(dir + "game.bin"), 16u);

    Outcome p = Shell(packTool + " --cartridge -o " + dir + "game.p32 --program " + dir +
                      "game.bin --title 'Test Game' --version 2");
    ASSERT_EQ(p.status, 0) << p.output;
    Outcome info = Shell(packTool + " --info " + dir + "game.p32");
    EXPECT_EQ(info.status, 0);
    EXPECT_NE(info.output.find("Title: \"Test Game\"\n"), std::string::npos) << info.output;
    // 28 bytes is the 12-byte section header plus 4 words of 4 bytes each.
    EXPECT_NE(info.output.find("Program section: offset 128, 28 bytes, 4 words\n"), std::string::npos);
    EXPECT_NE(info.output.find("The console accepts this file."), std::string::npos);

    ASSERT_EQ(Shell(packTool + " --card " + dir + "save.memc").status, 0);
    // 1048584 bytes is the 8-byte signature plus 1048576 bytes of card space.
    EXPECT_EQ(std::filesystem::file_size(dir + "save.memc"), 1048584u);
}

TEST_F(Commands, FailuresSayWhatAndWhere) {
    Write("bad.asm", "Halt\nIntAdd R1\n");
    Outcome a = Shell(asmTool + " " + dir + "bad.asm -o " + dir + "bad.bin");
    EXPECT_EQ(a.status, 1);
    EXPECT_EQ(a.output, dir + "bad.asm:2: expected ',' after 'R1'\n");
    // A failed assembly must leave no output file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "bad.bin"));

    Write("one.bin", std::string(4, '\0'));
    // No texture was given, so the BIOS rule of exactly one texture refuses it before anything is
    // written.
    Outcome p = Shell(packTool + " --bios -o " + dir + "bios.p32 --program " + dir + "one.bin");
    EXPECT_EQ(p.status, 1);
    EXPECT_EQ(p.output, "p32pack: a BIOS needs exactly 1 texture, not 0\n");
    EXPECT_FALSE(std::filesystem::exists(dir + "bios.p32"));

    // These 8 bytes are far short of the 128-byte header that --info reads.
    Write("short.p32", "P32-CART");
    Outcome info = Shell(packTool + " --info " + dir + "short.p32");
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.output, "p32pack: " + dir + "short.p32: Incorrect P32 file format (file is too small)\n");
}

}  // namespace
