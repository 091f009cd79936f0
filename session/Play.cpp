/*
 * Drives a play request from the button into a running game and back. Play marks the request
 * pending and hands a callback to cards::SyncBefore. The callback starts the session, arms state
 * keeping at the game's state path and, when asked, resumes from it. A refused state is moved
 * aside and the game is started over. While the game runs, PlayClockTick adds capped play time to
 * the shared session context. GameEnded sends the card back, records the play and resets the
 * counters. All of this state lives in CurrentSession().
 */
#include "session/Play.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "account/Cards.h"
#include "account/Social.h"
#include "catalog/GamePaths.h"
#include "catalog/PlayRecord.h"
#include "catalog/SavedState.h"
#include "session/SessionHost.h"

namespace {

// The most one PlayClockTick step adds, in milliseconds: a 2000 ms stall counts as 250.
constexpr int64_t kLongestCountedStep = 250;

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void ShowMessage(const std::string& text) {
    if (const WindowUi& ui = CurrentSession().windowUi; ui.showMessage) {
        // The notice returned by the UI replaces the running game's notice, so the session draws
        // it over the game.
        CurrentSession().game.notice = ui.showMessage(text.c_str());
    }
}

// Continues from the game's state, or starts it over when the state cannot be used: the
// console may have taken part of it.
bool Resume(const Game& game, std::string& error) {
    const std::string path = StatePath(game);
    std::string why;
    if (ResumeSavedState(path, why) != StateResume::Refused) return true;
    const std::string aside = SetStateAside(path);
    fprintf(stderr, "state %s refused (%s); %s\n", path.c_str(), why.c_str(),
            aside.empty() ? "it could not be moved aside" : ("kept as " + aside).c_str());
    // Clearing the path first stops EndSession from serializing the half-resumed console into the
    // path the refused state was moved from.
    KeepStateOnLeave("");  // what the console holds now is no state to keep
    EndSession();
    if (!StartSession(RomPath(game), error)) return false;
    // The restarted session keeps its state at the usual path again when it is left.
    KeepStateOnLeave(path);
    const std::string keptAs =
        aside.empty() ? "" : " It was kept as " + aside.substr(aside.rfind('/') + 1) + ".";
    ShowMessage("The saved state of " + game.title +
                " could not be used, so the game starts from the beginning." + keptAs);
    return true;
}

}  // namespace

void SetPlayHooks(PlayHooks hooks) {
    CurrentSession().playHooks = std::move(hooks);
}

void Play(const Game& game, bool continueSaved) {
    SessionContext& session = CurrentSession();
    // A second session on top of a running one would re-initialise the core under it.
    if (session.playPending || SessionActive()) return;
    // Set before SyncBefore so that a second Play while the card syncs is ignored; the callback
    // clears it before starting.
    session.playPending = true;
    cards::SyncBefore(game, [game, continueSaved]() {
        SessionContext& session = CurrentSession();
        session.playPending = false;
        std::string error;
        bool started = StartSession(RomPath(game), error);
        if (started) {
            KeepStateOnLeave(StatePath(game));
            if (continueSaved) started = Resume(game, error);
        }
        if (started) {
            session.currentGameId = game.id;
            session.playedMs = 0;
            // -1 makes the first PlayClockTick only note the time rather than count from an
            // earlier game's tick.
            session.lastTickMs = -1;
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
    if (!session.currentGameId.empty()) {
        bool written = false;
        RecordPlay(session.currentGameId, session.playedMs, NowMs(), written);
        if (!written) fprintf(stderr, "could not write %s\n", PlayRecordsPath().c_str());
    }
    session.currentGameId.clear();
    session.playedMs = 0;
    session.lastTickMs = -1;
}

void PlayClockTick(int64_t nowMs, bool counting) {
    SessionContext& session = CurrentSession();
    if (counting && session.lastTickMs >= 0 && nowMs > session.lastTickMs)
        session.playedMs += std::min(nowMs - session.lastTickMs, kLongestCountedStep);
    session.lastTickMs = nowMs;
}

int64_t PlayedMs() {
    return CurrentSession().playedMs;
}

const std::string& CurrentGameId() {
    return CurrentSession().currentGameId;
}
