/*
 * Routes SDL events from the main loop into the UI. Keys, typed text, pointer, wheel and gamepad
 * buttons drive the menus. While a game runs, only keys (full screen, Escape ending the game, F12
 * asking for a screenshot), left-button releases, gamepad plugging and window events get through.
 * A key goes first to the search text or the open screen's focused field, and only what those do
 * not take becomes navigation. Pointer positions are scaled from window points to drawable pixels,
 * then to design coordinates, and shared through Ui() with the click regions, focus and field-drag
 * state.
 */
#include "app/Events.h"

#include <algorithm>

#include "app/SessionLink.h"
#include "screens/Catalog.h"
#include "screens/CatalogView.h"
#include "screens/Modes.h"
#include "ui/Fonts.h"
#include "ui/FullScreen.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

namespace {

// A text field takes typed text only while it holds at most this many bytes.
constexpr size_t kFieldTypingLimit = 199;

// The text behind the focused text field of the open overlay, if it has one.
std::string* FocusedFieldText() {
    // Returns null unless a text field has focus and the current mode's screen supplies fieldText.
    // Edits made through the returned pointer change that screen's text directly.
    const FocusEntry* field = FocusedTextField();
    const Screen* screen = FindScreen(Ui().mode);
    if (!field || !screen || !screen->fieldText) return nullptr;
    return screen->fieldText(field->id);
}

// NotTaken lets the key go on to navigation; Ignored swallows it; Edited swallows it and asks for
// refiltering.
enum class TextKey { NotTaken, Ignored, Edited };

// Keys that edit the search text, which is typed at its end: Backspace and Ctrl+V; Left,
// Right and Space do nothing there (Space arrives as text).
TextKey EditText(const SDL_Keysym& key, std::string& text) {
    if (key.sym == SDLK_BACKSPACE) {
        PopUtf8Char(text);
        return TextKey::Edited;
    }
    if (key.sym == SDLK_v && (key.mod & KMOD_CTRL)) {
        // ClipboardLine strips CR and LF, so a pasted block joins into the one-line search.
        text += ClipboardLine();
        return TextKey::Edited;
    }
    // These keys are swallowed so they do not move the menu selection while typing. Space's
    // character arrives through HandleText instead.
    if (key.sym == SDLK_LEFT || key.sym == SDLK_RIGHT || key.sym == SDLK_SPACE) return TextKey::Ignored;
    return TextKey::NotTaken;
}

void HandleKey(const SDL_Keysym& key) {
    const bool alt = key.mod & KMOD_ALT, ctrl = key.mod & KMOD_CTRL;
    // Full screen is checked before anything else, so it works in game and in every mode.
    if (key.sym == SDLK_F11 || (key.sym == SDLK_RETURN && alt)) {
        ToggleFullScreen();
        return;
    }
    // In game, every other key is kept away from the menus.
    if (GameRunning()) {
        if (key.sym == SDLK_ESCAPE) EndGame();
        if (key.sym == SDLK_F12) AskForScreenshot();
        return;
    }
    const UiMode mode = Ui().mode;
    if (mode == UiMode::Search) {
        // The search text is edited only at its end and has no caret, unlike the fields below.
        const TextKey taken = EditText(key, CatalogView().searchText);
        if (taken == TextKey::Edited) ApplyFilter();
        if (taken != TextKey::NotTaken) return;
    } else if (std::string* field = FocusedFieldText()) {
        const int32_t id = Ui().focus;
        const FieldLayout* drawn = DrawnField(id);
        TextKeyOptions options;
        // A field with no layout this frame is treated as not secret, with maxChars 0.
        options.secret = drawn && drawn->secret;
        options.maxChars = drawn ? drawn->maxChars : 0;
        options.paste = ClipboardLine;
        // FieldCursor returns the caret and anchor kept for this field id. ApplyTextKey edits the
        // text and cursor and reports whether it took the key and whether to copy.
        const TextKeyResult result = ApplyTextKey(key, *field, FieldCursor(id, *field), options);
        if (result.copy) SDL_SetClipboardText(result.copied.c_str());
        if (result.taken) return;
    }
    // In overlays, Tab moves focus (Shift goes backwards). In the catalog, Tab is swallowed and
    // does nothing.
    if (key.sym == SDLK_TAB) {
        if (mode != UiMode::Catalog) TabFocus(!(key.mod & KMOD_SHIFT));
        return;
    }
    if (mode == UiMode::Catalog) {
        // Ctrl+F or / opens top-bar item 0, and Ctrl+J opens item 2, both by position.
        if ((key.sym == SDLK_f && ctrl) || key.sym == SDLK_SLASH) {
            OpenTopBarItem(0);
            return;
        }
        if (key.sym == SDLK_j && ctrl) {
            OpenTopBarItem(2);
            return;
        }
    }
    switch (key.sym) {
        case SDLK_LEFT:
            Navigate(NavAction::Left);
            break;
        case SDLK_RIGHT:
            Navigate(NavAction::Right);
            break;
        case SDLK_UP:
            Navigate(NavAction::Up);
            break;
        case SDLK_DOWN:
            Navigate(NavAction::Down);
            break;
        case SDLK_PAGEUP:
            // The page keys scroll only the credits, by 400 either way.
            if (mode == UiMode::Credits) ScrollBy(-400);
            break;
        case SDLK_PAGEDOWN:
            if (mode == UiMode::Credits) ScrollBy(400);
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
        case SDLK_SPACE:
            // Space and Backspace arrive here only when no search or field took them above.
            Navigate(NavAction::Confirm);
            break;
        case SDLK_ESCAPE:
        case SDLK_BACKSPACE:
            Navigate(NavAction::Back);
            break;
        default:
            break;
    }
}

void HandleText(const char* text) {
    // SDL text input comes as UTF-8. Search appends it and refilters; a field inserts it at its
    // caret.
    if (Ui().mode == UiMode::Search) {
        CatalogView().searchText += text;
        ApplyFilter();
    } else if (std::string* field = FocusedFieldText()) {
        const FieldLayout* drawn = DrawnField(Ui().focus);
        TextCursor& cursor = FieldCursor(Ui().focus, *field);
        // With a layout limit, FittingInsert trims the insert to fit maxChars. Otherwise typing
        // stops once the field holds more than kFieldTypingLimit bytes: a 199-byte field still
        // takes a 4-byte insert and reaches 203, while a 200-byte field takes nothing.
        if (drawn && drawn->maxChars > 0) {
            InsertAtCaret(*field, cursor, FittingInsert(*field, cursor, text, drawn->maxChars));
        } else if (field->size() <= kFieldTypingLimit) {
            InsertAtCaret(*field, cursor, text);
        }
    }
}

void HandleMotion(const SDL_MouseMotionEvent& motion, LoopState& loop) {
    // The defaults of 1 keep the scale at 1:1 when there is no window.
    int windowW = 1, windowH = 1, drawableW = 1, drawableH = 1;
    if (loop.window) {
        SDL_GetWindowSize(loop.window, &windowW, &windowH);
        SDL_GL_GetDrawableSize(loop.window, &drawableW, &drawableH);
    }
    // Converts window points to drawable pixels. With a window 800 wide and a drawable 1600 wide,
    // x 100 becomes 200. max(1, …) prevents a division by zero for a zero-size window.
    const int px = motion.x * drawableW / std::max(1, windowW);
    const int py = motion.y * drawableH / std::max(1, windowH);
    const DesignPoint point = WindowToDesign(static_cast<float>(px), static_cast<float>(py));
    Ui().pointerX = point.x;
    Ui().pointerY = point.y;
    Ui().pointerUsed = true;
    FieldEdit& edit = Ui().edit;
    // While a drag started by a field press goes on with the left button down, motion moves only
    // the caret, so the selection runs from the anchor. Hover focus is left unchanged.
    if (edit.dragging && (motion.state & SDL_BUTTON_LMASK)) {
        if (const FieldLayout* field = DrawnField(edit.field))
            edit.cursor.caret = FieldOffsetAt(*field, point.x);
        return;
    }
    // Motion without the left button ends the drag, so later motion goes back to hover focus.
    edit.dragging = false;
    FocusHovered();
}

// The text field whose region is the topmost under the pointer, or -1.
int32_t FieldUnderPointer() {
    const UiState& ui = Ui();
    // Walks the click regions from the end, so the last region holding the pointer counts as the
    // topmost. If that region is not a drawn field, the result is -1, even when a field lies
    // beneath it.
    for (auto region = ui.clicks.rbegin(); region != ui.clicks.rend(); ++region) {
        // The right and bottom edges are exclusive: a region at x 10 with w 5 covers x 10 to 14.
        if (ui.pointerX < region->x || ui.pointerX >= region->x + region->w || ui.pointerY < region->y ||
            ui.pointerY >= region->y + region->h)
            continue;
        if (region->kind != kClickControl || !DrawnField(region->value)) return -1;
        return region->value;
    }
    return -1;
}

// A press in a text field puts the caret under the pointer (Shift extends the selection) and
// starts a drag that selects.
void PressInField(int32_t id, bool extend) {
    // Only the field that already has focus takes the caret. HandleEvent calls ClickAt first, so
    // that click's own effect on focus comes before this check.
    const FocusEntry* focused = FocusedTextField();
    if (!focused || focused->id != id) return;
    const UiState& ui = Ui();
    const FieldLayout* field = DrawnField(focused->id);
    std::string* text = FocusedFieldText();
    if (!field || !text) return;
    TextCursor& cursor = FieldCursor(focused->id, *text);
    cursor.caret = FieldOffsetAt(*field, ui.pointerX);
    // Shift keeps the old anchor, so the selection runs from it to the new caret.
    if (!extend) cursor.anchor = cursor.caret;
    Ui().edit.dragging = true;
}

void HandleWheel(const SDL_MouseWheelEvent& wheel) {
    if (Ui().mode == UiMode::Credits) {
        // In the credits, wheel up scrolls back by 80. In the catalog, wheel up or left steps left
        // and anything else steps right, so x 0 with y 0 counts as right.
        ScrollBy(wheel.y > 0 ? -80 : 80);
    } else if (Ui().mode == UiMode::Catalog) {
        Navigate(wheel.y > 0 || wheel.x < 0 ? NavAction::Left : NavAction::Right);
    }
}

void HandleGamepadButton(uint8_t button) {
    // Start confirms like A. Unlisted buttons, Back among them, do nothing in the menus.
    switch (button) {
        case SDL_CONTROLLER_BUTTON_A:
        case SDL_CONTROLLER_BUTTON_START:
            Navigate(NavAction::Confirm);
            break;
        case SDL_CONTROLLER_BUTTON_B:
            Navigate(NavAction::Back);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_UP:
            Navigate(NavAction::Up);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
            Navigate(NavAction::Down);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
            Navigate(NavAction::Left);
            break;
        case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
            Navigate(NavAction::Right);
            break;
        default:
            break;
    }
}

}  // namespace

std::string WithoutLineBreaks(const std::string& text) {
    std::string kept;
    // CR and LF bytes are dropped, not replaced, so "a\r\nb" becomes "ab".
    for (char c : text) {
        if (c != '\r' && c != '\n') kept += c;
    }
    return kept;
}

std::string ClipboardLine() {
    // SDL allocates the clipboard text. It is copied before SDL_free, and null gives an empty
    // string.
    char* clip = SDL_GetClipboardText();
    std::string text = clip ? WithoutLineBreaks(clip) : std::string();
    SDL_free(clip);
    return text;
}

bool WindowLostPicture(uint8_t windowEvent) {
    switch (windowEvent) {
        case SDL_WINDOWEVENT_SHOWN:
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
            return true;
        default:
            return false;
    }
}

void HandleEvent(const SDL_Event& event, LoopState& loop) {
    // GameRunning is read once before dispatch. In game, text, motion, presses, wheel and gamepad
    // buttons are dropped. Keys, releases, controller plugging and window events are always
    // handled.
    const bool inGame = GameRunning();
    switch (event.type) {
        case SDL_QUIT:
            loop.quit = true;
            break;
        case SDL_KEYDOWN:
            HandleKey(event.key.keysym);
            break;
        case SDL_TEXTINPUT:
            if (!inGame) HandleText(event.text.text);
            break;
        case SDL_MOUSEMOTION:
            if (!inGame) HandleMotion(event.motion, loop);
            break;
        case SDL_MOUSEBUTTONDOWN:
            if (!inGame && event.button.button == SDL_BUTTON_LEFT) {
                // The field is found before ClickAt runs, because the click's action may change
                // what is drawn.
                const int32_t field = FieldUnderPointer();
                ClickAt(Ui().pointerX, Ui().pointerY);
                if (field >= 0) PressInField(field, SDL_GetModState() & KMOD_SHIFT);
            }
            break;
        case SDL_MOUSEBUTTONUP:
            // Handled even in game, so the drag flag is cleared whatever the mode.
            if (event.button.button == SDL_BUTTON_LEFT) Ui().edit.dragging = false;
            break;
        case SDL_MOUSEWHEEL:
            if (!inGame) HandleWheel(event.wheel);
            break;
        case SDL_CONTROLLERBUTTONDOWN:
            if (!inGame) HandleGamepadButton(event.cbutton.button);
            break;
        case SDL_CONTROLLERDEVICEADDED:
            GamepadAdded(event.cdevice.which);
            break;
        case SDL_CONTROLLERDEVICEREMOVED:
            GamepadRemoved(event.cdevice.which);
            break;
        case SDL_WINDOWEVENT:
            // A true result makes RunFrames present the next menu frame even when it equals the
            // last one.
            if (WindowLostPicture(event.window.event)) loop.pictureLost = true;
            break;
        default:
            break;
    }
}
