/*
 * Draws the genre picker overlay and maps its rows back to choices. Row 0 is "All genres" with the
 * catalog size, rows 1 to n come from GenreList, and a last ordering row appears only while
 * PlayedGames is positive. ChooseGenre and GenrePickerFocus recompute the same list, so ids match
 * the drawn rows as long as the catalog is unchanged between drawing and choosing.
 */
#include "screens/GenrePicker.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "screens/CatalogFilter.h"
#include "screens/CatalogView.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

namespace {

const char* const kRecentlyPlayed = "Recently played";

// Games of the catalog that were ever played: the ordering row shows only with some.
int PlayedGames() {
    const PlayRecords& records = GamePlayRecords();
    int played = 0;
    // Each catalog game with a record counts once; records of games outside the catalog do not
    // count.
    for (const Game& game : CatalogView().games) played += records.count(game.id) ? 1 : 0;
    return played;
}

}  // namespace

void DrawGenrePicker() {
    const CatalogScreen& screen = CatalogView();
    const UiState& ui = Ui();
    std::vector<std::pair<std::string, int>> rows = GenreList(screen.games);
    rows.insert(rows.begin(), {"All genres", static_cast<int>(screen.games.size())});
    // genreRows marks where the ordering row begins; rows at or past it are ticked by the ordering
    // switch, not by the genre.
    const size_t genreRows = rows.size();
    if (const int played = PlayedGames(); played > 0) rows.push_back({kRecentlyPlayed, played});

    // Each row takes 40 plus 110 for heading and margins, so 6 rows give 350. The box is centred
    // vertically but never starts above 30.
    const float h = static_cast<float>(rows.size()) * 40 + 110;
    const float t = std::max(30.0f, (kDesignHeight - h) / 2);
    DrawBox(0, 0, kDesignWidth, kDesignHeight, 0, colours::kScreenDim, 0, 0);
    DrawBox(332, t, 360, h, 18, colours::kDialogFill, colours::kDialogBorder, 1);
    DrawText("Genre", 360, t + 24, 22, colours::kText, true);

    for (size_t i = 0; i < rows.size(); ++i) {
        const float y = t + 66 + 40.0f * i;
        const int32_t id = static_cast<int32_t>(i);
        const bool hovered =
            ui.pointerX >= 352 && ui.pointerX < 672 && ui.pointerY >= y && ui.pointerY < y + 34;
        if (ui.focus == id) {
            DrawBox(352, y, 320, 34, 10, colours::kFaceFocused, colours::kFocusRing,
                    colours::kFocusRingWidth);
        } else if (hovered) {
            DrawBox(352, y, 320, 34, 10, colours::kFaceFocused, 0, 0);
        }
        // Row 0 is ticked when no genre is set, the ordering row when recentFirst is on, and any
        // other row when its name equals the current genre.
        const bool current = i == 0           ? screen.genre.empty()
                             : i >= genreRows ? screen.recentFirst
                                              : rows[i].first == screen.genre;
        if (current) {
            DrawText("\xE2\x9C\x93  " + rows[i].first, 366, y + 8, 15, colours::kPrimaryFocused,
                     true);  // "✓  "
        } else {
            DrawText("     " + rows[i].first, 366, y + 8, 15, colours::kText, false);
        }
        const std::string count = std::to_string(rows[i].second);
        DrawText(count, 656 - MeasureText(count, 13, false), y + 10, 13, colours::kSecondary, false);
        // The control id equals the row index, which is the id ChooseGenre receives.
        RegisterControl(id, 352, y, 320, 34, false);
    }
}

void ChooseGenre(int32_t id) {
    const std::vector<std::pair<std::string, int>> genres = GenreList(CatalogView().games);
    // n + 1 means the ordering row only while played games exist; otherwise that id falls through
    // and clears the genre.
    if (id == static_cast<int32_t>(genres.size()) + 1 && PlayedGames() > 0) {
        // The ordering row: a switch, the genre stays as it is.
        CatalogView().recentFirst = !CatalogView().recentFirst;
    } else if (id >= 1 && id <= static_cast<int32_t>(genres.size())) {
        CatalogView().genre = genres[id - 1].first;
    } else {
        CatalogView().genre.clear();
    }
    // The filter is re-applied before closing so the catalog behind reflects the choice.
    ApplyFilter();
    CloseOverlay();
}

int32_t GenrePickerFocus() {
    const std::string& genre = CatalogView().genre;
    const std::vector<std::pair<std::string, int>> genres = GenreList(CatalogView().games);
    for (size_t i = 0; i < genres.size(); ++i) {
        // Returns 0 both for no genre and for a genre no longer in the list.
        if (genres[i].first == genre) return static_cast<int32_t>(i) + 1;
    }
    return 0;
}
