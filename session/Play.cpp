#include "session/Play.h"

#include "account/Cards.h"
#include "account/Social.h"
#include "catalog/GamePaths.h"
#include "session/SessionHost.h"

void SetPlayHooks(PlayHooks hooks) {
    CurrentSession().playHooks = std::move(hooks);
}

void Play(const Game& game) {
    SessionContext& session = CurrentSession();
    // A second session on top of a running one would re-initialise the core under it.
    if (session.playPending || SessionActive()) return;
    session.playPending = true;
    cards::SyncBefore(game, [game]() {
        SessionContext& session = CurrentSession();
        session.playPending = false;
        std::string error;
        if (StartSession(RomPath(game), error)) {
            session.currentGameId = game.id;
            social::Track("play", game);
        } else if (session.playHooks.showError) {
            session.playHooks.showError(error);
        }
    });
}

bool PlayPending() {
    return CurrentSession().playPending;
}

void GameEnded() {
    SessionContext& session = CurrentSession();
    Game game;
    if (!session.currentGameId.empty() && session.playHooks.findGame &&
        session.playHooks.findGame(session.currentGameId, game)) {
        cards::SyncAfter(game, [] {});
    }
    session.currentGameId.clear();
}

const std::string& CurrentGameId() {
    return CurrentSession().currentGameId;
}
