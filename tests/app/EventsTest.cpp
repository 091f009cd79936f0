#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/Events.h"
#include "app/LoopState.h"
#include "phonepad/Server.h"
#include "screens/CatalogView.h"
#include "screens/Modes.h"
#include "screens/ScreenTable.h"
#include "tests/app/SdlEvents.h"
#include "tests/support/TestEnv.h"
#include "ui/Widgets.h"

namespace {

using sdlevents::Key;
using sdlevents::PadButton;
using sdlevents::Text;
using sdlevents::Wheel;

// What reaches the catalog and the stand-in overlays.
std::vector<NavAction> catalogActions;
std::vector<int32_t> activated;
std::string email, password;

// The program's screen table with the catalog's navigation recorded, plus two stand-ins:
// a dialog whose activations are recorded, and a form with two text fields.
std::vector<Screen> RecordingTable() {
    std::vector<Screen> table = ScreenTable();
    // The stand-ins below take the place of the real dialogs.
    std::erase_if(table, [](const Screen& screen) {
        return screen.mode == UiMode::Rate || screen.mode == UiMode::Account;
    });
    for (Screen& screen : table) {
        if (screen.mode == UiMode::Catalog)
            screen.navigate = [](NavAction a) { catalogActions.push_back(a); };
    }
    Screen dialog{UiMode::Rate};
    dialog.draw = [] {};
    dialog.activate = [](int32_t id) { activated.push_back(id); };
    Screen form{UiMode::Account};
    form.draw = [] {};
    form.takesText = true;
    form.fieldText = [](int32_t id) -> std::string* {
        return id == 201 ? &email : id == 202 ? &password : nullptr;
    };
    table.push_back(dialog);
    table.push_back(form);
    return table;
}

// Events go through the real dispatch.
class Events : public ::testing::Test {
protected:
    void SetUp() override {
        Ui() = UiState();
        CurrentScreens() = ScreensContext();
        SetScreenTable(RecordingTable());
        catalogActions.clear();
        activated.clear();
        email.clear();
        password.clear();
    }
    void Send(const SDL_Event& e) { HandleEvent(e, loop); }
    void AccountFieldsDrawn(int32_t focus) {
        SetMode(UiMode::Account, focus);
        ClearRegistries();
        RegisterControl(201, 262, 124, 500, 40, true);
        RegisterControl(202, 262, 196, 500, 40, true);
        RegisterControl(203, 262, 416, 110, 38, false);
    }
    LoopState loop;
};

TEST_F(Events, KeysGamepadAndWheelBecomeMenuActions) {
    using A = NavAction;
    struct Case {
        SDL_Event event;
        std::vector<NavAction> actions;
    };
    const Case cases[] = {
        {Key(SDLK_LEFT), {A::Left}},
        {Key(SDLK_RIGHT), {A::Right}},
        {Key(SDLK_UP), {A::Up}},
        {Key(SDLK_DOWN), {A::Down}},
        {Key(SDLK_RETURN), {A::Confirm}},
        {Key(SDLK_RETURN, KMOD_LALT), {}},  // full screen instead
        {Key(SDLK_F11), {}},
        {Key(SDLK_KP_ENTER), {A::Confirm}},
        {Key(SDLK_SPACE), {A::Confirm}},
        {Key(SDLK_ESCAPE), {A::Back}},
        {Key(SDLK_BACKSPACE), {A::Back}},
        {Key(SDLK_TAB), {}},  // ignored on the catalog screen
        {Key(SDLK_PAGEDOWN), {}},
        {Key(SDLK_a), {}},
        {PadButton(SDL_CONTROLLER_BUTTON_A), {A::Confirm}},
        {PadButton(SDL_CONTROLLER_BUTTON_START), {A::Confirm}},
        {PadButton(SDL_CONTROLLER_BUTTON_B), {A::Back}},
        {PadButton(SDL_CONTROLLER_BUTTON_DPAD_UP), {A::Up}},
        {PadButton(SDL_CONTROLLER_BUTTON_DPAD_DOWN), {A::Down}},
        {PadButton(SDL_CONTROLLER_BUTTON_DPAD_LEFT), {A::Left}},
        {PadButton(SDL_CONTROLLER_BUTTON_DPAD_RIGHT), {A::Right}},
        {PadButton(SDL_CONTROLLER_BUTTON_X), {}},
        {PadButton(SDL_CONTROLLER_BUTTON_BACK), {}},
        {Wheel(0, 1), {A::Left}},
        {Wheel(0, -1), {A::Right}},
        {Wheel(1, 0), {A::Right}},
        {Wheel(-1, 0), {A::Left}},
        {Text("q"), {}},
    };
    for (const Case& c : cases) {
        catalogActions.clear();
        Send(c.event);
        EXPECT_EQ(catalogActions, c.actions) << "event " << c.event.type << " key " << c.event.key.keysym.sym;
        EXPECT_EQ(Ui().mode, UiMode::Catalog);
    }
}

TEST_F(Events, CatalogShortcutsOpenSearch) {
    CatalogView().searchText = "zelda";
    Send(Key(SDLK_f, KMOD_LCTRL));
    EXPECT_EQ(Ui().mode, UiMode::Search);
    EXPECT_EQ(CatalogView().savedSearchText, "zelda");
    CloseOverlay();
    Send(Key(SDLK_SLASH));
    EXPECT_EQ(Ui().mode, UiMode::Search);
    CloseOverlay();
    // Ctrl+J opens the phone screen and starts the pad server, kept on loopback here and with
    // its phonepad.json in a storage folder of the test's own.
    testsupport::TempStorage storage;
    setenv("TESSARON_PAD_LISTEN", "127.0.0.1", 1);
    setenv("TESSARON_NO_RELAY", "1", 1);  // no relay on the internet from tests
    Send(Key(SDLK_j, KMOD_RCTRL));
    EXPECT_EQ(Ui().mode, UiMode::PhonePad);
    EXPECT_TRUE(phonepad::Running());
    SetMode(UiMode::GenrePicker, 0);
    Send(Key(SDLK_f, KMOD_LCTRL));  // only on the catalog screen
    Send(Key(SDLK_j, KMOD_LCTRL));
    EXPECT_EQ(Ui().mode, UiMode::GenrePicker);
}

TEST_F(Events, SearchTextIsEditedInPlace) {
    CatalogView().searchText = "old";
    Send(Key(SDLK_f, KMOD_CTRL));
    Send(Key(SDLK_BACKSPACE));
    Send(Key(SDLK_BACKSPACE));
    Send(Key(SDLK_BACKSPACE));
    Send(Key(SDLK_BACKSPACE));  // nothing left: still no Back
    EXPECT_EQ(Ui().mode, UiMode::Search);
    Send(Text("caf\xC3\xA9"));
    Send(Text(" noir"));
    Send(Key(SDLK_BACKSPACE));
    Send(Key(SDLK_LEFT));
    Send(Key(SDLK_SPACE));  // arrives as text instead
    EXPECT_EQ(CatalogView().searchText, "caf\xC3\xA9 noi");
    EXPECT_EQ(Ui().mode, UiMode::Search);
    Send(Key(SDLK_ESCAPE));  // cancel: the saved text returns
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(CatalogView().searchText, "old");
    EXPECT_TRUE(catalogActions.empty());
}

TEST_F(Events, AccountFieldsTakeTextUpTo200Bytes) {
    AccountFieldsDrawn(201);
    email = std::string(199, 'a');
    Send(Text("b"));  // 199 bytes: accepted
    Send(Text("c"));  // 200 bytes: dropped
    EXPECT_EQ(email, std::string(199, 'a') + "b");
    Send(Key(SDLK_BACKSPACE));
    EXPECT_EQ(email.size(), 199u);
    email.clear();
    Send(Key(SDLK_BACKSPACE));  // empty: nothing, and the panel stays open
    EXPECT_EQ(Ui().mode, UiMode::Account);

    Send(Key(SDLK_TAB));  // down to the password
    EXPECT_EQ(Ui().focus, 202);
    Send(Text("p\xC3\xA4ss"));
    Send(Key(SDLK_BACKSPACE));
    Send(Key(SDLK_BACKSPACE));
    EXPECT_EQ(password, "p\xC3\xA4");
    Send(Key(SDLK_TAB, KMOD_LSHIFT));
    EXPECT_EQ(Ui().focus, 201);

    Ui().focus = 203;  // a button: Backspace is Back again
    Send(Text("x"));
    EXPECT_TRUE(email.empty());
    Send(Key(SDLK_BACKSPACE));
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

SDL_Event Motion(int x, int y, bool leftHeld) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.x = x;
    e.motion.y = y;
    e.motion.state = leftHeld ? SDL_BUTTON_LMASK : 0;
    return e;
}

SDL_Event LeftUp() {
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONUP;
    e.button.button = SDL_BUTTON_LEFT;
    return e;
}

// The caret moves through the text and typing goes in where it stands; a press in the field
// puts the caret under the pointer and a drag selects.
TEST_F(Events, AFieldEditsAtItsCaret) {
    AccountFieldsDrawn(201);
    // Where the field drew its characters: "abcd" at x 276, 286, ...
    Ui().fields.push_back({201, false, {{276, 0}, {286, 1}, {296, 2}, {306, 3}, {316, 4}}});
    Send(Text("abcd"));
    Send(Key(SDLK_LEFT));
    Send(Key(SDLK_LEFT));
    Send(Text("X"));
    EXPECT_EQ(email, "abXcd");
    Send(Key(SDLK_HOME));
    Send(Key(SDLK_DELETE));
    EXPECT_EQ(email, "bXcd");
    Send(Key(SDLK_a, KMOD_LCTRL));
    Send(Text("new"));
    EXPECT_EQ(email, "new") << "typing replaces the selection";
    EXPECT_EQ(Ui().focus, 201) << "Left, Right and Home stay in the field";

    email = "abcd";
    Ui().pointerUsed = false;
    Send(Motion(287, 140, false));
    Send(sdlevents::LeftClick());
    Send(Motion(309, 140, true));
    Send(LeftUp());
    Send(Motion(500, 430, false));  // over the button, after the drag
    EXPECT_EQ(Ui().focus, 201) << "a field keeps the focus under a passing pointer";
    Send(Key(SDLK_BACKSPACE));
    EXPECT_EQ(email, "ad") << "the drag from b to d selected \"bc\"";
}

TEST_F(Events, AHoveredControlTakesTheFocus) {
    AccountFieldsDrawn(203);
    RegisterControl(204, 384, 416, 110, 38, false);
    Send(Motion(400, 430, false));
    EXPECT_EQ(Ui().focus, 204);
    Send(Motion(300, 430, false));
    EXPECT_EQ(Ui().focus, 203);
}

TEST_F(Events, CreditsScrollByPageAndWheel) {
    SetMode(UiMode::Credits, 0);
    Ui().contentHeight = 2000;
    struct Case {
        SDL_Event event;
        float offset;
    };
    const Case cases[] = {{Key(SDLK_PAGEDOWN), 400}, {Wheel(0, -1), 480},     {Key(SDLK_DOWN), 620},
                          {Wheel(0, 1), 540},        {Key(SDLK_PAGEUP), 140}, {Key(SDLK_PAGEUP), 0}};
    for (const Case& c : cases) {
        Send(c.event);
        EXPECT_FLOAT_EQ(Ui().scrollOffset, c.offset);
    }
    Send(PadButton(SDL_CONTROLLER_BUTTON_B));
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

TEST_F(Events, OverlaysGetTabFocusAndConfirm) {
    SetMode(UiMode::Rate, 52);
    ClearRegistries();
    RegisterControl(51, 262, 200, 110, 38, false);
    RegisterControl(52, 262, 260, 110, 38, false);
    RegisterControl(50, 662, 400, 100, 38, false);
    Send(Key(SDLK_TAB));
    EXPECT_EQ(Ui().focus, 50);
    Send(Key(SDLK_RETURN));
    EXPECT_EQ(activated, std::vector<int32_t>{50});
    Send(Wheel(0, 1));  // the wheel does nothing here
    EXPECT_EQ(Ui().focus, 50);
}

TEST_F(Events, QuitAndPointer) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    Send(quit);
    EXPECT_TRUE(loop.quit);

    SDL_Event click{};
    click.type = SDL_MOUSEBUTTONDOWN;
    click.button.button = SDL_BUTTON_LEFT;
    SetMode(UiMode::GenrePicker, 0);
    Send(click);  // the pointer is still at -1, -1: empty space closes the genre list
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

TEST(Clipboard, LineBreaksAreDropped) {
    EXPECT_EQ(WithoutLineBreaks("a\r\nb\nc\r"), "abc");
    EXPECT_EQ(WithoutLineBreaks(""), "");
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the clipboard";
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    // Pasting into a full account field is not limited, unlike typing.
    Ui() = UiState();
    SetScreenTable(RecordingTable());
    email = std::string(200, 'x');
    SetMode(UiMode::Account, 201);
    ClearRegistries();
    RegisterControl(201, 262, 124, 500, 40, true);
    ASSERT_EQ(SDL_SetClipboardText("one\r\ntwo"), 0);
    LoopState loop;
    HandleEvent(Key(SDLK_v, KMOD_LCTRL), loop);
    EXPECT_EQ(email, std::string(200, 'x') + "onetwo");
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

}  // namespace
