#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ui/Fonts.h"
#include "ui/Renderer.h"

namespace {

const std::string kInter = "/usr/share/fonts/opentype/inter/";
const std::string kDejaVu = "/usr/share/fonts/truetype/dejavu/";
const std::string kEllipsis = "\xE2\x80\xA6";

// Text checks run at scale 1 with the program's own faces; some cases swap the faces.
class Text : public ::testing::Test {
protected:
    void SetUp() override {
        SetCanvas(1024, 576);
        ASSERT_TRUE(LoadFonts(
            {{kInter + "Inter-Regular.otf"}, {kInter + "Inter-SemiBold.otf"}, {kDejaVu + "DejaVuSans.ttf"}}));
    }
};

TEST_F(Text, PixelSizeFollowsTheScaleWithAFloorOfSix) {
    struct Case {
        int drawableW, drawableH;
        float size;
        int pixels;
    };
    const Case cases[] = {
        {1024, 576, 14, 14},  {512, 288, 10, 6},  // 5 would be too small
        {1920, 1080, 13, 24},                     // 24.375
        {1920, 1080, 12, 23},                     // 22.5 rounds away from zero
        {512, 288, 4, 6},
    };
    for (const Case& c : cases) {
        SetCanvas(c.drawableW, c.drawableH);
        EXPECT_EQ(PixelSizeFor(c.size), c.pixels) << c.size << " at " << c.drawableW;
    }
}

TEST_F(Text, MeasuringAddsAdvancesInDesignUnits) {
    const float a = MeasureText("Tess", 16, false), b = MeasureText("aron", 16, false);
    EXPECT_GT(a, 10);
    EXPECT_FLOAT_EQ(MeasureText("Tessaron", 16, false), a + b);
    EXPECT_GT(MeasureText("Tessaron", 16, true), MeasureText("Tessaron", 16, false));
    EXPECT_EQ(MeasureText("", 16, false), 0);
    // At twice the scale the pixel width doubles, so the design width stays about the same.
    SetCanvas(2048, 1152);
    EXPECT_NEAR(MeasureText("Tessaron", 16, false), a + b, (a + b) * 0.05f);
}

TEST_F(Text, AGlyphMissingEverywhereShowsAsQuestionMark) {
    // Neither Inter nor the DejaVu symbols face has kana or plane-16 characters.
    const Glyph* question = LookupGlyph(false, 16, '?');
    ASSERT_NE(question, nullptr);
    const float questionAdvance = question->xadvance;
    for (uint32_t missing : {0x3042u, 0x10FFFDu}) {
        const Glyph* glyph = LookupGlyph(false, 16, missing);
        ASSERT_NE(glyph, nullptr);
        EXPECT_FLOAT_EQ(glyph->xadvance, questionAdvance);
        EXPECT_FALSE(GlyphCached(GlyphKey(false, 16, missing)));  // kept under "?" only
    }
    EXPECT_TRUE(GlyphCached(GlyphKey(false, 16, '?')));
    EXPECT_FLOAT_EQ(MeasureText("\xE3\x81\x82", 16, false), MeasureText("?", 16, false));
}

TEST_F(Text, TheSymbolsFaceFillsGapsOfTheMainFace) {
    // Inter has no chess pieces; DejaVu does, and its king is wider than a question mark.
    const Glyph* king = LookupGlyph(false, 20, 0x2654);
    ASSERT_NE(king, nullptr);
    const float kingAdvance = king->xadvance;
    EXPECT_GT(kingAdvance, LookupGlyph(false, 20, '?')->xadvance);
    EXPECT_TRUE(GlyphCached(GlyphKey(false, 20, 0x2654)));
}

TEST_F(Text, BoldFallsBackToRegularButKeepsItsOwnKey) {
    ASSERT_TRUE(LoadFonts({{kInter + "Inter-Regular.otf"}, {"/nonexistent/bold.ttf"}, {}}));
    EXPECT_FLOAT_EQ(MeasureText("Bold", 14, true), MeasureText("Bold", 14, false));
    EXPECT_TRUE(GlyphCached(GlyphKey(true, 14, 'B')));
    EXPECT_TRUE(GlyphCached(GlyphKey(false, 14, 'B')));
}

TEST_F(Text, WithoutARegularFaceTextIsEmpty) {
    const std::string notAFont = ::testing::TempDir() + "not-a-font.ttf";
    FILE* file = fopen(notAFont.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("this is not a font file", file);
    fclose(file);
    EXPECT_FALSE(LoadFonts({{"/nonexistent/a.ttf", notAFont}, {}, {}}));
    EXPECT_FALSE(RegularFontLoaded());
    EXPECT_EQ(MeasureText("nothing", 14, false), 0);
    EXPECT_EQ(LookupGlyph(false, 14, 'n'), nullptr);
    EXPECT_EQ(EllipsizeText("nothing", 14, false, 5), "nothing");  // it measures 0, so it fits
    remove(notAFont.c_str());
}

TEST_F(Text, ScaleChangesAboveAThousandthFlushTheCache) {
    SetCanvas(2048, 1152);  // scale 2
    MeasureText("abc", 14, false);
    ASSERT_GT(GlyphCount(), 0u);
    SetCanvas(2047, 1152);  // the scale moves by 0.00098: glyphs stay
    EXPECT_GT(GlyphCount(), 0u);
    SetCanvas(2045, 1152);  // by 0.00195: flushed
    EXPECT_EQ(GlyphCount(), 0u);
}

TEST_F(Text, GlyphsFillTheAtlasInRows) {
    // Tall and short letters at 200 pixels: the first row fills after a dozen or so. A glyph
    // either continues the row of the one before or starts a row below every earlier glyph,
    // never in a gap under a short glyph of an earlier row.
    FlushGlyphs();
    float previousV0 = -1, previousU1 = 0, lowest = 0;
    int rows = 0;
    for (const char* c = "AaBbCcDdEeFfGgHhIiJjKkLlMmNnOoPp"; *c; ++c) {
        const Glyph* glyph = LookupGlyph(false, 200, static_cast<uint8_t>(*c));
        ASSERT_NE(glyph, nullptr);
        if (glyph->v0 == previousV0) {
            EXPECT_GT(glyph->u0, previousU1) << *c;
        } else {
            EXPECT_GT(glyph->v0, lowest) << *c << " starts a row inside an earlier one";
            ++rows;
        }
        previousV0 = glyph->v0;
        previousU1 = glyph->u1;
        lowest = std::max(lowest, glyph->v1);
    }
    EXPECT_GE(rows, 2);
}

TEST_F(Text, EllipsizeCutsWholeCharactersAndTrailingSpaces) {
    const std::string title = "Hello wonderful world";
    const float full = MeasureText(title, 14, false);
    EXPECT_EQ(EllipsizeText(title, 14, false, 0), title);
    EXPECT_EQ(EllipsizeText(title, 14, false, -5), title);
    EXPECT_EQ(EllipsizeText(title, 14, false, full), title);

    // A width that "Hello" + "…" fits but "Hello w…" does not: the space before the cut goes.
    const float width = MeasureText("Hello" + kEllipsis, 14, false) + 0.5f;
    ASSERT_LT(width, MeasureText("Hello w" + kEllipsis, 14, false));
    EXPECT_EQ(EllipsizeText(title, 14, false, width), "Hello" + kEllipsis);

    // Too narrow for anything: the ellipsis alone, even though it does not fit.
    EXPECT_EQ(EllipsizeText(title, 14, false, 1), kEllipsis);

    // Two-byte characters are removed whole, so the result stays valid UTF-8.
    const std::string accents = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";  // "éééééé"
    const std::string cut = EllipsizeText(accents, 14, false, MeasureText(accents, 14, false) - 1);
    ASSERT_GE(cut.size(), kEllipsis.size());
    const std::string kept = cut.substr(0, cut.size() - kEllipsis.size());
    EXPECT_EQ(kept.size() % 2, 0u);
    EXPECT_EQ(accents.compare(0, kept.size(), kept), 0);
    EXPECT_LE(MeasureText(cut, 14, false), MeasureText(accents, 14, false) - 1);
}

TEST_F(Text, WrapKeepsBlankLinesAndLongWords) {
    struct Case {
        std::string text;
        float width;
        std::vector<std::string> lines;
    };
    const float word = MeasureText("word", 14, false);
    const float twoWords = MeasureText("word word", 14, false);
    const Case cases[] = {
        {"a\n\nb", 1000, {"a", "", "b"}},
        {"word word word", twoWords, {"word word", "word"}},
        {"word  word", twoWords, {"word word"}},  // repeated spaces collapse
        {"incomprehensibilities word", word, {"incomprehensibilities", "word"}},
        {"word\n", 1000, {"word"}},
        {"\n", 1000, {""}},
        {"", 1000, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(WrapText(c.text, 14, false, c.width, 0), c.lines) << c.text;
}

TEST_F(Text, WrapToAFewLinesEndsTheLastInAnEllipsis) {
    const float width = MeasureText("one two", 14, false);
    const std::string five = "one two one two one two one two one two";
    ASSERT_EQ(WrapText(five, 14, false, width, 0).size(), 5u);
    const std::vector<std::string> two = WrapText(five, 14, false, width, 2);
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[0], "one two");
    // "one two…" is too wide, so at least one character is cut before the ellipsis.
    EXPECT_EQ(two[1].substr(two[1].size() - kEllipsis.size()), kEllipsis);
    EXPECT_LE(MeasureText(two[1], 14, false), width);
    EXPECT_LT(two[1].size(), std::string("one two" + kEllipsis).size());

    // A last line with room keeps its words and gains the ellipsis.
    const float wide = MeasureText("one two" + kEllipsis, 14, false) + 1;
    EXPECT_EQ(WrapText("one two\nthree", 14, false, wide, 1),
              std::vector<std::string>{"one two" + kEllipsis});
}

TEST(Utf8, PopRemovesOneWholeCharacter) {
    struct Case {
        std::string before, after;
    };
    const Case cases[] = {
        {"ab", "a"},
        {"a\xC3\xA9", "a"},          // é
        {"a\xE2\x80\xA6", "a"},      // …
        {"a\xF0\x9F\x98\x80", "a"},  // an emoji
        {"", ""},
        {"\x80\x80", ""},  // only continuation bytes
    };
    for (const Case& c : cases) {
        std::string text = c.before;
        PopUtf8Char(text);
        EXPECT_EQ(text, c.after);
    }
}

}  // namespace
