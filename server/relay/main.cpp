// tessaron-relay: the phone relay as a program. Options on the command line, one log line per
// room opened and closed on standard error, SIGINT or SIGTERM to stop.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "server/common/CommandLine.h"
#include "server/common/HttpServer.h"
#include "server/common/MetricsServer.h"
#include "server/common/ServerLog.h"
#include "server/relay/RelayServer.h"

namespace {

// The path of name in the folder holding the running executable, found by reading the
// /proc/self/exe link. readlink adds no terminating zero, so the returned length sizes the string.
// If the link cannot be read, name comes back unchanged and resolves against the working
// directory. Example: /opt/relay/tessaron-relay with pad.html gives /opt/relay/pad.html.
std::string NextToProgram(const std::string& name) {
    char path[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) return name;
    std::string self(path, static_cast<size_t>(length));
    return self.substr(0, self.rfind('/') + 1) + name;
}

// A whole number from 1 to max.
bool Count(const std::string& text, unsigned long max, unsigned long& value) {
    // Nine digits at most keep stoul far inside unsigned long's range, so it never throws. A sign,
    // a blank or empty text is refused before any conversion. Example: "0" passes the digit check
    // but fails value >= 1, and "10000001" fails against a max of ten million.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoul(text);
    return value >= 1 && value <= max;
}

}  // namespace

int main(int argc, char** argv) {
    server::HoldStopSignals();
    server::CommandLine commandLine("tessaron-relay",
                                    "Lets phones and PCs that cannot reach each other meet in rooms.");
    commandLine.Add("address", "127.0.0.1", "address to listen on");
    commandLine.Add("port", "8790", "port to listen on, 0 for any free one");
    commandLine.Add("certificate", "", "PEM certificate chain; with --key the relay speaks wss and https");
    commandLine.Add("key", "", "PEM private key of the certificate");
    commandLine.Add("pad-page", "", "the pad page served at /pad/ (default: pad.html next to the program)");
    commandLine.Add("max-rooms", "10000", "rooms held at once");
    commandLine.Add("rooms-per-address", "16", "rooms one client address may open at once");
    commandLine.Add("connections-per-address", "64", "PCs and phones from one client address at once");
    commandLine.Add("threads", "0", "threads running the rooms, 0 for one per core");
    commandLine.Add("real-ip-header", "",
                    "behind a proxy on this machine: the header naming the client's address (X-Real-IP)");
    server::AddMetricsOptions(commandLine);
    std::string error;
    // A bad option exits with status 2, the usage printed after the error. Asking for help prints
    // the usage to standard output and exits with 0.
    if (!commandLine.Parse(argc, argv, error)) {
        std::fprintf(stderr, "tessaron-relay: %s\n%s", error.c_str(), commandLine.Usage().c_str());
        return 2;
    }
    if (commandLine.HelpWanted()) {
        std::fputs(commandLine.Usage().c_str(), stdout);
        return 0;
    }

    relay::ServerOptions options;
    unsigned long maxRooms = 0, roomsPerAddress = 0, connectionsPerAddress = 0;
    // Each count must be from 1 to ten million. The checks stop at the first bad value, so a bad
    // port skips the counts, and each failure gives the same message and status 2.
    if (!commandLine.Port("port", options.port) || !Count(commandLine.Get("max-rooms"), 10000000, maxRooms) ||
        !Count(commandLine.Get("rooms-per-address"), 10000000, roomsPerAddress) ||
        !Count(commandLine.Get("connections-per-address"), 10000000, connectionsPerAddress)) {
        std::fprintf(stderr,
                     "tessaron-relay: --port takes 0 to 65535, --max-rooms, --rooms-per-address and "
                     "--connections-per-address 1 or more\n");
        return 2;
    }
    const std::string threads = commandLine.Get("threads");
    unsigned long threadCount = 0;
    // "0" is let through by its text because Count refuses zero. In that case threadCount stays 0,
    // which the option's help names as one thread per core. Any other text must be 1 to 256.
    if (threads != "0" && !Count(threads, 256, threadCount)) {
        std::fprintf(stderr, "tessaron-relay: --threads takes 0 to 256\n");
        return 2;
    }
    options.threads = static_cast<unsigned>(threadCount);
    options.limits.roomsPerAddress = roomsPerAddress;
    options.limits.connectionsPerAddress = connectionsPerAddress;
    options.realIpHeader = commandLine.Get("real-ip-header");
    options.address = commandLine.Get("address");
    options.certificateFile = commandLine.Get("certificate");
    options.keyFile = commandLine.Get("key");
    options.limits.maxRooms = maxRooms;
    options.padPage = commandLine.Get("pad-page");
    if (options.padPage.empty()) {
        // Without a page next to it the relay still relays; only /pad/ answers 404.
        options.padPage = NextToProgram("pad.html");
        // A page that is missing or unreadable is logged, and the path is emptied, the same as
        // never giving one.
        if (access(options.padPage.c_str(), R_OK) != 0) {
            server::LogLine("no pad page at " + options.padPage + "; /pad/ answers 404");
            options.padPage.clear();
        }
    }

    // A descriptor limit that cannot be raised is only logged, and the relay starts with the limit
    // it has.
    if (std::string why = server::RaiseDescriptorLimit(); !why.empty()) server::LogLine(why);
    server::Metrics metrics;
    // server::LogLine is also the relay's own log function, so room lines go where these lines go.
    relay::Server relayServer(options, server::LogLine);
    relayServer.SetMetrics(metrics);
    // A failed Start exits with status 1, kept apart from the 2 used for bad options.
    if (!relayServer.Start(error)) {
        std::fprintf(stderr, "tessaron-relay: %s\n", error.c_str());
        return 1;
    }
    // The port comes from relayServer.Port() rather than options.port: with --port 0, only the
    // started server knows which port it picked.
    server::LogLine("listening on " + options.address + " port " + std::to_string(relayServer.Port()) +
                    (options.certificateFile.empty() ? " (ws)" : " (wss)"));

    std::unique_ptr<server::HttpServer> metricsServer;
    // The metrics server is started only once the relay listens. If it fails, the program exits
    // with status 1 before Run is ever called.
    error = server::ServeMetrics(metrics, commandLine.Get("metrics-address"), commandLine.Get("metrics-port"),
                                 metricsServer);
    if (!error.empty()) {
        std::fprintf(stderr, "tessaron-relay: %s\n", error.c_str());
        return 1;
    }

    // Run blocks, so it runs on a thread of its own while the main thread waits for SIGINT or
    // SIGTERM.
    std::thread serving([&relayServer] { relayServer.Run(); });
    server::WaitForStopSignal();
    // Told "going away", PCs and phones come back at once, to this relay once it is started
    // again or to another process behind the same address.
    server::LogLine("stopping: PCs and phones are told to reconnect, and get up to 10 s");
    // The order is needed: Shutdown gets the 10 seconds named in the log line, join waits for Run
    // to end, and Stop runs only after that, on a server no longer serving.
    relayServer.Shutdown(10);
    serving.join();
    relayServer.Stop();
    // Null when ServeMetrics started no metrics server.
    if (metricsServer) metricsServer->Stop();
    server::LogLine("stopped");
    return 0;
}
