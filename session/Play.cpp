#include "session/Play.h"

#include "account/Cards.h"
#include "account/Social.h"
#include "session/SessionHost.h"
#include "util/GamePaths.h"

namespace {
PlayHooks hooks;
bool pending = false;
std::string currentGameId;
}  // namespace

void SetPlayHooks(PlayHooks newHooks) {
    hooks = std::move(newHooks);
}

void Play(const Game& game) {
    // A second session on top of a running one would re-initialise the core under it.
    if (pending || SessionActive()) return;
    pending = true;
    cards::SyncBefore(game, [game]() {
        pending = false;
        std::string error;
        if (StartSession(RomPath(game), error)) {
            currentGameId = game.id;
            social::Track("play", game);
        } else if (hooks.showError) {
            hooks.showError(error);
        }
    });
}

bool PlayPending() {
    return pending;
}

void GameEnded() {
    Game game;
    if (!currentGameId.empty() && hooks.findGame && hooks.findGame(currentGameId, game)) {
        cards::SyncAfter(game, [] {});
    }
    currentGameId.clear();
}

const std::string& CurrentGameId() {
    return currentGameId;
}
