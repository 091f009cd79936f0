#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "tests/ui/GlWindow.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"

namespace {

TEST(Canvas, ScaleAndOffsetsFollowTheDrawable) {
    struct Case {
        int w, h;
        float scale, offsetX, offsetY;
    };
    const Case cases[] = {
        {1920, 1080, 1.875f, 0, 0}, {1920, 1200, 1.875f, 0, 60},      {2560, 1080, 1.875f, 320, 0},
        {1024, 576, 1, 0, 0},       {0, 0, 1 / 1024.0f, 0, 0.21875f},  // minimised: taken as 1 x 1
        {512, 576, 0.5f, 0, 144},
    };
    for (const Case& c : cases) {
        const Canvas canvas = CanvasFor(c.w, c.h);
        EXPECT_FLOAT_EQ(canvas.scale, c.scale) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(canvas.offsetX, c.offsetX) << c.w << "x" << c.h;
        EXPECT_FLOAT_EQ(canvas.offsetY, c.offsetY) << c.w << "x" << c.h;
    }
    EXPECT_EQ(CanvasFor(0, 0).width, 1);
    EXPECT_EQ(CanvasFor(0, 0).height, 1);
}

TEST(Canvas, WindowToDesignUndoesTheMapping) {
    struct Case {
        int w, h;
        float px, py, x, y;
    };
    const Case cases[] = {
        {1920, 1080, 0, 0, 0, 0},
        {1920, 1080, 1920, 1080, 1024, 576},
        {1920, 1200, 960, 60, 512, 0},   // letterbox above
        {2560, 1080, 320, 540, 0, 288},  // pillarbox left
        {2560, 1080, 100, 540, -117.33333f, 288},
    };
    for (const Case& c : cases) {
        SetCanvas(c.w, c.h);
        const DesignPoint p = WindowToDesign(c.px, c.py);
        EXPECT_NEAR(p.x, c.x, 1e-3) << c.w << "x" << c.h << " at " << c.px << "," << c.py;
        EXPECT_NEAR(p.y, c.y, 1e-3) << c.w << "x" << c.h << " at " << c.px << "," << c.py;
    }
    SetCanvas(1024, 576);
}

TEST(ImageUv, CoverCutsTheLongerSideAroundTheMiddle) {
    struct Case {
        int texW, texH;
        float w, h;
        bool cover;
        UvRect uv;
    };
    const Case cases[] = {
        {100, 50, 50, 50, true, {0.25f, 0, 0.75f, 1}},  // wide image, square box: sides cut
        {50, 100, 50, 50, true, {0, 0.25f, 1, 0.75f}},  // tall image: top and bottom cut
        {100, 50, 100, 50, true, {0, 0, 1, 1}},         // same aspect
        {100, 50, 50, 50, false, {0, 0, 1, 1}},         // no cover: stretched
        {0, 50, 50, 50, true, {0, 0, 1, 1}},            // no size known
        {320, 180, 177, 100, true, {0.0021875f, 0, 0.9978125f, 1}},
    };
    for (const Case& c : cases) {
        const UvRect uv = ImageUv(c.texW, c.texH, c.w, c.h, c.cover);
        EXPECT_NEAR(uv.u0, c.uv.u0, 1e-4);
        EXPECT_NEAR(uv.v0, c.uv.v0, 1e-4);
        EXPECT_NEAR(uv.u1, c.uv.u1, 1e-4);
        EXPECT_NEAR(uv.v1, c.uv.v1, 1e-4);
    }
}

class RendererDrawing : public ::testing::Test {
protected:
    void SetUp() override {
        OPEN_GL_WINDOW_OR_SKIP(window, 1024, 576);
        BeginFrame(1024, 576);
    }
    GlWindow window;
    static constexpr uint32_t kBackground = 0xFF0C0B16;
};

TEST_F(RendererDrawing, BoxesFillRoundAndBorderAsAsked) {
    DrawBox(10, 10, 100, 38, 19, 0xFFFF0000, 0xFFFFFFFF, 0);   // a pill, border width 0
    DrawBox(200, 10, 40, 40, 500, 0xFF00FF00, 0xFF000000, 0);  // radius cut to a circle
    DrawBox(300, 10, 100, 100, 0, 0xFF0000FF, 0xFFFFFFFF, 4);  // square with a 4-unit border
    const Picture p = window.Read();
    EXPECT_EQ(p.At(60, 29), 0xFFFF0000u);  // middle of the pill
    EXPECT_EQ(p.At(11, 11), kBackground);  // its corner is round
    EXPECT_EQ(p.At(60, 10), 0xFFFF0000u);  // no white border along the top
    EXPECT_EQ(p.At(220, 30), 0xFF00FF00u);
    EXPECT_EQ(p.At(203, 13), kBackground);  // the circle's corner stays empty
    EXPECT_EQ(p.At(301, 50), 0xFFFFFFFFu);  // inside the border band
    EXPECT_EQ(p.At(306, 50), 0xFF0000FFu);  // past it
    EXPECT_EQ(p.At(405, 50), kBackground);
}

TEST_F(RendererDrawing, CoverImageShowsTheMiddleHalf) {
    // 100 x 50: the outer quarters red, the middle half green.
    std::vector<uint8_t> pixels(100 * 50 * 4);
    for (int y = 0; y < 50; ++y) {
        for (int x = 0; x < 100; ++x) {
            uint8_t* px = &pixels[(y * 100 + x) * 4];
            const bool middle = x >= 25 && x < 75;
            px[0] = middle ? 0 : 255;
            px[1] = middle ? 255 : 0;
            px[2] = 0;
            px[3] = 255;
        }
    }
    Texture texture = TextureFromPixels(pixels.data(), 100, 50, false);
    ASSERT_NE(texture.name, 0u);
    ApplyUiState();
    DrawImage(texture, 100, 100, 50, 50, 0, true, 1);
    DrawImage(texture, 300, 100, 100, 100, 0, false, 1);
    const Picture p = window.Read();
    for (int x = 100; x < 150; ++x) EXPECT_EQ(p.At(x, 125), 0xFF00FF00u) << x;
    EXPECT_EQ(p.At(305, 150), 0xFFFF0000u);  // stretched: the red edge shows
    DeleteTexture(texture);
    EXPECT_EQ(texture.name, 0u);
    EXPECT_EQ(texture.width, 0);
}

TEST_F(RendererDrawing, ImageBytesThatDoNotDecodeGiveNoTexture) {
    const Texture bad = TextureFromImageBytes({0x89, 'P', 'N', 'G', 1, 2, 3});
    EXPECT_EQ(bad.name, 0u);
    EXPECT_EQ(bad.width, 0);
    DrawImage(bad, 0, 0, 100, 100, 0, false, 1);  // skipped
    EXPECT_EQ(window.Read().At(50, 50), kBackground);

    // A 2 x 1 PNG made by the encoder decodes into a texture of that size.
    const uint8_t pixels[8] = {255, 0, 0, 255, 0, 0, 255, 255};
    std::vector<uint8_t> png;
    auto collect = [](void* out, void* data, int size) {
        auto* bytes = static_cast<uint8_t*>(data);
        static_cast<std::vector<uint8_t>*>(out)->insert(static_cast<std::vector<uint8_t>*>(out)->end(), bytes,
                                                        bytes + size);
    };
    ASSERT_TRUE(stbi_write_png_to_func(collect, &png, 2, 1, 4, pixels, 8));
    Texture good = TextureFromImageBytes(png);
    EXPECT_NE(good.name, 0u);
    EXPECT_EQ(good.width, 2);
    EXPECT_EQ(good.height, 1);
    DeleteTexture(good);
}

}  // namespace

namespace {

TEST_F(RendererDrawing, TextLandsOnTheScaledCanvas) {
    // A 512 x 400 drawable: scale 0.5, canvas 56 pixels below the drawable's top, which
    // itself sits 176 rows below the window's top (OpenGL counts from the bottom).
    ASSERT_TRUE(LoadFonts(DefaultFontFiles()));
    BeginFrame(512, 400);
    const float measured = MeasureText("Tessaron", 40, false);
    const float drawn = DrawText("Tessaron", 100, 100, 40, 0xFFFFFFFF, false);
    EXPECT_NEAR(drawn, measured, 2);  // the pen is rounded to whole pixels
    const Picture p = window.Read();
    int left = p.width, right = -1, top = p.height, bottom = -1;
    for (int y = 0; y < p.height; ++y) {
        for (int x = 0; x < p.width; ++x) {
            if ((p.At(x, y) & 0xFF) < 0x80) continue;  // bright pixels are text
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    ASSERT_GE(right, 0) << "no text drawn";
    EXPECT_NEAR(left, 50, 3);  // 100 * 0.5
    EXPECT_NEAR(right, 50 + measured * 0.5f, 4);
    EXPECT_GE(top, 176 + 56 + 50);          // the line box starts at 100 * 0.5
    EXPECT_LE(bottom, 176 + 56 + 50 + 20);  // 20 pixels high
    EXPECT_GT(bottom - top, 10);
    BeginFrame(1024, 576);
}

}  // namespace

namespace {

// Menu frames are recorded, compared with the last one shown, and only then drawn: the picture
// must be exactly what drawing at once gives.
class RecordedFrames : public ::testing::Test {
protected:
    void SetUp() override {
        OPEN_GL_WINDOW_OR_SKIP(window, 1024, 576);
        ASSERT_TRUE(LoadFonts(DefaultFontFiles()));
    }
    // Text, boxes with and without borders and an image, as a screen draws them.
    void DrawSample(uint32_t boxColour) {
        DrawBox(20, 20, 300, 38, 19, boxColour, 0xFFFFFFFF, 2);
        DrawText("Download  ·  2.5 MB", 40, 31, 14, 0xFFECEAFF, true);
        DrawBox(400, 100, 200, 120, 8, 0xFF000000, 0, 0);
        DrawImage(image, 400, 100, 200, 120, 8, true, 1);
        DrawText("Rock Drift", 40, 120, 22, 0xFF8F8CB3, false);
    }
    RecordedFrame& Record(uint32_t boxColour) {
        BeginRecordedFrame(1024, 576);
        DrawSample(boxColour);
        return EndRecordedFrame();
    }
    void TearDown() override { DeleteTexture(image); }

    GlWindow window;
    Texture image;
};

TEST_F(RecordedFrames, SubmittedLaterTheyDrawWhatDrawingAtOnceDraws) {
    std::vector<uint8_t> pixels(64 * 32 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 7);
    image = TextureFromPixels(pixels.data(), 64, 32, false);
    BeginFrame(1024, 576);
    DrawSample(0xFF4A42B8);
    const Picture atOnce = window.Read();

    BeginFrame(1024, 576);  // clears the window, so the submission has to draw everything
    const uint32_t clearedPixel = window.Read().At(100, 39);
    Record(0xFF4A42B8);
    EXPECT_EQ(window.Read().At(100, 39), clearedPixel) << "recording drew";
    SubmitRecordedFrame();
    const Picture recorded = window.Read();
    ASSERT_EQ(recorded.rgba.size(), atOnce.rgba.size());
    EXPECT_TRUE(recorded.rgba == atOnce.rgba);
}

// The largest difference of one colour channel between two pictures of one size.
int WorstChannel(const Picture& a, const Picture& b) {
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); ++i) worst = std::max(worst, std::abs(a.rgba[i] - b.rgba[i]));
    return worst;
}

// A dialog, over a screen dim or not: what its opaque fills cover is left out or cut around
// when a recorded frame is drawn, and a dim whose edges fall on pixel edges is folded into the
// colours under it. Drawing at once does neither, so the pictures must be equal to the last bit
// without a folded dim, also where the boxes' edges fall between pixels, and within the
// rounding of one blend with it, the letterbox outside the canvas left undimmed.
TEST_F(RecordedFrames, LeavingOutCoveredPartsAndFoldingTheDimKeepThePicture) {
    std::vector<uint8_t> pixels(64 * 32 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 13);
    image = TextureFromPixels(pixels.data(), 64, 32, false);
    auto dialog = [this](bool dim) {
        DrawSample(0xFF4A42B8);
        DrawBox(0, 300, 1024, 120, 0, 0xFF202040, 0, 0);  // a plain band through the dialog
        DrawBox(30, 330, 100, 60, 0, 0x6040FF40, 0, 0);   // translucent, the band under it
        DrawText("Under the dialog", 300, 320, 20, 0xFFFFFFFF, false);
        if (dim) DrawBox(0, 0, 1024, 576, 0, 0xD0050410, 0, 0);
        DrawBox(150.3f, 70.6f, 724, 436, 18, 0xFF17152B, 0xFF2D2A52, 1);
        DrawBox(170, 90, 230, 396, 14, 0xFF1E1C3A, 0, 0);
        DrawBox(424.5f, 186.25f, 424, 222, 12, 0xFF1E1C3A, 0, 0);
        DrawBox(440, 200, 300, 40, 6, 0x80FFFFFF, 0, 0);  // translucent over opaque
        DrawBox(500, 210, 100, 20, 0, 0xFF59D3A8, 0, 0);
        DrawText("Play with a gamepad", 424, 96, 24, 0xFFECEAFF, true);
    };
    struct Case {
        int width, height;
        bool dim;
        int worst;  // the largest difference of a channel allowed
    };
    const Case cases[] = {
        {1024, 576, false, 0}, {997, 576, false, 0},
        {1000, 576, true, 0},                         // the canvas starts 6.75 pixels down: the dim is drawn
        {1024, 576, true, 1},  {1024, 600, true, 1},  // a letterbox of 12 pixels above and below
    };
    for (const Case& c : cases) {
        BeginFrame(c.width, c.height);
        dialog(c.dim);
        const Picture atOnce = window.Read();
        BeginFrame(c.width, c.height);
        BeginRecordedFrame(c.width, c.height);
        dialog(c.dim);
        EndRecordedFrame();
        SubmitRecordedFrame();
        const Picture recorded = window.Read();
        ASSERT_EQ(recorded.rgba.size(), atOnce.rgba.size());
        EXPECT_LE(WorstChannel(recorded, atOnce), c.worst)
            << "drawable " << c.width << " x " << c.height << (c.dim ? ", dimmed" : "");
    }
}

TEST_F(RecordedFrames, EqualOnlyWhenThePictureCannotDiffer) {
    std::vector<uint8_t> pixels(4 * 4 * 4, 200);
    image = TextureFromPixels(pixels.data(), 4, 4, false);
    Record(0xFF4A42B8);  // glyphs rasterised here change the atlas once
    const RecordedFrame first = Record(0xFF4A42B8);
    ASSERT_FALSE(first.commands.empty());
    EXPECT_TRUE(Record(0xFF4A42B8).SamePicture(first));
    EXPECT_FALSE(Record(0xFF8F86FF).SamePicture(first)) << "a hovered face";

    BeginRecordedFrame(1280, 720);  // the same drawing in a bigger window
    DrawSample(0xFF4A42B8);
    EXPECT_FALSE(EndRecordedFrame().SamePicture(first));
    Record(0xFF4A42B8);  // glyphs for the scale of 1 again

    // The same texture name with new contents is a new picture too.
    const RecordedFrame before = Record(0xFF4A42B8);
    DeleteTexture(image);
    image = TextureFromPixels(pixels.data(), 4, 4, false);
    EXPECT_FALSE(Record(0xFF4A42B8).SamePicture(before));
}

TEST_F(RecordedFrames, AGlyphAtlasFlushedMidFrameKeepsTheEarlierText) {
    // Big glyphs of both weights overflow the atlas, which is flushed and refilled from its
    // top-left corner, where the small text drawn first had its glyphs.
    auto crowded = [] {
        DrawText("Tessaron 1.4.5", 20, 20, 40, 0xFFFFFFFF, false);
        for (char c = 33; c < 127; ++c) {
            DrawText(std::string(1, c), 2000, 0, 200, 0xFFFFFFFF, false);
            DrawText(std::string(1, c), 2000, 0, 200, 0xFFFFFFFF, true);
        }
    };
    FlushGlyphs();
    BeginFrame(1024, 576);
    crowded();
    const Picture atOnce = window.Read();

    FlushGlyphs();
    BeginRecordedFrame(1024, 576);
    crowded();
    RecordedFrame& frame = EndRecordedFrame();
    EXPECT_TRUE(frame.partlySubmitted);
    SubmitRecordedFrame();
    const Picture recorded = window.Read();
    int differing = 0;
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 400; ++x) differing += recorded.At(x, y) != atOnce.At(x, y);
    EXPECT_EQ(differing, 0);
}

}  // namespace
