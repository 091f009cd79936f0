// p32capture ROM [options]: runs a cartridge (or, with no ROM, the BIOS alone) in the
// built-in core on a hidden OpenGL window and writes 640 x 360 pictures of chosen frames as
// PNG files. The demo catalog takes its covers and screenshots with it.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "console/P32Architecture.h"
#include "core/CoreState.h"
#include "core/Libretro.h"
#include "platform/Platform.h"
#include "tools/capture/InputScript.h"
#include "tools/frontend/GlSurface.h"
#include "tools/frontend/PngFile.h"
#include "tools/frontend/TestFrontend.h"

namespace {

// The text is printed whole both by --help and after every usage error.
const char kUsage[] =
    "usage: p32capture [ROM] [options]\n"
    "  -o FILE.png         picture of the last frame (with --frames)\n"
    "  --frames N          frames to run (default 300)\n"
    "  --shot N:FILE.png   picture of frame N; may be repeated\n"
    "  --input SCRIPT      held buttons, items FIRST[-LAST]:BUTTONS[@PLAYER], for example\n"
    "                      \"100-101:start 130-400:right+a 200:b@2\"; may be repeated\n"
    "  --system FOLDER     where Pixon32Bios.p32 is looked for (default: this program's folder;\n"
    "                      without one the core's carried BIOS runs)\n"
    "  --saves FOLDER      where the memory card is kept (default: a fresh temporary folder)\n"
    "  --local-time        the host's clock (default: a fixed clock, so pictures repeat)\n"
    "  --verbose           print the core's log\n"
    "A ROM name ending in .zip is read as a zipped cartridge. Player 1 is always connected,\n"
    "other players when the script presses their buttons.\n";

// Exit status 2 marks a bad command line, apart from 1, which marks a run that failed.
int Usage(const std::string& problem) {
    std::fprintf(stderr, "p32capture: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

// At most 8 digits keeps atoi within int range, and signs or other characters are refused, so "12"
// gives 12 while "-3", "0" and "" fail.
bool ReadFrame(const std::string& text, int& frame) {
    if (text.empty() || text.size() > 8 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    frame = std::atoi(text.c_str());
    return frame >= 1;
}

}  // namespace

int main(int argc, char** argv) {
    std::string rom, output, system = platform::ExecutableFolder(), saves;
    int frames = 0;
    std::map<int, std::vector<std::string>> shots;
    std::vector<HeldButtons> script;
    bool localTime = false, verbose = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Consumes the option's argument by moving i past it, and fails when the option is the
        // last word.
        auto value = [&](std::string& out) {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string text, error;
        if (arg == "-o") {
            if (!value(output)) return Usage("-o needs a file name");
        } else if (arg == "--frames") {
            if (!value(text) || !ReadFrame(text, frames)) return Usage("--frames needs a number of frames");
        } else if (arg == "--shot") {
            size_t colon = std::string::npos;
            int frame = 0;
            if (!value(text) || (colon = text.find(':')) == std::string::npos ||
                !ReadFrame(text.substr(0, colon), frame) || colon + 1 == text.size())
                return Usage("--shot needs FRAME:FILE.png");
            // Several files may share one frame; they all get the same picture.
            shots[frame].push_back(text.substr(colon + 1));
        } else if (arg == "--input") {
            if (!value(text)) return Usage("--input needs a script");
            if (!ParseInputScript(text, script, error)) return Usage(error);
        } else if (arg == "--system") {
            if (!value(system)) return Usage("--system needs a folder");
        } else if (arg == "--saves") {
            if (!value(saves)) return Usage("--saves needs a folder");
        } else if (arg == "--local-time") {
            localTime = true;
        } else if (arg == "--verbose") {
            verbose = true;
        } else if (arg == "-h" || arg == "--help") {
            std::printf("%s", kUsage);
            return 0;
        } else if (!arg.empty() && arg[0] != '-' && rom.empty()) {
            rom = arg;
        } else {
            return Usage("unknown argument '" + arg + "'");
        }
    }
    // -o goes with --frames, or with frame 300 when that is absent.
    if (!output.empty()) shots[frames ? frames : 300].push_back(output);
    if (shots.empty()) return Usage("nothing to capture: give -o or --shot");
    // The map is ordered by frame, so its last key is the latest shot; with --frames 100 --shot
    // 250:a.png the run lasts 250 frames.
    const int lastFrame = std::max(frames, shots.rbegin()->first);

    // The card of a capture starts empty unless a folder is given, so pictures repeat.
    std::string temporary;
    if (saves.empty()) {
        const std::string folder =
            platform::MakeUniqueFolder((std::filesystem::temp_directory_path() / "p32capture-").string());
        if (folder.empty()) {
            std::fprintf(stderr, "p32capture: cannot make a temporary folder\n");
            return 1;
        }
        // Only a folder made here is remembered for removal; a given --saves folder is kept.
        temporary = saves = folder;
    }

    // Reset before the fields are set, since ResetFrontend replaces every field with its default.
    TestFrontend& frontend = ResetFrontend();
    frontend.systemFolder = system;
    frontend.saveFolder = saves;
    frontend.echoLog = verbose;
    int status = 0;
    {
        // The surface lives in its own block, so its context is torn down after EndCore and before
        // the log is checked.
        GlSurface surface;
        std::string reason;
        if (!surface.Open(reason)) {
            std::fprintf(stderr, "p32capture: no OpenGL 3.2 context: %s\n", reason.c_str());
            status = 1;
        } else if (!StartCore(rom.empty() ? nullptr : rom.c_str())) {
            std::fprintf(stderr, "p32capture: the core refused to start\n");
            status = 1;
        } else {
            // The clock is fixed before the first retro_run, so even the first frame sees the same
            // time on every run.
            if (!localTime) {
                core::State().console.SetDate(2026, 100);
                core::State().console.SetTime(12, 0, 0);
            }
            // Port 0 is always connected; ports 1 to 3 only when some script item names them.
            for (unsigned port = 0; port < 4; ++port) {
                bool used = port == 0;
                for (const HeldButtons& held : script) used = used || held.port == port;
                if (used) retro_set_controller_port_device(port, RETRO_DEVICE_JOYPAD);
            }
            for (int frame = 1; frame <= lastFrame; ++frame) {
                for (unsigned port = 0; port < 4; ++port)
                    frontend.pressed[port] = ButtonsAt(script, port, frame);
                retro_run();
                auto due = shots.find(frame);
                if (due == shots.end()) continue;
                // The picture is read once per due frame and shared by every file named for it.
                std::vector<uint8_t> picture = surface.Picture();
                for (const std::string& path : due->second) {
                    if (!WritePng(path, P32::Screen::Width, P32::Screen::Height, picture)) {
                        std::fprintf(stderr, "p32capture: cannot write %s\n", path.c_str());
                        status = 1;
                    }
                }
            }
            // Only reached after a successful start, so the core is never ended without having
            // been loaded.
            EndCore();
        }
    }
    // A capture of a broken run would put a wrong picture into a catalog.
    for (const LogLine& line : frontend.log) {
        // rfind at position 0 tests for a prefix, so errors the core logs as plain text still fail
        // the run.
        if (line.level == RETRO_LOG_ERROR || line.text.rfind("ERROR", 0) == 0) {
            // In verbose runs the line has already been echoed as it was logged.
            if (!verbose) std::fprintf(stderr, "%s\n", line.text.c_str());
            status = 1;
        }
    }
    if (!temporary.empty()) {
        std::error_code ignored;
        // The error_code form keeps a failed removal from throwing or from changing the exit
        // status.
        std::filesystem::remove_all(temporary, ignored);
    }
    return status;
}
