/*
 * Opens one hidden OpenGL window per process and reuses it, reads back what the renderer drew, and
 * checks that picture against a reference PNG. A test calls Open first, then draws, then calls
 * Read and passes the Picture to ExpectMatchesFixture. The window and context live in
 * function-local statics inside Open, so every GlWindow shares them. LoadFontsAndLogo loads the
 * fonts on each call but uploads the logo texture only once.
 */
#include "tests/ui/GlWindow.h"

#include <filesystem>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "ui/Fonts.h"
#include "ui/UiSetup.h"
#include "util/Files.h"

// The first call sets up the video subsystem, context, GL functions and renderer; later calls only
// resize. It returns false when the drawable does not come out at exactly the asked size.
bool GlWindow::Open(int w, int h) {
    // One window and context for the whole process, as in the program: the renderer's
    // objects belong to the context they were made in.
    static SDL_Window* shared = nullptr;
    static SDL_GLContext sharedContext = nullptr;
    if (!shared) {
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
        // GL attributes take effect when the context is created, so they must all be set before
        // SDL_GL_CreateContext.
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        shared = SDL_CreateWindow("test", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!shared) return false;
        sharedContext = SDL_GL_CreateContext(shared);
        if (!sharedContext || !LoadOpenGL()) return false;
        InitRenderer();
    }
    SDL_SetWindowSize(shared, w, h);
    // The GL drawable takes a new size at a buffer swap, not at the resize itself.
    SDL_GL_SwapWindow(shared);
    window = shared;
    context = sharedContext;
    SDL_GL_GetDrawableSize(window, &width, &height);
    return width == w && height == h;
}

// Nothing is destroyed here: the window and context are shared statics that outlive each GlWindow.
GlWindow::~GlWindow() = default;

Picture GlWindow::Read() const {
    Picture picture{width, height, std::vector<uint8_t>(size_t(width) * height * 4)};
    std::vector<uint8_t> flipped(picture.rgba.size());
    // Waits until all queued drawing has finished before the pixels are read.
    glFinish();
    // OpenGL returns the bottom row first, so the loop flips the rows. At height 576, picture row
    // 0 takes GL row 575.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, flipped.data());
    const size_t row = size_t(width) * 4;
    for (int y = 0; y < height; ++y) {
        std::copy_n(&flipped[size_t(height - 1 - y) * row], row, &picture.rgba[size_t(y) * row]);
    }
    // The window's alpha is never shown; opaque pictures are easier to look at.
    for (size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
    return picture;
}

void LoadFontsAndLogo(const std::string& logoPng) {
    ASSERT_TRUE(LoadFonts(DefaultFontFiles()));
    // A texture name of 0 means no logo yet. The texture stays valid in the shared context, so it
    // is uploaded only once.
    if (LogoTexture().name == 0) {
        std::vector<uint8_t> logo;
        ASSERT_TRUE(util::ReadFile(logoPng, logo));
        LogoTexture() = TextureFromImageBytes(logo);
    }
}

void ExpectMatchesFixture(const Picture& picture, const std::string& name, int tolerance) {
    const std::string path = std::string(TESSARON_FIXTURES) + "/" + name;
    // With the variable set, the picture becomes the new reference and nothing is compared.
    if (std::getenv("TESSARON_WRITE_FIXTURES")) {
        ASSERT_TRUE(stbi_write_png(path.c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                                   picture.width * 4));
        return;
    }
    int w = 0, h = 0, channels = 0;
    // Asking for 4 channels makes stbi_load give RGBA whatever the file holds, so byte offsets
    // line up with picture.rgba.
    stbi_uc* reference = stbi_load(path.c_str(), &w, &h, &channels, 4);
    ASSERT_NE(reference, nullptr) << "missing reference " << path;
    ASSERT_EQ(w, picture.width);
    ASSERT_EQ(h, picture.height);
    size_t off = 0;
    int worst = 0;
    // Alpha is skipped. A pixel counts once however many channels are off, and worst records the
    // largest difference even when it is within tolerance.
    for (size_t i = 0; i < picture.rgba.size(); i += 4) {
        bool pixelOff = false;
        for (int c = 0; c < 3; ++c) {
            const int diff = std::abs(int(picture.rgba[i + c]) - int(reference[i + c]));
            worst = std::max(worst, diff);
            pixelOff |= diff > tolerance;
        }
        off += pixelOff;
    }
    stbi_image_free(reference);
    if (off != 0) {
        // The text after the last '/' names the file, so "ui/credits_top.png" gives
        // "actual-credits_top.png". With no '/', rfind gives npos, npos + 1 wraps to 0, and the
        // whole name is kept.
        const std::string actual =
            (std::filesystem::temp_directory_path() / ("actual-" + name.substr(name.rfind('/') + 1)))
                .string();
        stbi_write_png(actual.c_str(), picture.width, picture.height, 4, picture.rgba.data(),
                       picture.width * 4);
        ADD_FAILURE() << off << " pixels differ from " << path << " (worst " << worst << "), see " << actual;
    }
}
