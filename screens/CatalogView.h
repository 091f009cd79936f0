// What the screens keep, in one context: the catalog view (the full and the visible list,
// the filters, the selection, the panel that has the input), the details' confirm states,
// the running downloads, the ratings, what the rate and report dialog is opened for, and
// the program's services the details call. The program owns one and makes it current.
// Also the selection and the filter, which every screen over the catalog shares.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "catalog/CatalogWorker.h"
#include "catalog/Download.h"
#include "catalog/Game.h"
#include "catalog/PlayRecord.h"
#include "screens/AccountLink.h"
#include "screens/PhonePadState.h"
#include "screens/RateReport.h"

// The catalog's click regions besides controls, with the value each carries.
enum CatalogClick : int32_t {
    kClickTile = 0,           // index in the visible list
    kClickDetailsButton = 1,  // index in the button row
    kClickTopBar = 2,         // top-bar item
};

struct CatalogScreen {
    std::vector<Game> games;  // the full list, in catalog order; replace it with SetCatalog
    catalog::Status status = catalog::Status::Loading;
    std::vector<size_t> visible;  // positions in games that pass the filter, in catalog order
    int32_t selected = 0;         // into visible; clamped wherever it is used
    std::string searchText;
    std::string savedSearchText;  // restored when the search overlay is cancelled
    std::string genre;            // empty for all genres
    float scroll = 0;             // of the strip, design units
    std::string statusLine;       // play and download errors, shown in the details
    // The folded search texts of all games one after another, game i's ending at
    // searchableEnds[i]; made by ApplyFilter for the first search with words in a list.
    std::string searchable;
    std::vector<size_t> searchableEnds;
    bool recentFirst = false;  // the games played last lead the row
    int32_t panel = 0;         // 0 strip, 1 details buttons, 2 top bar
    int32_t panelIndex = 0;
};

// A game's saved state as the details show it: when it was saved and its picture.
struct SavedStateView {
    bool exists = false;
    int64_t savedMs = 0;
    int32_t width = 0, height = 0;
    std::vector<uint8_t> thumbnail;  // RGBA, top row first
    uint32_t texture = 0;            // made from the thumbnail when first drawn; 0: none yet
};

struct DetailsState {
    bool deleteArmed = false;  // "Delete" was chosen once; the next choice deletes
    bool clearArmed = false;   // the same for "Clear card"
    bool playArmed = false;    // "Play" over a saved state was chosen once; the next starts over
    std::map<std::string, std::shared_ptr<Download>> downloads;  // by game id, until swept
    RatingsMap ratings;                                          // empty until ratings arrive
    std::map<std::string, bool> cardData;          // by game id: the card holds data, as last read
    std::map<std::string, SavedStateView> states;  // by game id, as last read
    PlayRecords playRecords;                       // as last read from disk
    bool playRecordsRead = false;
};

// What the details reach outside the screens: the game session. The program fills them in
// at start-up; unset, "Play" does nothing and no request is pending.
struct DetailsLinks {
    std::function<void(const Game&)> play;    // fetches the memory card, then starts the game
    std::function<void(const Game&)> resume;  // the same, then goes on from the saved state
    std::function<int64_t()> now;             // milliseconds since 1970 UTC; unset: the clock's
    std::function<bool()> playPending;        // a play request waits for the memory card
};

struct ScreensContext {
    CatalogScreen catalog;
    DetailsState details;
    DetailsLinks links;
    RateReportRequest dialog;
    PhonePadScreen phonePad;
};

// Makes the context the one the screens work on (null: none).
void SetCurrentScreens(ScreensContext* context);
// The current context; a screen call without one is a programming error and ends the program.
ScreensContext& CurrentScreens();
CatalogScreen& CatalogView();
DetailsState& Details();
DetailsLinks& DetailLinks();
RateReportRequest& RateReport();

// Takes over a new catalog list and status, then re-applies the filter.
void SetCatalog(std::vector<Game> games, catalog::Status status);
// Rebuilds the visible list from the full list and the filters; the selection follows the
// selected game by id.
void ApplyFilter();
// The selected game (the selected index clamped to the last), or null with an empty list.
const Game* SelectedGame();
// Selects the game at a visible position; moving to another game empties the status line and
// disarms the details' confirm states.
void SelectGame(int32_t index);
// Disarms "Delete" and "Clear card" (the selection moved or the buttons lost the focus).
void DisarmConfirms();
// When each game was last played and for how long; read once, then after ForgetPlayRecords.
const PlayRecords& GamePlayRecords();
void ForgetPlayRecords();
// The running download of a game, or null.
Download* ActiveDownload(const std::string& id);
