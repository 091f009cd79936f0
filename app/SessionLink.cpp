#include "app/SessionLink.h"

#include <SDL2/SDL.h>

#include <cstdio>

#include "account/Cards.h"
#include "screens/CatalogView.h"
#include "screens/Details.h"
#include "session/Play.h"
#include "session/Screenshot.h"
#include "session/SessionHost.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

namespace {

// A failed start shows in the details' status line; the game that ended is looked up in the
// catalog's full list; the details ask the session whether a play request waits.
void LinkSessionToScreens() {
    DetailLinks().playPending = PlayPending;
    cards::SetNoticeHook([](const std::string& text) { ShowToast(text); });
    SetPlayHooks({[](const std::string& error) { CatalogView().statusLine = error; },
                  [](const std::string& id, Game& game) {
                      for (const Game& listed : CatalogView().games) {
                          if (listed.id != id) continue;
                          game = listed;
                          return true;
                      }
                      return false;
                  }});
}

// A message of the core's is the UI's toast: over the game now, in the catalog's footer after.
GameNotice ShowCoreMessage(const char* text) {
    ShowToast(text);
    const Toast& toast = Ui().toast;
    return {toast.text, toast.colour, toast.expiry};
}

// Drawn at the top, clear of the hint the main loop shows at the bottom.
void DrawGameNotice(const GameNotice& notice) {
    const float width = MeasureText(notice.text, 14, true) + 40;
    DrawBox((1024 - width) / 2, 24, width, 30, 15, 0xF0221F45, notice.colour, 1);
    DrawTextCentered(notice.text, 512, 31, 14, notice.colour, true);
}

}  // namespace

void LinkSessionToUi() {
    SetWindowUi({BeginFrame, ApplyUiState, ShowCoreMessage, DrawGameNotice});
}

void PlayGame(const Game& game) {
    LinkSessionToScreens();
    Play(game);
}

void ContinueGame(const Game& game) {
    LinkSessionToScreens();
    Play(game, true);
}

void CountPlayTime(bool windowShown) {
    PlayClockTick(static_cast<int64_t>(SDL_GetTicks64()), windowShown);
}

namespace {

bool screenshotAsked = false;
bool comboWasHeld = false;

}  // namespace

void AskForScreenshot() {
    screenshotAsked = true;
}

void TakeScreenshotIfAsked(bool comboHeld, int drawableWidth, int drawableHeight) {
    const bool combo = comboHeld && !comboWasHeld;
    comboWasHeld = comboHeld;
    if (!screenshotAsked && !combo) return;
    screenshotAsked = false;
    TakeScreenshot(CurrentGameId(), drawableWidth, drawableHeight, [](const std::string& folder) {
        const std::string text =
            folder.empty() ? "The screenshot could not be saved." : "Screenshot saved in " + folder + ".";
        const GameNotice notice = ShowCoreMessage(text.c_str());
        if (SessionActive()) CurrentSession().game.notice = notice;
    });
}

void FinishSavedStates() {
    if (!FlushSavedStates()) fprintf(stderr, "a saved state could not be written\n");
}

bool GameRunning() {
    return SessionActive();
}

PlayerInput GatherPlayerInput() {
    return GatherInput();
}

void RunSessionFrame(const PlayerInput& input, int drawableWidth, int drawableHeight) {
    SessionFrame(input.masks, input.connectedPorts, drawableWidth, drawableHeight);
}

void RestoreGlAfterGame() {
    RestoreCoreGlState();
}

void EndGame() {
    const std::string id = CurrentGameId();
    EndSession();  // the card is on disk once this returns; the state is on its way
    const SessionContext& session = CurrentSession();
    RememberSavedState(id, !id.empty() && session.leftStateId == id ? &session.leftState : nullptr);
    GameEnded();
    ForgetCardData(id);
    ForgetPlayRecords();
    if (CatalogView().recentFirst) ApplyFilter();  // the game just played now leads the row
}

void GamepadAdded(int deviceIndex) {
    AssignGamepad(deviceIndex);
}

void GamepadRemoved(int instanceId) {
    ReleaseGamepad(instanceId);
}
