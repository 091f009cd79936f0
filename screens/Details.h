// The selected game's details below the strip: facts, rating, description, state, download
// progress, the row of action buttons and a picture; what each button does. Their state
// (confirm states, downloads, ratings) is in the screens' context. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/Game.h"
#include "catalog/PlayRecord.h"
#include "catalog/SavedState.h"
#include "screens/CatalogView.h"

// What a details button does; the button row carries it, so a press never depends on the
// label it shows.
enum class DetailAction {
    Download,  // also "Update"
    Cancel,
    Play,
    Continue,
    ConfirmPlay,  // starts over although a saved state exists
    Delete,
    ConfirmDelete,
    ClearCard,
    ConfirmClearCard,
    Website,
    Rate,
    Share,
    Report,
};

struct DetailButton {
    std::string label;
    bool primary = false;
    DetailAction action = DetailAction::Website;
};

// The button row for the game in its current state.
std::vector<DetailButton> DetailButtons(const Game& game);
// Whether the game's memory card holds data. Reading the card means reading the whole file,
// so the answer is kept per game and read again only after ForgetCardData.
bool CardHoldsData(const Game& game);
// The game's card may have changed on disk: a game ended, the card was cleared, the game was
// installed or removed.
void ForgetCardData(const std::string& id);
// The game's saved state, read from its header once and kept until ForgetSavedState.
const SavedStateView& SavedState(const Game& game);
// A game ended: its state is known without reading the file, which may still be on its way
// to disk; null header: the game left none, so the file is read again when asked.
void RememberSavedState(const std::string& id, const StateHeader* header);
void ForgetSavedState(const std::string& id);
// Carries out button index of the selected game's row; an index outside the row does nothing.
void ActivateDetail(int32_t index);
// Replaces the ratings map when the ratings request succeeds.
void LoadRatings();
// Drops finished downloads in id order; a failure of the selected game's download (other than
// a cancel) goes to the status line.
void SweepFinishedDownloads();
// The details panel of the selected game; the catalog draws it when a game is shown.
void DrawDetails();
