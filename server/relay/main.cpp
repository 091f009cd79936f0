// tessaron-relay: the phone relay as a program. Options on the command line, one log line per
// room opened and closed on standard error, SIGINT or SIGTERM to stop.
#include <unistd.h>

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <climits>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <thread>

#include "server/relay/RelayServer.h"

namespace {

const char* kUsage =
    "Usage: tessaron-relay [options]\n"
    "Lets phones and PCs that cannot reach each other meet in rooms.\n"
    "  --address ADDR      address to listen on (default 127.0.0.1)\n"
    "  --port N            port to listen on (default 8790; 0 picks a free one)\n"
    "  --certificate FILE  PEM certificate chain; with --key the relay speaks wss and https\n"
    "  --key FILE          PEM private key of the certificate\n"
    "  --pad-page FILE     the pad page served at /pad/ (default pad.html next to the program)\n"
    "  --max-rooms N       rooms held at once (default 10000)\n"
    "  --help              this text\n";

void Log(const std::string& text) {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::fprintf(stderr, "%s %s\n", stamp, text.c_str());
}

std::string NextToProgram(const std::string& name) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return name;
    std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + name;
}

bool Number(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9)
        return false;
    value = std::stoul(text);
    return value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    std::map<std::string, std::string> values = {{"address", "127.0.0.1"}, {"port", "8790"},
                                                 {"certificate", ""},      {"key", ""},
                                                 {"pad-page", ""},         {"max-rooms", "10000"}};
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        std::string value;
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
        } else if (i + 1 < argc) {
            value = argv[++i];
        } else {
            std::fprintf(stderr, "tessaron-relay: %s needs a value\n%s", arg.c_str(), kUsage);
            return 2;
        }
        if (arg.rfind("--", 0) != 0 || !values.count(arg.substr(2))) {
            std::fprintf(stderr, "tessaron-relay: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        }
        values[arg.substr(2)] = value;
    }

    relay::ServerOptions options;
    unsigned long port = 0, maxRooms = 0;
    if (!Number(values["port"], 65535, port) || !Number(values["max-rooms"], 10000000, maxRooms) ||
        maxRooms == 0) {
        std::fprintf(stderr, "tessaron-relay: --port takes 0 to 65535, --max-rooms 1 or more\n");
        return 2;
    }
    options.address = values["address"];
    options.port = static_cast<uint16_t>(port);
    options.certificateFile = values["certificate"];
    options.keyFile = values["key"];
    options.padPage = values["pad-page"];
    if (options.padPage.empty()) {
        // Without a page next to it the relay still relays; only /pad/ answers 404.
        options.padPage = NextToProgram("pad.html");
        if (access(options.padPage.c_str(), R_OK) != 0) {
            Log("no pad page at " + options.padPage + "; /pad/ answers 404");
            options.padPage.clear();
        }
    }
    options.limits.maxRooms = maxRooms;

    relay::Server server(options, Log);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "tessaron-relay: %s\n", error.c_str());
        return 1;
    }
    Log(std::string("listening on ") + options.address + " port " + std::to_string(server.Port()) +
        (options.certificateFile.empty() ? " (ws)" : " (wss)"));

    // Signals arrive on a helper loop of their own; the relay's loop only learns to stop.
    boost::asio::io_context signalsLoop;
    boost::asio::signal_set signals(signalsLoop, SIGINT, SIGTERM);
    signals.async_wait([&server](const boost::system::error_code&, int) { server.Stop(); });
    std::thread watcher([&signalsLoop] { signalsLoop.run(); });
    server.Run();
    signalsLoop.stop();
    watcher.join();
    Log("stopped");
    return 0;
}
