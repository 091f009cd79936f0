/*
 * Captures the session's 640 x 360 framebuffer and the window's default framebuffer on the calling
 * thread. It then hands both captures to a worker, which picks a free file name, encodes each
 * capture as PNG through stb_image_write, writes them side by side and posts the folder back to
 * the main thread. The target folder is XDG_PICTURES_DIR (from the environment, then from the
 * user-dirs file) with a Tessaron subfolder, falling back to the data folder's screenshots. The
 * captures are held by shared pointers so the worker's lambda keeps them alive after
 * TakeScreenshot returns.
 */
#include "session/Screenshot.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

#include "platform/GlApi.h"
#include "platform/Platform.h"
#include "session/Pacing.h"
#include "session/SessionHost.h"
#include "util/Files.h"
#include "util/TaskQueue.h"
#include "util/Workers.h"

namespace {

struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top row first
};

// Reads a framebuffer's pixels and turns them top row first, as pictures are stored.
Capture ReadFramebuffer(uint32_t framebuffer, int width, int height) {
    Capture capture{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    std::vector<uint8_t> bottomUp(capture.rgba.size());
    // The read binding and pack alignment are saved and put back afterwards; alignment 1 keeps
    // each row packed at exactly width * 4 bytes.
    GLint previous = 0, alignment = 4;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, previous);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        // GL returns the bottom row first, so output row y is read row height-1-y; with height
        // 360, output row 0 is read row 359.
        std::copy_n(&bottomUp[size_t(height - 1 - y) * row], row, &capture.rgba[size_t(y) * row]);
        for (size_t x = 3; x < row; x += 4) capture.rgba[size_t(y) * row + x] = 255;  // no see-through
    }
    return capture;
}

std::vector<uint8_t> Png(const Capture& capture) {
    std::vector<uint8_t> bytes;
    stbi_write_png_to_func(
        [](void* out, void* data, int size) {
            auto* bytes = static_cast<std::vector<uint8_t>*>(out);
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &bytes, capture.width, capture.height, 4, capture.rgba.data(), capture.width * 4);
    return bytes;
}

// XDG_PICTURES_DIR from the environment, else from the user-dirs file; empty when neither says.
std::string XdgPictures() {
    // Only an absolute path counts; a relative or empty value falls through to the user-dirs file.
    if (const char* value = std::getenv("XDG_PICTURES_DIR"); value && value[0] == '/') return value;
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string dirs;
    if (config && config[0] == '/') {
        dirs = std::string(config) + "/user-dirs.dirs";
    } else if (home && home[0] == '/') {
        dirs = std::string(home) + "/.config/user-dirs.dirs";
    } else {
        return "";
    }
    // Lines like XDG_PICTURES_DIR="$HOME/Pictures".
    const std::string text = util::ReadText(dirs);
    const std::string key = "XDG_PICTURES_DIR=\"";
    size_t at = text.find(key);
    while (at != std::string::npos && at != 0 && text[at - 1] != '\n') at = text.find(key, at + 1);
    if (at == std::string::npos) return "";
    const size_t start = at + key.size(), end = text.find('"', start);
    if (end == std::string::npos) return "";
    std::string folder = text.substr(start, end - start);
    // Only a leading $HOME is expanded; with HOME unset, "$HOME/Pictures" becomes "/Pictures".
    if (folder.rfind("$HOME", 0) == 0) folder = (home ? std::string(home) : std::string()) + folder.substr(5);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The user-dirs convention says a folder equal to the home folder means none is set.
    if (folder.empty() || folder[0] != '/' || (home && folder == home)) return "";
    return folder;
}

}  // namespace

std::string ScreenshotFolder() {
    const std::string pictures = XdgPictures();
    // If MakeFolders fails, the data folder is used rather than returning a folder that was not
    // made.
    if (!pictures.empty() && platform::MakeFolders(pictures + "/Tessaron")) return pictures + "/Tessaron";
    return util::DataDir("screenshots");
}

std::string ScreenshotName(const std::string& gameId, int64_t ms) {
    // Milliseconds are truncated to seconds, so two shots within one second share a name.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H-%M-%S", &local);
    return (gameId.empty() ? std::string("game") : gameId) + " " + when;
}

bool TakeScreenshot(const std::string& gameId, int drawableWidth, int drawableHeight,
                    std::function<void(const std::string& folder)> done) {
    if (!SessionActive() || drawableWidth <= 0 || drawableHeight <= 0) return false;
    auto console =
        std::make_shared<Capture>(ReadFramebuffer(SessionFramebuffer(), kPictureWidth, kPictureHeight));
    auto window = std::make_shared<Capture>(ReadFramebuffer(0, drawableWidth, drawableHeight));
    const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const std::string name = ScreenshotName(gameId, now);
    auto finish = [console, window, name, done](const util::StopFlag&) {
        const std::string folder = ScreenshotFolder();
        // A second screenshot within the same second gets a number rather than replacing one.
        std::string base = folder + "/" + name;
        // While the plain .png exists, tries suffixes 2 to 99. Only the console picture's name is
        // probed; the window file follows whichever base is chosen.
        for (int n = 2; util::FileSize(base + ".png") >= 0 && n < 100; ++n)
            base = folder + "/" + name + " (" + std::to_string(n) + ")";
        const std::vector<uint8_t> small = Png(*console), large = Png(*window);
        const std::string windowSize = std::to_string(window->width) + "x" + std::to_string(window->height);
        const bool saved = !small.empty() && !large.empty() &&
                           util::WriteFile(base + ".png", small.data(), small.size()) &&
                           util::WriteFile(base + " " + windowSize + ".png", large.data(), large.size());
        if (!saved) fprintf(stderr, "could not save the screenshot %s.png\n", base.c_str());
        // The folder is emptied on failure so that done can tell the two outcomes apart on the
        // main thread.
        RunOnMainThread([done, folder = saved ? folder : std::string()] {
            if (done) done(folder);
        });
    };
    // If no worker starts, the same work runs here on the calling thread with a null stop flag.
    if (!util::ProgramWorkers().Start("screenshot", finish)) finish(util::StopFlag(nullptr));
    return true;
}
