// The selected game's details below the strip: facts, rating, description, state, download
// progress, the row of action buttons and a picture; what each button does; the running
// downloads and the ratings map. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/Download.h"
#include "catalog/Game.h"
#include "screens/AccountLink.h"

struct DetailButton {
    std::string label;  // also the button's identity
    bool primary = false;
};

struct DetailsState {
    bool deleteArmed = false;  // "Delete" was chosen once; the next choice deletes
    bool clearArmed = false;   // the same for "Clear card"
    std::map<std::string, std::shared_ptr<Download>> downloads;  // by game id, until swept
    RatingsMap ratings;                                          // empty until ratings arrive
    std::map<std::string, bool> cardData;  // by game id: the card holds data, as last read
};

DetailsState& Details();

// What the details reach outside the screens: the game session. The program installs them at
// start-up; unset, "Play" does nothing and no request is pending.
struct DetailsLinks {
    std::function<void(const Game&)> play;  // fetches the memory card, then starts the game
    std::function<bool()> playPending;      // a play request waits for the memory card
};
DetailsLinks& DetailLinks();

// The button row for the game in its current state.
std::vector<DetailButton> DetailButtons(const Game& game);
// Whether the game's memory card holds data. Reading the card means reading the whole file,
// so the answer is kept per game and read again only after ForgetCardData.
bool CardHoldsData(const Game& game);
// The game's card may have changed on disk: a game ended, the card was cleared, the game was
// installed or removed.
void ForgetCardData(const std::string& id);
// Carries out button index of the selected game's row; an index outside the row does nothing.
void ActivateDetail(int32_t index);
// Disarms "Delete" and "Clear card" (the selection moved or the buttons lost the focus).
void DisarmConfirms();
// Replaces the ratings map when the ratings request succeeds.
void LoadRatings();
// Drops finished downloads in id order; a failure of the selected game's download (other than
// a cancel) goes to the status line.
void SweepFinishedDownloads();
// The running download of a game, or null.
Download* ActiveDownload(const std::string& id);
// The details panel of the selected game; DrawScreen calls it when a game is shown.
void DrawDetails();
