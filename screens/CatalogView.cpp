#include "screens/CatalogView.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "screens/CatalogFilter.h"

namespace {

ScreensContext* current = nullptr;

int32_t VisibleCount() {
    return static_cast<int32_t>(CatalogView().visible.size());
}

int32_t SelectedIndex() {
    return std::clamp(CatalogView().selected, 0, std::max(0, VisibleCount() - 1));
}

// Rebuilds the visible list; the selection follows the game that was selected, by id.
void RefilterKeeping(const Game* selectedBefore) {
    CatalogScreen& screen = CatalogView();
    const bool hadSelection = selectedBefore != nullptr;
    const std::string selectedId = hadSelection ? selectedBefore->id : "";

    const std::vector<std::string> words = SearchWords(screen.searchText);
    // Only a search needs the folded texts: a list that is never searched holds none.
    if (!words.empty() && screen.searchableEnds.size() != screen.games.size()) {
        // Folding never lengthens a text: the fields' sizes bound the whole, taken at once.
        size_t bound = 0;
        for (const Game& game : screen.games)
            bound += game.title.size() + game.description.size() + game.author.size() + game.genre.size() + 3;
        screen.searchable.clear();
        screen.searchable.reserve(bound);
        screen.searchableEnds.clear();
        screen.searchableEnds.reserve(screen.games.size());
        for (const Game& game : screen.games) {
            AppendSearchableText(game, screen.searchable);
            screen.searchableEnds.push_back(screen.searchable.size());
        }
    }
    screen.visible.clear();
    for (size_t i = 0; i < screen.games.size(); ++i) {
        std::string_view searchable;
        if (!words.empty()) {
            const size_t start = i == 0 ? 0 : screen.searchableEnds[i - 1];
            searchable = std::string_view(screen.searchable).substr(start, screen.searchableEnds[i] - start);
        }
        if (PassesFilter(screen.games[i], searchable, screen.genre, words)) screen.visible.push_back(i);
    }

    if (screen.recentFirst) {
        // Played games first, the latest leading; the others keep the catalog's order.
        const PlayRecords& records = GamePlayRecords();
        const auto last = [&](size_t i) {
            const auto found = records.find(screen.games[i].id);
            return found == records.end() ? int64_t{0} : found->second.lastPlayedMs;
        };
        std::stable_sort(screen.visible.begin(), screen.visible.end(),
                         [&](size_t a, size_t b) { return last(a) > last(b); });
    }

    screen.selected = 0;
    for (size_t j = 0; j < screen.visible.size(); ++j) {
        if (hadSelection && screen.games[screen.visible[j]].id == selectedId) {
            screen.selected = static_cast<int32_t>(j);
            break;
        }
    }
    screen.scroll = 0;
    // Another game under the selection is a move: its errors and armed buttons do not carry over.
    const Game* after = SelectedGame();
    if (hadSelection && (!after || after->id != selectedId)) {
        screen.statusLine.clear();
        DisarmConfirms();
    }
}

}  // namespace

void SetCurrentScreens(ScreensContext* context) {
    current = context;
}

ScreensContext& CurrentScreens() {
    if (!current) {
        fprintf(stderr, "screens used without a current screens context\n");
        std::abort();
    }
    return *current;
}

CatalogScreen& CatalogView() {
    return CurrentScreens().catalog;
}

DetailsState& Details() {
    return CurrentScreens().details;
}

DetailsLinks& DetailLinks() {
    return CurrentScreens().links;
}

RateReportRequest& RateReport() {
    return CurrentScreens().dialog;
}

void SetCatalog(std::vector<Game> games, catalog::Status status) {
    // The selected game is remembered from the old list before the new one replaces it.
    const Game* selected = SelectedGame();
    const Game kept = selected ? *selected : Game();
    CatalogView().games = std::move(games);
    CatalogView().status = status;
    // Given back, not kept for the next list.
    std::string().swap(CatalogView().searchable);
    std::vector<size_t>().swap(CatalogView().searchableEnds);
    RefilterKeeping(selected ? &kept : nullptr);
}

const Game* SelectedGame() {
    const CatalogScreen& screen = CatalogView();
    if (screen.visible.empty()) return nullptr;
    return &screen.games[screen.visible[SelectedIndex()]];
}

void SelectGame(int32_t index) {
    const int32_t before = SelectedIndex();
    CatalogView().selected = index;
    if (SelectedIndex() != before) {
        CatalogView().statusLine.clear();
        DisarmConfirms();
    }
}

void ApplyFilter() {
    RefilterKeeping(SelectedGame());
}

void DisarmConfirms() {
    Details().deleteArmed = false;
    Details().clearArmed = false;
    Details().playArmed = false;
}

const PlayRecords& GamePlayRecords() {
    if (!Details().playRecordsRead) {
        Details().playRecords = ReadPlayRecords();
        Details().playRecordsRead = true;
    }
    return Details().playRecords;
}

void ForgetPlayRecords() {
    Details().playRecordsRead = false;
}

Download* ActiveDownload(const std::string& id) {
    auto found = Details().downloads.find(id);
    return found == Details().downloads.end() ? nullptr : found->second.get();
}
