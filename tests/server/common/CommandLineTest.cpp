/*
 * Tests a command-line parser that has two options, address and port, with defaults. It covers
 * both the "--name value" and "--name=value" forms, the message for each kind of mistake, the
 * range check on a port value, and the help flag with its usage text. Every case builds a fresh
 * parser through ParseInto, so no values carry over from one case to the next.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/common/CommandLine.h"

namespace {

struct Outcome {
    bool ok;
    std::string error;
    server::CommandLine line{"tessaron-test", "A test server."};
};

// The arguments are taken by value and their buffers go into argv, so they stay alive for as long
// as Parse needs them. The first entry stands for the program name, as argv[0] does.
void ParseInto(Outcome& outcome, std::vector<std::string> arguments) {
    outcome.line.Add("address", "127.0.0.1", "address to listen on");
    outcome.line.Add("port", "8080", "port");
    std::vector<char*> argv{const_cast<char*>("tessaron-test")};
    for (auto& argument : arguments) argv.push_back(argument.data());
    outcome.ok = outcome.line.Parse(static_cast<int>(argv.size()), argv.data(), outcome.error);
}

TEST(CommandLineTest, ReadsBothFormsAndReportsMistakes) {
    struct Case {
        std::vector<std::string> arguments;
        bool ok;
        const char* error;
        const char* address;
    } cases[] = {
        {{}, true, "", "127.0.0.1"},
        {{"--address", "0.0.0.0"}, true, "", "0.0.0.0"},
        {{"--address=::1"}, true, "", "::1"},
        {{"--address"}, false, "--address needs a value", "127.0.0.1"},
        {{"--colour", "red"}, false, "unknown option: --colour", "127.0.0.1"},
        {{"stray"}, false, "unexpected argument: stray", "127.0.0.1"},
    };
    // A failed parse leaves address at its default, and the error text must match exactly.
    for (const auto& c : cases) {
        Outcome outcome;
        ParseInto(outcome, c.arguments);
        EXPECT_EQ(outcome.ok, c.ok) << c.error;
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_EQ(outcome.line.Get("address"), c.address);
    }
}

TEST(CommandLineTest, PortsAndHelp) {
    // 65535 is the largest value that fits in uint16_t and 65536 is one past it. Letters, an empty
    // value and a negative number are refused.
    for (auto [text, ok, value] : {std::tuple{"0", true, 0},
                                   {"65535", true, 65535},
                                   {"65536", false, 0},
                                   {"80a", false, 0},
                                   {"", false, 0},
                                   {"-1", false, 0}}) {
        Outcome outcome;
        ParseInto(outcome, {std::string("--port=") + text});
        uint16_t port = 0;
        EXPECT_EQ(outcome.line.Port("port", port), ok) << text;
        if (ok) {
            EXPECT_EQ(port, value);
        }
    }
    Outcome outcome;
    // --help still counts as a successful parse; HelpWanted is how the caller learns it was asked.
    ParseInto(outcome, {"--help"});
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.line.HelpWanted());
    std::string usage = outcome.line.Usage();
    EXPECT_NE(usage.find("Usage: tessaron-test [options]\nA test server."), std::string::npos);
    EXPECT_NE(usage.find("--address VALUE"), std::string::npos);
    EXPECT_NE(usage.find("(default: 127.0.0.1)"), std::string::npos);
}

}  // namespace
