/*
 * Reads the servers' options. Add registers each name with its default as its value, Parse
 * overwrites values from argv, and Get and Port read them back. The proxy and metrics helpers add
 * the options shared by all servers, and ApplyProxyOptions copies the proxy ones into HttpLimits,
 * so it must run after Parse to see the given values.
 */
#include "server/common/CommandLine.h"

#include <cstdlib>

#include "server/common/HttpServer.h"

namespace server {

CommandLine::CommandLine(std::string program, std::string summary)
    : program_(std::move(program)), summary_(std::move(summary)) {}

void CommandLine::Add(const std::string& name, const std::string& defaultValue, const std::string& help) {
    options_.push_back({name, defaultValue, help});
}

bool CommandLine::Parse(int argc, char** argv, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        // --help anywhere only sets a flag and parsing goes on, so an unknown option after it
        // still fails.
        if (argument == "--help" || argument == "-h") {
            help_ = true;
            continue;
        }
        // Anything not starting with "--", single-dash short forms included, is refused.
        if (argument.rfind("--", 0) != 0) {
            error = "unexpected argument: " + argument;
            return false;
        }
        std::string name = argument.substr(2), value;
        bool inlineValue = false;
        // With "--port=" the value is empty. Without "=" the next argument is taken whatever it
        // is, so "--port --help" sets port to "--help".
        if (size_t equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            inlineValue = true;
        }
        Option* option = nullptr;
        // Names match exactly, and a repeated option keeps its last value.
        for (auto& candidate : options_)
            if (candidate.name == name) option = &candidate;
        if (!option) {
            error = "unknown option: --" + name;
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "--" + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        option->value = value;
    }
    return true;
}

std::string CommandLine::Usage() const {
    std::string text = "Usage: " + program_ + " [options]\n" + summary_ + "\n\nOptions:\n";
    for (const auto& option : options_) {
        std::string left = "  --" + option.name + " VALUE";
        // Names are padded to a 28-column help column; longer ones get two spaces instead.
        if (left.size() < 28)
            left.resize(28, ' ');
        else
            left += "  ";
        text += left + option.help;
        // This shows the current value, which is the default until Parse changes it; an empty one
        // shows nothing.
        if (!option.value.empty()) text += " (default: " + option.value + ")";
        text += "\n";
    }
    text += "  --help                    print this text\n";
    return text;
}

const std::string& CommandLine::Get(const std::string& name) const {
    // An unknown name gets a static empty string, so the returned reference stays valid.
    static const std::string empty;
    for (const auto& option : options_)
        if (option.name == name) return option.value;
    return empty;
}

bool CommandLine::Port(const std::string& name, uint16_t& port) const {
    return ParsePort(Get(name), port);
}

bool ParsePort(const std::string& text, uint16_t& port) {
    // At most five characters, all decimal digits, keeps strtol in range. "0" and "8080" pass;
    // "65536", "+80" and " 80" do not.
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > 65535) return false;
    port = static_cast<uint16_t>(value);
    return true;
}

void AddProxyOptions(CommandLine& line) {
    line.Add("real-ip-header", "", "behind a proxy: the header naming the client's address (X-Real-IP)");
    line.Add("trusted-proxy", "127.0.0.1,::1",
             "addresses and ranges (comma-separated) whose --real-ip-header is believed");
}

std::string ApplyProxyOptions(const CommandLine& line, HttpLimits& limits) {
    // An empty header name leaves proxy handling off, because Admit treats a connection as proxied
    // only when a header name is set.
    limits.realIpHeader = line.Get("real-ip-header");
    // On a parse error the trusted list stays as it was and the message names the option.
    std::string why = limits.trustedProxies.Parse(line.Get("trusted-proxy"));
    return why.empty() ? "" : "--trusted-proxy: " + why;
}

void AddMetricsOptions(CommandLine& line) {
    line.Add("metrics-address", "127.0.0.1",
             "address /metrics (Prometheus) is served on, apart from the rest");
    line.Add("metrics-port", "", "port /metrics is served on (0: any free one; without it: not served)");
}

}  // namespace server
