// The companion servers' command lines: "--name value" or "--name=value" options with defaults,
// and the usage text that --help prints.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace server {

struct HttpLimits;

// A port number's text (1 to 65535, or 0 for "any free one"); false when it is not one.
bool ParsePort(const std::string& text, uint16_t& port);

class CommandLine {
public:
    CommandLine(std::string program, std::string summary);
    // An option taking a value, with its default and a line of help.
    void Add(const std::string& name, const std::string& defaultValue, const std::string& help);
    // Fills the values. False with the reason in error for an unknown option or a missing value;
    // --help sets HelpWanted and succeeds.
    bool Parse(int argc, char** argv, std::string& error);
    bool HelpWanted() const { return help_; }
    std::string Usage() const;
    const std::string& Get(const std::string& name) const;
    // The value as a port (ParsePort).
    bool Port(const std::string& name, uint16_t& port) const;

private:
    struct Option {
        std::string name, value, help;
    };
    std::string program_, summary_;
    std::vector<Option> options_;
    bool help_ = false;
};

// The options every server takes behind a reverse proxy: --real-ip-header and --trusted-proxy.
void AddProxyOptions(CommandLine& line);
// Puts them into the server's limits; empty on success, else what is wrong.
std::string ApplyProxyOptions(const CommandLine& line, HttpLimits& limits);
// --metrics-address and --metrics-port: where /metrics is served (off without a port).
void AddMetricsOptions(CommandLine& line);

}  // namespace server
