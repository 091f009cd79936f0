// The console renderer on a real OpenGL 3.2 core context (Mesa under Xvfb in the test
// command), checked by reading the picture back.
#include "core/CoreRenderer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "core/GlFunctions.h"
#include "tools/frontend/GlSurface.h"
#include "tools/frontend/TestFrontend.h"

namespace {

// drawCalls counts every glDrawElements the renderer makes. SetUp swaps the loaded pointer for
// CountingDrawElements, which forwards to the real function saved in realDrawElements.
int drawCalls = 0;
PFNGLDRAWELEMENTSPROC realDrawElements = nullptr;
void CountingDrawElements(GLenum mode, GLsizei count, GLenum type, const void* indices) {
    ++drawCalls;
    realDrawElements(mode, count, type, indices);
}

// A quad covering screen pixels [x0, x1) x [y0, y1) with texel centres u0..u1, v0..v1 (texels).
std::vector<float> Quad(float x0, float y0, float x1, float y1, float u0 = 0, float v0 = 0, float u1 = 0,
                        float v1 = 0) {
    // Texture coordinates are scaled to the 1024-texel atlas and aimed at texel centres, so texel
    // 1 becomes 1.5 / 1024. Each vertex is x, y, u, v, in the order top left, top right, bottom
    // left, bottom right.
    auto t = [](float texel) { return (texel + 0.5f) / 1024.0f; };
    return {x0, y0, t(u0), t(v0), x1, y0, t(u1), t(v0), x0, y1, t(u0), t(v1), x1, y1, t(u1), t(v1)};
}

// A 1024 x 1024 RGBA texture, all zero, that SetTexel paints before LoadTexture uploads it.
std::vector<uint8_t> Canvas() {
    return std::vector<uint8_t>(1024 * 1024 * 4, 0);
}

// Texel (x, y) starts at byte (y * 1024 + x) * 4, so (1, 1) is byte 4100.
void SetTexel(std::vector<uint8_t>& canvas, int x, int y, std::array<uint8_t, 4> rgba) {
    std::copy(rgba.begin(), rgba.end(), canvas.begin() + (y * 1024 + x) * 4);
}

// Matches a pixel whose first three channels each lie within tolerance of the expected values.
// Alpha is not compared.
MATCHER_P4(Rgb, red, green, blue, tolerance, "") {
    return std::abs(arg[0] - red) <= tolerance && std::abs(arg[1] - green) <= tolerance &&
           std::abs(arg[2] - blue) <= tolerance;
}

class RendererTest : public ::testing::Test {
protected:
    // The wrapper is installed before Initialize, so every draw the renderer issues is counted.
    // Resetting the frontend first gives the log checks a clean start.
    void SetUp() override {
        ResetFrontend();
        OPEN_GL_SURFACE(surface_);
        std::string missing;
        ASSERT_TRUE(gl_.Load(GlSurface::Lookup, missing)) << missing;
        realDrawElements = gl_.DrawElements;
        gl_.DrawElements = CountingDrawElements;
        drawCalls = 0;
        renderer_.Initialize(gl_, GlSurface::Framebuffer);
        ASSERT_TRUE(renderer_.IsInitialized());
    }
    void TearDown() override {
        renderer_.Destroy();
        // Every test must leave the GL context without errors, and this is checked after Destroy.
        EXPECT_EQ(surface_.Errors(), 0u);
    }

    GlSurface surface_;
    core::GlFunctions gl_;
    core::CoreRenderer renderer_;
};

TEST_F(RendererTest, InitializesWithTheShadersOnACoreContext) {
    std::vector<std::string> texts = Frontend().Texts();
    auto at = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) - texts.begin();
    };
    ASSERT_LT(at("Finished initializing rendering"), static_cast<long>(texts.size()));
    EXPECT_EQ(at("Initializing rendering"), 0);
    EXPECT_EQ(at("OpenGL context info:"), 1);
    EXPECT_EQ(texts[2].rfind("Version: ", 0), 0u);
    EXPECT_LT(at("Compiling GLSL shader program"), at("Compiling shader program"));
    EXPECT_LT(at("Creating white texture"), at("Finished creating white texture"));
    EXPECT_LT(at("Initializing vertex info buffer"), at("Initializing vertex index buffer"));
    int compiled = 0;
    for (const auto& text : texts) {
        if (text.rfind("Vertex shader compiled successfully! ID = ", 0) == 0 ||
            text.rfind("Fragment shader compiled successfully! ID = ", 0) == 0 ||
            text.rfind("Shader program linked successfully! ID = ", 0) == 0) {
            ++compiled;
        }
        EXPECT_EQ(text.find("ERROR"), std::string::npos) << text;
    }
    // Two compiled shaders and one linked program make three success lines.
    EXPECT_EQ(compiled, 3);
    EXPECT_EQ(renderer_.CurrentMultiplyColor(), 0xFFFFFFFFu);
    EXPECT_EQ(renderer_.CurrentBlendMode(), 0x20u);
    EXPECT_EQ(renderer_.CurrentTexture(), -1);
}

TEST_F(RendererTest, ClearsWithTheColorAndDrawsTexturesUpright) {
    auto canvas = Canvas();
    SetTexel(canvas, 0, 0, {255, 0, 0, 255});
    SetTexel(canvas, 1, 0, {0, 255, 0, 255});
    SetTexel(canvas, 0, 1, {0, 0, 255, 255});
    SetTexel(canvas, 1, 1, {255, 255, 0, 255});
    renderer_.LoadTexture(0, canvas.data());
    EXPECT_TRUE(Frontend().Logged("Loading texture with ID = 0"));

    renderer_.StartFrame();
    renderer_.ClearScreen(0xFF804020);  // red 0x20, green 0x40, blue 0x80
    renderer_.SelectTexture(0);
    // The 2x2 texel block scaled to 20x20 pixels at (100, 50).
    renderer_.AddQuad(Quad(100, 50, 120, 70, 0, 0, 1, 1).data());
    renderer_.FinishFrame();

    EXPECT_THAT(surface_.Pixel(5, 5), Rgb(0x20, 0x40, 0x80, 1));
    EXPECT_THAT(surface_.Pixel(639, 359), Rgb(0x20, 0x40, 0x80, 1));
    // Points 4 pixels inside each corner of the 20x20 quad show the four texels exactly, with
    // texel row 0 at the top, so the picture is not flipped.
    EXPECT_THAT(surface_.Pixel(104, 54), Rgb(255, 0, 0, 0));    // top left
    EXPECT_THAT(surface_.Pixel(115, 54), Rgb(0, 255, 0, 0));    // top right
    EXPECT_THAT(surface_.Pixel(104, 65), Rgb(0, 0, 255, 0));    // bottom left
    EXPECT_THAT(surface_.Pixel(115, 65), Rgb(255, 255, 0, 0));  // bottom right
    // x = 121 is just past the quad's right edge at 120.
    EXPECT_THAT(surface_.Pixel(121, 54), Rgb(0x20, 0x40, 0x80, 1));
}

TEST_F(RendererTest, MultipliesTexelsByTheColor) {
    auto canvas = Canvas();
    SetTexel(canvas, 0, 0, {200, 100, 50, 255});
    renderer_.LoadTexture(-1, canvas.data());
    renderer_.StartFrame();
    renderer_.SelectTexture(-1);
    // The low byte is red, so 0x80 on 200 gives about 100, while green and blue keep 100 and 50.
    renderer_.SetMultiplyColor(0xFFFFFF80);  // red halved
    renderer_.AddQuad(Quad(0, 0, 10, 10).data());
    renderer_.FinishFrame();
    EXPECT_THAT(surface_.Pixel(5, 5), Rgb(100, 100, 50, 1));
}

TEST_F(RendererTest, BlendsTheClearWithEachMode) {
    struct Case {
        uint32_t mode;
        int expected;  // of each channel, from a grey 100 background and white at alpha 0x80
    };
    // Alpha: 255 * a + 100 * (1 - a); add: 100 + 255 * a; subtract: 100 - 255 * a.
    const double a = 128 / 255.0;
    // With a = 128 / 255, alpha blending gives 128 + 49.8, rounded to 178. Adding gives 100 + 128
    // = 228. Subtracting would be 100 - 128, which clamps at 0.
    const Case cases[] = {{0x20, int(255 * a + 100 * (1 - a) + 0.5)}, {0x21, 228}, {0x22, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        surface_.Fill(100, 100, 100);
        renderer_.StartFrame();
        renderer_.SetBlendMode(c.mode);
        EXPECT_EQ(renderer_.CurrentBlendMode(), c.mode);
        renderer_.ClearScreen(0x80FFFFFF);
        renderer_.FinishFrame();
        EXPECT_THAT(surface_.Pixel(320, 180), Rgb(c.expected, c.expected, c.expected, 2));
    }

    // An unknown mode draws what is pending but keeps the blending as it was.
    surface_.Fill(100, 100, 100);
    renderer_.StartFrame();
    renderer_.SetBlendMode(0x21);
    // 0x23 is not a mode, so the mode stays 0x21 and the clear adds, giving 228.
    renderer_.SetBlendMode(0x23);
    EXPECT_EQ(renderer_.CurrentBlendMode(), 0x21u);
    renderer_.ClearScreen(0x80FFFFFF);
    renderer_.FinishFrame();
    EXPECT_THAT(surface_.Pixel(320, 180), Rgb(228, 228, 228, 2));
}

TEST_F(RendererTest, BatchesTwentyQuadsPerDraw) {
    auto canvas = Canvas();
    SetTexel(canvas, 0, 0, {255, 255, 255, 255});
    renderer_.LoadTexture(3, canvas.data());
    renderer_.StartFrame();
    renderer_.SelectTexture(3);
    drawCalls = 0;
    // The twentieth quad fills the batch and draws at once. The twenty-first waits until
    // FinishFrame, which makes two draws in all.
    for (int q = 0; q < 20; ++q) renderer_.AddQuad(Quad(q * 10.0f, 0, q * 10.0f + 5, 5).data());
    EXPECT_EQ(drawCalls, 1);
    renderer_.AddQuad(Quad(300, 100, 305, 105).data());
    EXPECT_EQ(drawCalls, 1);
    renderer_.FinishFrame();
    EXPECT_EQ(drawCalls, 2);
    for (int q = 0; q < 20; ++q) EXPECT_THAT(surface_.Pixel(q * 10 + 2, 2), Rgb(255, 255, 255, 0)) << q;
    EXPECT_THAT(surface_.Pixel(302, 102), Rgb(255, 255, 255, 0));
    // x = 7 lies between the first quad (0..5) and the second (10..15), so nothing is drawn there.
    EXPECT_THAT(surface_.Pixel(7, 2), Rgb(0, 0, 0, 0));
}

TEST_F(RendererTest, StateChangesDrawWhatIsPendingFirst) {
    auto canvas = Canvas();
    SetTexel(canvas, 0, 0, {255, 255, 255, 255});
    renderer_.LoadTexture(0, canvas.data());
    renderer_.StartFrame();
    renderer_.SelectTexture(0);
    // 0xFF0000FF multiplies white to red and 0xFF00FF00 multiplies it to green. Because each
    // change draws the quads queued before it, each quad keeps its own colour.
    renderer_.SetMultiplyColor(0xFF0000FF);
    renderer_.AddQuad(Quad(0, 0, 10, 10).data());
    renderer_.SetMultiplyColor(0xFF00FF00);
    renderer_.AddQuad(Quad(20, 0, 30, 10).data());
    renderer_.SelectTexture(5);  // never loaded: samples as black
    renderer_.AddQuad(Quad(40, 0, 50, 10).data());
    renderer_.FinishFrame();
    EXPECT_THAT(surface_.Pixel(5, 5), Rgb(255, 0, 0, 0));
    EXPECT_THAT(surface_.Pixel(25, 5), Rgb(0, 255, 0, 0));
    EXPECT_THAT(surface_.Pixel(45, 5), Rgb(0, 0, 0, 0));
}

TEST_F(RendererTest, ReleasesOnlyTexturesThatExist) {
    auto canvas = Canvas();
    renderer_.LoadTexture(7, canvas.data());
    size_t before = Frontend().log.size();
    // Releasing an id that was never loaded logs nothing. A loaded id logs once, and releasing it
    // a second time logs nothing.
    renderer_.ReleaseTexture(8);
    EXPECT_EQ(Frontend().log.size(), before);
    renderer_.ReleaseTexture(7);
    ASSERT_EQ(Frontend().log.size(), before + 1);
    EXPECT_EQ(Frontend().log.back().text.rfind("Releasing OpenGL texture with ID = ", 0), 0u);
    renderer_.ReleaseTexture(7);
    EXPECT_EQ(Frontend().log.size(), before + 1);
}

TEST_F(RendererTest, SurvivesALostContext) {
    auto canvas = Canvas();
    SetTexel(canvas, 0, 0, {0, 255, 0, 255});
    renderer_.LoadTexture(-1, canvas.data());
    size_t before = Frontend().log.size();
    renderer_.Destroy();
    std::vector<std::string> texts = Frontend().Texts(before);
    ASSERT_GE(texts.size(), 7u);
    EXPECT_EQ(texts[0], "Destroying video context");
    EXPECT_EQ(texts[1], "Releasing all textures");
    EXPECT_EQ(texts[texts.size() - 3], "Deleting OpenGL vertex buffers");
    EXPECT_EQ(texts[texts.size() - 2], "Destroying OpenGL vertex arrays");
    EXPECT_EQ(texts[texts.size() - 1], "Deleting shader program");
    // Seven lines: two opening lines, one release line for each of the two textures, and three
    // closing lines.
    EXPECT_EQ(texts.size(), 7u);  // the white and the BIOS texture released
    EXPECT_FALSE(renderer_.IsInitialized());

    // Initialize works again after Destroy. The textures went with the old context, so -1 is
    // loaded again before drawing.
    renderer_.Initialize(gl_, GlSurface::Framebuffer);
    renderer_.LoadTexture(-1, canvas.data());
    renderer_.StartFrame();
    renderer_.SelectTexture(-1);
    renderer_.AddQuad(Quad(0, 0, 4, 4).data());
    renderer_.FinishFrame();
    EXPECT_THAT(surface_.Pixel(1, 1), Rgb(0, 255, 0, 0));
}

}  // namespace
