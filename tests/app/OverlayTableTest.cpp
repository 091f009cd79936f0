// Every way the program offers to open an overlay, each followed by every way to close one:
// what opens must draw over the catalog and give the input back to the mouse, the keyboard
// and a gamepad alike; what has no screen yet must open nothing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/Events.h"
#include "app/LoopState.h"
#include "app/MainLoop.h"
#include "tests/app/SdlEvents.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/ui/GlWindow.h"
#include "ui/Renderer.h"

namespace {

using sdlevents::Key;
using sdlevents::LeftClick;
using sdlevents::PadButton;

class OverlayTable : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        // Opening the phone screen starts the pad server: on loopback only in tests.
        setenv("TESSARON_PAD_LISTEN", "127.0.0.1", 1);
        setenv("TESSARON_NO_RELAY", "1", 1);  // no relay on the internet from tests
        OPEN_GL_WINDOW_OR_SKIP(window, 1024, 576);
        ASSERT_NO_FATAL_FAILURE(LoadFontsAndLogo(TESSARON_ASSETS "/logo.png"));
        SetCatalog({MakeGame("bloom", "Brick Bloom"), MakeGame("drift", "Rock Drift", "Puzzle")},
                   catalog::Status::Online);
    }
    void Send(const SDL_Event& e) { HandleEvent(e, loop); }
    Picture Draw() {
        BeginFrame(1024, 576);
        DrawScreen();
        return window.Read();
    }
    // Clicks where the top bar drew the item, as a user would.
    void ClickTopBarItem(int32_t item) {
        Draw();
        for (const ClickRegion& region : Ui().clicks) {
            if (region.kind != kClickTopBar || region.value != item) continue;
            Ui().pointerX = region.x + region.w / 2;
            Ui().pointerY = region.y + region.h / 2;
            Send(LeftClick());
            return;
        }
        ADD_FAILURE() << "no top-bar item " << item;
    }
    // The details button with this label, pressed with the keyboard from the strip.
    void PressDetailsButton(const std::string& label) {
        const std::vector<DetailButton> buttons = DetailButtons(*SelectedGame());
        for (size_t j = 0; j < buttons.size(); ++j) {
            if (buttons[j].label != label) continue;
            CatalogView().panel = 1;
            CatalogView().panelIndex = static_cast<int32_t>(j);
            Send(Key(SDLK_RETURN));
            return;
        }
        ADD_FAILURE() << "no details button " << label;
    }

    GlWindow window;
    LoopState loop;
};

// Pixels that differ between two pictures of the same size.
int DifferentPixels(const Picture& a, const Picture& b) {
    int count = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) count += a.At(x, y) != b.At(x, y);
    }
    return count;
}

TEST_F(OverlayTable, EveryWayInDrawsAndEveryWayOutCloses) {
    struct Way {
        const char* name;
        std::function<void()> open;
        UiMode opens;  // Catalog: nothing may open
    };
    const std::vector<Way> ways = {
        {"start-up hint", [] { OpenControlsHintUnlessHidden(); }, UiMode::ControlsHint},
        {"Ctrl+F", [this] { Send(Key(SDLK_f, KMOD_LCTRL)); }, UiMode::Search},
        {"slash", [this] { Send(Key(SDLK_SLASH)); }, UiMode::Search},
        {"Ctrl+J", [this] { Send(Key(SDLK_j, KMOD_LCTRL)); }, UiMode::PhonePad},
        {"top bar by gamepad",
         [this] {
             CatalogView().panel = 2;
             CatalogView().panelIndex = 1;
             Send(PadButton(SDL_CONTROLLER_BUTTON_A));
         },
         UiMode::GenrePicker},
        {"top bar: search", [this] { ClickTopBarItem(0); }, UiMode::Search},
        {"top bar: genres", [this] { ClickTopBarItem(1); }, UiMode::GenrePicker},
        {"top bar: phone joystick", [this] { ClickTopBarItem(2); }, UiMode::PhonePad},
        {"top bar: sign in", [this] { ClickTopBarItem(3); }, UiMode::Account},
        {"top bar: credits", [this] { ClickTopBarItem(4); }, UiMode::Credits},
        {"top bar: controls", [this] { ClickTopBarItem(5); }, UiMode::ControlsHint},
        {"details: rate", [this] { PressDetailsButton("\xE2\x98\x85 Rate"); }, UiMode::SignInPrompt},
        {"details: report", [this] { PressDetailsButton("Report"); }, UiMode::SignInPrompt},
    };
    struct WayOut {
        const char* name;
        std::function<void()> close;
    };
    const std::vector<WayOut> waysOut = {
        {"Esc", [this] { Send(Key(SDLK_ESCAPE)); }},
        {"gamepad B", [this] { Send(PadButton(SDL_CONTROLLER_BUTTON_B)); }},
        {"a click away from its controls",
         [this] {
             Ui().pointerX = 4;
             Ui().pointerY = 4;
             Send(LeftClick());
         }},
    };

    for (const Way& way : ways) {
        for (const WayOut& out : waysOut) {
            SCOPED_TRACE(std::string(way.name) + ", closed by " + out.name);
            SetMode(UiMode::Catalog, 0);
            CatalogView().panel = 0;
            const Picture catalog = Draw();
            way.open();
            ASSERT_EQ(Ui().mode, way.opens);
            if (way.opens == UiMode::Catalog) continue;
            // Every overlay covers a good part of the canvas (a dim layer at least).
            EXPECT_GT(DifferentPixels(Draw(), catalog), 1024 * 576 / 4);
            out.close();
            // The phone screen waits for phones, and the account dialog and the sign-in prompt
            // keep what was typed or chosen: a click away leaves them open.
            const bool stays = std::string(out.name).starts_with("a click") &&
                               (way.opens == UiMode::PhonePad || way.opens == UiMode::Account ||
                                way.opens == UiMode::SignInPrompt);
            EXPECT_EQ(Ui().mode, stays ? way.opens : UiMode::Catalog);
        }
    }
}

// Overlays stack: the controls hint over the genre picker draws both, takes the input alone,
// and closing it gives the picker back as it was.
TEST_F(OverlayTable, AnOverlayOverAnotherDrawsBothAndClosesBackToIt) {
    SetMode(UiMode::GenrePicker, 1);
    const Picture picker = Draw();
    ASSERT_GE(Ui().controls.size(), 3u);
    const FocusEntry genreRow = Ui().controls[2];
    SetMode(UiMode::ControlsHint, 0);
    const Picture hintAlone = Draw();

    for (const char* way : {"Esc", "a click on a covered genre"}) {
        SCOPED_TRACE(way);
        SetMode(UiMode::GenrePicker, 1);
        PushOverlay(UiMode::ControlsHint, 0);
        EXPECT_GT(DifferentPixels(Draw(), hintAlone), 1000);
        // The hint's two buttons are all that takes focus and clicks.
        EXPECT_EQ(Ui().controls.size(), 2u);
        EXPECT_EQ(Ui().clicks.size(), 2u);
        if (std::string(way) == "Esc") {
            Send(Key(SDLK_ESCAPE));
        } else {
            Ui().pointerX = genreRow.x + genreRow.w / 2;
            Ui().pointerY = genreRow.y + genreRow.h / 2;
            Send(LeftClick());
            Ui().pointerX = Ui().pointerY = -1;
        }
        EXPECT_EQ(CatalogView().genre, "");  // the covered picker chose nothing
        ASSERT_EQ(Ui().mode, UiMode::GenrePicker);
        EXPECT_EQ(Ui().focus, 1);
        EXPECT_EQ(DifferentPixels(Draw(), picker), 0);
        Send(PadButton(SDL_CONTROLLER_BUTTON_B));
        EXPECT_EQ(Ui().mode, UiMode::Catalog);
    }
}

}  // namespace
