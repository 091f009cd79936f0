// gtest before Xlib, whose macros (None, Status) clash with its names.
#include <gtest/gtest.h>

#include "tests/app/ProgramWindow.h"

#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <thread>
#include <utility>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "util/Files.h"

extern char** environ;

namespace apptest {

// The command's output is gathered in 256-byte pieces until end of file; its exit status is
// dropped, and when popen fails the result is simply empty.
std::string Shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[256];
        while (fgets(buffer, sizeof buffer, pipe)) out += buffer;
        pclose(pipe);
    }
    return out;
}

// Only text ended by a line break counts, so "a\nb" gives just {"a"} and text without any break
// gives no lines.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

namespace {

// An empty variable counts as unset here, so setting one to "" switches its feature off just as
// leaving it out does.
const char* Setting(const char* name) {
    const char* value = std::getenv(name);
    return value && *value ? value : nullptr;
}

}  // namespace

// Only the ".exe" ending of TESSARON_TEST_PROGRAM decides this; the launcher setting plays no
// part.
bool WindowsProgram() {
    const char* program = Setting("TESSARON_TEST_PROGRAM");
    return program && std::string(program).ends_with(".exe");
}

std::string ProgramSystem() {
    return WindowsProgram() ? "Windows" : "Linux";
}

// For a Windows program "/tmp/a/b" becomes "Z:\tmp\a\b"; the path must already be absolute.
std::string ProgramPath(const std::string& path) {
    if (!WindowsProgram()) return path;
    std::string windows = "Z:" + path;
    std::replace(windows.begin(), windows.end(), '/', '\\');
    return windows;
}

// There is no bounds check: the byte offset is (y * width + x) * 3, so in a 640-wide picture (2,
// 1) starts at byte 1926.
uint32_t Picture::At(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * width + x) * 3];
    return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

namespace {

// Where a channel mask's lowest bit sits, so any TrueColor layout reads back as 8-bit channels.
int Shift(unsigned long mask) {
    // A mask of 0 gives 0; a mask of 0xFF0000 gives 16, so masking then shifting leaves the
    // channel in the low byte.
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return shift;
}

}  // namespace

Picture ReadWindow(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return {};
    // The whole window is fetched in one ZPixmap request, then each pixel is split by the visual's
    // masks, which assumes channels of at most 8 bits since each is cast to a byte.
    XImage* image = XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image) return {};
    Picture picture{attributes.width, attributes.height,
                    std::vector<uint8_t>(size_t(attributes.width) * attributes.height * 3)};
    const int r = Shift(image->red_mask), g = Shift(image->green_mask), b = Shift(image->blue_mask);
    uint8_t* out = picture.rgb.data();
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            *out++ = uint8_t((pixel & image->red_mask) >> r);
            *out++ = uint8_t((pixel & image->green_mask) >> g);
            *out++ = uint8_t((pixel & image->blue_mask) >> b);
        }
    }
    XDestroyImage(image);
    return picture;
}

// On a 1920 x 1200 window s is min(1.875, 2.083) = 1.875, the unused 120 rows split 60 above and
// below, so design (512, 288) reads window pixel (960, 600).
uint32_t ReadDesignPixel(Display* display, Window window, float x, float y) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes)) return 0;
    // The canvas is scaled uniformly and centred, as the renderer does it.
    const float s = std::min(attributes.width / 1024.0f, attributes.height / 576.0f);
    const int px = int(x * s + (attributes.width - 1024 * s) / 2);
    const int py = int(y * s + (attributes.height - 576 * s) / 2);
    XImage* image = XGetImage(display, window, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!image) return 0;
    // Only the low 24 bits are kept, so any alpha or padding bits above the colour never reach the
    // caller.
    const uint32_t pixel = XGetPixel(image, 0, 0) & 0xFFFFFF;
    XDestroyImage(image);
    return pixel;
}

// Each channel is compared on its own with an inclusive bound, so tolerance 0 asks for an exact
// colour.
bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// Out-of-window points come back as negative channels rather than failing, so callers can sample
// past the edges of a picture.
Rgb Shot::At(int x, int y) const {
    if (x < 0 || y < 0 || x >= picture.width || y >= picture.height) return {-1, -1, -1};
    const uint32_t p = picture.At(x, y);
    return {int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)};
}

// The same uniform scale and centring as ReadDesignPixel, applied to the captured picture instead
// of a fresh X request.
Rgb Shot::Design(float x, float y) const {
    const float s = std::min(picture.width / 1024.0f, picture.height / 576.0f);
    return At(int(x * s + (picture.width - 1024 * s) / 2), int(y * s + (picture.height - 576 * s) / 2));
}

// The console picture is scaled to fit and centred, and each console pixel is sampled at its
// middle: on 1920 x 1080, s = 3, so x = 10 reads window column int(10.5 * 3) = 31.
Rgb Shot::Game(int x, int y) const {
    const float s = std::min(picture.height / 360.0f, picture.width / 640.0f);
    const int w = int(640 * s), h = int(360 * s);
    return At((picture.width - w) / 2 + int((x + 0.5f) * s), (picture.height - h) / 2 + int((y + 0.5f) * s));
}

// It steps one design unit at a time, so it counts design points, not window pixels: a 120 x 30
// rectangle holds at most 3600 points whatever the window size.
int Shot::CountNear(float x, float y, float w, float h, Rgb colour, int tolerance) const {
    int count = 0;
    for (float py = y; py < y + h; py += 1)
        for (float px = x; px < x + w; px += 1) count += Near(Design(px, py), colour, tolerance);
    return count;
}

// Bright means a channel sum above 400; rows 325 to 349 and columns 30 to 609 of the console
// picture are scanned, and the mean column of every bright point is returned.
double PaddleX(const Shot& shot) {
    double sum = 0;
    int count = 0;
    for (int y = 325; y < 350; ++y)
        for (int x = 30; x < 610; ++x) {
            const Rgb p = shot.Game(x, y);
            if (p.r + p.g + p.b > 400) {
                sum += x;
                ++count;
            }
        }
    return count ? sum / count : -1;
}

// Sampling every 7th point from (2, 2) gives 92 columns by 52 rows, 4784 points; the reference
// must be 640 x 360 with four bytes per pixel, since it is indexed without any size check.
double PictureMatch(const Shot& shot, const std::vector<uint8_t>& reference) {
    int matched = 0, sampled = 0;
    for (int y = 2; y < 360; y += 7)
        for (int x = 2; x < 640; x += 7) {
            const uint8_t* r = &reference[(size_t(y) * 640 + x) * 4];
            ++sampled;
            matched += Near(shot.Game(x, y), {r[0], r[1], r[2]}, 24);
        }
    return double(matched) / sampled;
}

// stb is asked for three channels whatever the file holds, so the bytes match ReadWindow's layout
// for PixelsOff.
Picture LoadPng(const std::string& path) {
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (!pixels) return {};
    Picture picture{w, h, std::vector<uint8_t>(pixels, pixels + size_t(w) * h * 3)};
    stbi_image_free(pixels);
    return picture;
}

// Rows are written tightly packed, width * 3 bytes apart, as Picture stores them.
bool SavePng(const Picture& picture, const std::string& path) {
    return stbi_write_png(path.c_str(), picture.width, picture.height, 3, picture.rgb.data(),
                          picture.width * 3) != 0;
}

// With different sizes every pixel of the larger picture counts as off and worst is left
// untouched; otherwise worst gets the largest channel difference seen anywhere.
size_t PixelsOff(const Picture& picture, const Picture& reference, int tolerance, int* worst) {
    if (picture.width != reference.width || picture.height != reference.height ||
        picture.rgb.size() != reference.rgb.size())
        return size_t(std::max(picture.width * picture.height, reference.width * reference.height));
    size_t off = 0;
    int largest = 0;
    for (size_t i = 0; i < picture.rgb.size(); i += 3) {
        bool pixelOff = false;
        for (size_t c = 0; c < 3; ++c) {
            const int diff = std::abs(int(picture.rgb[i + c]) - int(reference.rgb[i + c]));
            largest = std::max(largest, diff);
            pixelOff |= diff > tolerance;
        }
        off += pixelOff;
    }
    if (worst) *worst = largest;
    return off;
}

namespace {

// The user folder of a Wine prefix (drive_c/users/<name>, not Public); empty without one.
std::string WineUserFolder(const std::string& prefix) {
    // With an error code a missing users folder ends the loop quietly instead of throwing; the
    // first directory other than Public is taken in the order the file system lists them.
    std::error_code failed;
    for (const auto& entry : std::filesystem::directory_iterator(prefix + "/drive_c/users", failed)) {
        if (entry.is_directory() && entry.path().filename() != "Public") return entry.path().string();
    }
    return "";
}

}  // namespace

// The storage folder defaults to home/Tessaron; a launcher, when set, becomes argv[0] and the
// program its first argument.
RunningProgram::RunningProgram(std::string binary, const std::string& home) : folder_(home + "/Tessaron") {
    if (const char* launcher = Setting("TESSARON_TEST_LAUNCHER")) command_.push_back(launcher);
    const char* other = Setting("TESSARON_TEST_PROGRAM");
    command_.push_back(other ? other : std::move(binary));
    if (!WindowsProgram()) return;
    // A Wine prefix of its own, made from the test prefix: Wine takes the screen's size from
    // the display its first window opened on, and keeps it for the prefix's whole session, so
    // programs on screens of different sizes cannot share one. The system folder is linked
    // (Wine only reads it), the rest copied, so that the roaming folder is a fresh one.
    const char* model = Setting("WINEPREFIX");
    // Without a model prefix or a home, prefix_ stays empty and Start will fail the test for a
    // Windows program.
    if (!model || home.empty()) return;
    prefix_ = home + "/wine-prefix";
    const std::string from = std::string(model) + "/drive_c/windows";
    // The registry files, dosdevices and the timestamp are copied, drive_c/windows is hard-linked
    // and the rest of drive_c copied; the .ini files in windows are then removed and copied again,
    // breaking their hard links so that writes to them leave the model prefix untouched.
    Shell("mkdir -p '" + prefix_ + "/drive_c' && cd '" + model + "' && cp -a .update-timestamp dosdevices *.reg '" +
          prefix_ + "/' && for entry in drive_c/*; do if [ \"$entry\" = drive_c/windows ]; then cp -al \"$entry\" '" +
          prefix_ + "/drive_c/'; else cp -a \"$entry\" '" + prefix_ + "/drive_c/'; fi; done" +
          " && cd drive_c/windows && for file in *.ini; do rm -f '" + prefix_ + "/drive_c/windows/'$file && cp -a $file '" +
          prefix_ + "/drive_c/windows/'; done");
    const std::string user = WineUserFolder(prefix_);
    // A Windows program keeps its storage in the prefix's roaming folder rather than under the
    // home.
    if (!user.empty()) folder_ = user + "/AppData/Roaming/Tessaron";
}

RunningProgram::~RunningProgram() {
    Kill();
    // The prefix's own Wine server, and its desktop and services with it.
    if (!prefix_.empty()) Shell("WINEPREFIX='" + prefix_ + "' /usr/lib/wine/wineserver -k 2>/dev/null");
}

// The filtered environment, with this object's WINEPREFIX, is built for every start but handed
// only to a Windows program; a Linux one gets the test's environment unchanged.
void RunningProgram::Start(const std::string& stderrPath) {
    std::vector<char*> environment;
    const std::string winePrefix = "WINEPREFIX=" + prefix_;
    for (char** variable = environ; *variable; ++variable)
        if (!std::string_view(*variable).starts_with("WINEPREFIX=")) environment.push_back(*variable);
    if (WindowsProgram()) {
        ASSERT_FALSE(prefix_.empty()) << "a Windows program runs in a copy of the Wine prefix WINEPREFIX names";
        environment.push_back(const_cast<char*>(winePrefix.c_str()));
        // One Wine server for all of the test's starts, each of which would otherwise start
        // Wine cold; it ends with this object.
        if (!serverKept_) serverKept_ = Shell("WINEPREFIX='" + prefix_ + "' /usr/lib/wine/wineserver -p && echo kept") == "kept\n";
    }
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stderrPath.empty())
        posix_spawn_file_actions_addopen(&actions, 2, stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char*> argv;
    for (std::string& word : command_) argv.push_back(word.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(),
                                    WindowsProgram() ? environment.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn leaves no pid, so Kill, Quit and WaitForExit find nothing to act on.
    if (spawned != 0) pid_ = -1;
    ASSERT_EQ(spawned, 0) << argv[0];
}

void RunningProgram::Launch(const std::string& readyLine) {
    // Wine starts a prefix's desktop process for the first window and waits ten seconds for it;
    // on a loaded machine it may take longer, and the program then finds no display. The
    // desktop is up by the next try.
    const std::string noDesktop = "\nSDL: No displays available";
    // At most three starts: on the third, a missing desktop fails the assertion below instead of
    // retrying.
    for (int attempt = 1;; ++attempt) {
        std::error_code ignored;
        std::filesystem::remove(Storage("log.txt"), ignored);
        ASSERT_NO_FATAL_FAILURE(Start());
        bool withoutDesktop = false;
        const bool ready = Eventually([&] {
            const std::string log = Log();
            withoutDesktop = WindowsProgram() && log.find(noDesktop) != std::string::npos;
            return withoutDesktop || log.find(readyLine) != std::string::npos;
        });
        if (withoutDesktop && attempt < 3) {
            WaitForExit(30);
            Kill();
            continue;
        }
        ASSERT_TRUE(ready && !withoutDesktop) << Log();
        break;
    }
    // FindWindow also sets the window id that Key, WindowArg and XWindow use, so it must come
    // before them.
    ASSERT_NE(FindWindow(), 0u) << "no window";
    Shell("xdotool mousemove --window " + WindowArg() + " 1 1");
}

// The whole log file is read again every 50 ms until the text shows up or the time runs out.
bool RunningProgram::WaitForLog(const std::string& text, int seconds) const {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (Log().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The search blocks until a visible window of this pid is titled exactly "Tessaron", timeout caps
// it at 30 s, and the first decimal id listed is kept.
Window RunningProgram::FindWindow() {
    const std::vector<std::string> found =
        Lines(Shell("timeout 30 xdotool search --sync --onlyvisible --pid " + std::to_string(pid_) +
                    " --name '^Tessaron$'"));
    window_ = found.empty() ? 0 : std::stoul(found[0]);
    return window_;
}

std::string RunningProgram::Log() const {
    return util::ReadText(Storage("log.txt"));
}

// The keys go to the shell as they are, so "ctrl+j" or several names separated by spaces are all
// sent, in order.
void RunningProgram::Key(const std::string& keys) const {
    Shell("xdotool key --window " + WindowArg() + " " + keys);
}

// When no display can be opened for a Windows program, nothing asks it to quit and the call just
// waits out the minute before killing it.
int RunningProgram::Quit() {
    if (pid_ <= 0) return -1;
    if (!WindowsProgram()) {
        kill(pid_, SIGTERM);  // SDL turns it into a quit event
    } else if (Display* display = XOpenDisplay(nullptr)) {
        // Wine ends a program at once on SIGTERM; a desktop closes the window, which Wine
        // passes on as WM_CLOSE and SDL as a quit event.
        XEvent close{};
        close.xclient.type = ClientMessage;
        close.xclient.window = window_;
        close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        close.xclient.format = 32;
        close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
        close.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window_, False, NoEventMask, &close);
        XCloseDisplay(display);
    }
    // After a clean exit pid_ is already -1, so Kill only acts on a program that did not end in
    // time.
    const std::optional<int> status = WaitForExit(60);
    Kill();
    return status.value_or(-1);
}

std::optional<int> RunningProgram::WaitForExit(int seconds) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
        if (std::chrono::steady_clock::now() >= limit) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL is followed by a blocking waitpid so the child is reaped before pid_ is cleared.
void RunningProgram::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// With -displayfd Xvfb picks a free display number itself and writes it to descriptor 3, which is
// the pipe's write end; its standard output and error go to /dev/null.
bool PrivateDisplay::Start(int width, int height, const std::vector<std::string>& extra) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<const char*> argv = {"Xvfb", "-displayfd",   "3",         "-screen",
                                     "0",    screen.c_str(), "-nolisten", "tcp"};
    for (const std::string& argument : extra) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, const_cast<char**>(argv.data()), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end is closed so that the read below sees end of file once
    // Xvfb dies.
    close(fds[1]);
    // Xvfb writes its display number once it accepts clients; the pipe closes if it dies.
    std::string number;
    char c;
    while (pid_ > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    // Without a number Start fails, but pid_ stays set, so the destructor still ends an Xvfb that
    // was started.
    if (number.empty()) return false;
    name_ = ":" + number;
    return true;
}

PrivateDisplay::~PrivateDisplay() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
}

}  // namespace apptest
