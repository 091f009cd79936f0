#include <gtest/gtest.h>

#include <vector>

#include "screens/CatalogView.h"
#include "screens/ControlsHint.h"
#include "screens/Credits.h"
#include "screens/Modes.h"
#include "screens/ScreenTable.h"
#include "tests/ui/GlWindow.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"
#include "util/Files.h"

namespace {

// The hint and the credits drawn for real at scale 1 and compared with references that were
// made once from this renderer and checked by eye.
class ScreensPicture : public ::testing::Test {
protected:
    void SetUp() override {
        OPEN_GL_WINDOW_OR_SKIP(window, 1024, 576);
        ASSERT_NO_FATAL_FAILURE(LoadFontsAndLogo(TESSARON_ASSETS "/logo.png"));
        Ui() = UiState();
        CurrentScreens() = ScreensContext();
        InstallScreens();
    }
    Picture Draw() {
        BeginFrame(1024, 576);
        DrawScreen();
        return window.Read();
    }
    GlWindow window;
};

TEST_F(ScreensPicture, ControlsHint) {
    SetMode(UiMode::ControlsHint, 0);
    ExpectMatchesFixture(Draw(), "ui/controls_hint.png", 8);
    // The two buttons were registered, and only they take clicks over the catalog.
    ASSERT_EQ(Ui().controls.size(), 2u);
    EXPECT_EQ(Ui().controls[0].id, 0);
    EXPECT_EQ(Ui().controls[1].id, 1);
    EXPECT_FLOAT_EQ(Ui().controls[1].x, 424 + Ui().controls[0].w + 14);
    EXPECT_EQ(Ui().clicks.size(), 2u);
}

TEST_F(ScreensPicture, CreditsTopAndEnd) {
    SetMode(UiMode::Credits, 0);
    ExpectMatchesFixture(Draw(), "ui/credits_top.png", 8);
    ASSERT_GT(Ui().contentHeight, 576);
    ScrollBy(100000);
    EXPECT_FLOAT_EQ(Ui().scrollOffset, Ui().contentHeight - 576);
    const Picture end = Draw();
    EXPECT_FLOAT_EQ(Ui().scrollOffset, Ui().contentHeight - 576);  // the height does not move with scrolling
    ExpectMatchesFixture(end, "ui/credits_end.png", 8);
}

}  // namespace
