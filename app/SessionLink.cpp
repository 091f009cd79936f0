#include "app/SessionLink.h"

#include "screens/Catalog.h"
#include "screens/Details.h"
#include "session/Play.h"
#include "session/SessionHost.h"

namespace {

// A failed start shows in the details' status line; the game that ended is looked up in the
// catalog's full list; the details ask the session whether a play request waits.
void LinkSessionToScreens() {
    DetailLinks().playPending = PlayPending;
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

}  // namespace

void PlayGame(const Game& game) {
    LinkSessionToScreens();
    Play(game);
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
    EndSession();  // the card is on disk once this returns
    GameEnded();
    ForgetCardData(id);
}

void GamepadAdded(int deviceIndex) {
    AssignGamepad(deviceIndex);
}

void GamepadRemoved(int instanceId) {
    ReleaseGamepad(instanceId);
}
