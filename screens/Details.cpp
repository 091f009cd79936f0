/*
 * Draws the selected game's details panel and turns presses on its button row into actions.
 * DetailButtons builds the row from the game's current state: a running download, an update,
 * install, saved state, card data and the armed confirm flags. DrawButtonRow and ActivateDetail
 * both rebuild the row, so a click index resolves to the action that was drawn. Card-data and
 * saved-state answers are cached per game id in Details() maps, and the Forget functions drop them
 * when the disk may have changed. Downloads stay in Details().downloads until
 * SweepFinishedDownloads erases the finished ones.
 */
#include "screens/Details.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "catalog/Catalog.h"
#include "catalog/GameFiles.h"
#include "screens/CatalogView.h"
#include "screens/Modes.h"
#include "screens/PlayedText.h"
#include "ui/Fonts.h"
#include "ui/ImageCache.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"
#include "util/Files.h"

namespace {

// True only when a play hook is set and reports a pending fetch; with no hook nothing is pending.
// While true, Play, ConfirmPlay and Continue do nothing.
bool PlayPending() {
    const DetailsLinks& links = DetailLinks();
    return links.playPending && links.playPending();
}

const char* const kDot = "  \xC2\xB7  ";       // "  ·  "
const char* const kStar = "\xE2\x98\x85";      // "★"
const char* const kEllipsis = "\xE2\x80\xA6";  // "…"
constexpr uint32_t kAccent = 0xFF8F86FF;

// Returns 0 both when the game has no ratings entry and when its stored own rating is 0; callers
// treat 0 as not rated.
int32_t OwnStars(const Game& game) {
    auto found = Details().ratings.find(game.id);
    return found == Details().ratings.end() ? 0 : found->second.mine;
}

// Rate and report need an account; signed out, the sign-in prompt comes first.
void OpenDialog(DialogKind kind, int32_t focus) {
    // The kind is set and the generation bumped on every open, before the mode is chosen, so the
    // dialog state is ready even when the sign-in prompt comes first; only a report clears its
    // text.
    RateReport().kind = kind;
    ++RateReport().generation;
    if (kind == DialogKind::Report) RateReport().reportText.clear();
    const UiMode mode = kind == DialogKind::Rate ? UiMode::Rate : UiMode::Report;
    // Signed out, the requested focus is dropped and the prompt opens with focus 0.
    if (SignedIn()) {
        SetMode(mode, focus);
    } else {
        SetMode(UiMode::SignInPrompt, 0);
    }
}

// Each part after the author is prefixed with the dot separator and skipped when empty (year when
// 0). For example, author "A", genre "Puzzle", no version and year 2020 give "A · Puzzle · 2020";
// an empty author makes the line start with the separator.
std::string FactsLine(const Game& game) {
    std::string facts = game.author;
    if (!game.genre.empty()) facts += kDot + game.genre;
    if (!game.version.empty()) facts += kDot + ("v" + game.version);
    if (game.year != 0) facts += kDot + std::to_string(game.year);
    return facts;
}

void DrawRating(const Game& game, float r) {
    auto found = Details().ratings.find(game.id);
    if (found != Details().ratings.end() && found->second.count > 0) {
        const social::Rating& rating = found->second;
        // Star j is full when the average reaches j + 0.75, half from j + 0.25, else dim. For
        // example, average 3.4 lights stars 0 to 2 fully (3.4 ≥ 2.75), star 3 half (≥ 3.25 but <
        // 3.75) and leaves star 4 dim.
        for (int j = 0; j < 5; ++j) {
            const uint32_t colour = rating.average >= j + 0.75   ? 0xFFFFB35C
                                    : rating.average >= j + 0.25 ? 0xFFB08040
                                                                 : 0xFF3C3864;
            DrawText(kStar, r + 14.7f * j, 312, 14, colour, false);
        }
        char average[32];
        snprintf(average, sizeof average, "%.1f", rating.average);
        DrawText(std::string(average) + " (" + std::to_string(rating.count) + ")", r + 79.5f, 314, 13,
                 colours::kSecondary, false);
    } else if (!Details().ratings.empty()) {
        DrawText("No ratings yet", r, 314, 13, colours::kFaint, false);
    }
}

void DrawStateLine(const Game& game, const Download* download) {
    std::string text;
    uint32_t colour;
    // The first matching case wins: status-line error, pending fetch, active download, update,
    // installed, and otherwise the download offer.
    const std::string& status = CatalogView().statusLine;
    if (!status.empty()) {
        text = status;
        colour = colours::kError;
    } else if (PlayPending()) {
        text = std::string("Getting the memory card from your account") + kEllipsis;
        colour = kAccent;
    } else if (download) {
        text = download->verifying ? std::string("Checking the game") + kEllipsis
                                   : std::string("Downloading") + kEllipsis;
        colour = kAccent;
    } else if (HasUpdate(game)) {
        text = "A new version of this game is available.";
        colour = colours::kWarning;
    } else if (IsInstalled(game)) {
        colour = colours::kSuccess;
        // With card data present, "synced" shows only when signed in and CardSynced agrees;
        // otherwise the card is reported as saved.
        if (!CardHoldsData(game)) {
            text = "Downloaded on this PC. Plays offline.";
        } else if (SignedIn() && CardSynced(game)) {
            text = std::string("Downloaded. Plays offline.") + kDot + "Memory card synced";
        } else {
            text = std::string("Downloaded. Plays offline.") + kDot + "Memory card saved";
        }
    } else {
        text = "Download " + SizeText(game) + " once, then play offline.";
        colour = colours::kSecondary;
    }
    DrawText(text, 78, 443, 14, colour, true, 572);
}

void DrawButtonRow(const Game& game) {
    const UiState& ui = Ui();
    // The row is rebuilt every frame from the current state, the same way ActivateDetail rebuilds
    // it.
    const std::vector<DetailButton> buttons = DetailButtons(game);
    float x = 78;
    for (size_t j = 0; j < buttons.size(); ++j) {
        const DetailButton& button = buttons[j];
        float width = MeasureText(button.label, 14, true) + 30;
        // Only the first, main button has a minimum width, 120.
        if (j == 0) width = std::max(width, 120.0f);
        // Focus needs catalog mode, panel 1 and a matching panelIndex. Hover is checked in any
        // mode and wins over focus below.
        const bool focused = ui.mode == UiMode::Catalog && CatalogView().panel == 1 &&
                             CatalogView().panelIndex == static_cast<int32_t>(j);
        const bool hovered = ui.pointerUsed && ui.pointerX >= x && ui.pointerX < x + width &&
                             ui.pointerY >= 482 && ui.pointerY < 520;
        uint32_t face;
        if (hovered) {
            face = button.primary ? colours::kPrimaryFocused : colours::kFaceFocused;
        } else if (button.primary) {
            face = focused ? colours::kPrimaryFocused : colours::kPrimary;
        } else {
            face = focused ? colours::kFaceFocused : colours::kFace;
        }
        DrawBox(x, 482, width, 38, 19, face, colours::kFocusRing, focused ? colours::kFocusRingWidth : 0);
        DrawTextCentered(button.label, x + width / 2, 493, 14, LabelColourOn(face), true);
        // The click carries the index j; ActivateDetail looks that index up in a freshly built
        // row.
        RegisterClick(x, 482, width, 38, kClickDetailsButton, static_cast<int32_t>(j));
        x += width + 10;
    }
}

int64_t NowMs() {
    // An injected clock replaces the system clock when set; otherwise milliseconds since the
    // epoch.
    if (DetailLinks().now) return DetailLinks().now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Where the player left off, in place of the screenshot: the last picture and how long ago,
// when the game can be continued. False when there is nothing to show.
bool DrawSavedState(const Game& game) {
    // Shown only for installed, current games, the same state in which DetailButtons offers
    // Continue.
    if (!IsInstalled(game) || HasUpdate(game)) return false;
    const SavedStateView& state = SavedState(game);
    if (!state.exists) return false;
    // SavedState has just filled this cache entry; it is reached here mutably so the texture made
    // below is kept for later frames.
    SavedStateView& view = Details().states[game.id];
    // The texture is made once, and only when the thumbnail holds at least width × height × 4
    // bytes; a 160 × 90 thumbnail needs 57,600.
    if (view.texture == 0 && !view.thumbnail.empty() &&
        view.thumbnail.size() >= size_t(view.width) * view.height * 4) {
        view.texture = TextureFromPixels(view.thumbnail.data(), view.width, view.height, true).name;
    }
    // Without a texture the age badge still shows, over the black box DrawDetails drew first.
    if (view.texture != 0) DrawImage({view.texture, view.width, view.height}, 674, 284, 272, 153, 8, true, 1);
    const std::string age = PlayedAgoText(view.savedMs, NowMs());
    const float width = MeasureText(age, 12, true) + 20;
    DrawBox(682, 403, width, 26, 13, 0xD0050410, 0, 0);
    DrawText(age, 692, 408, 12, colours::kText, true);
    return true;
}

}  // namespace

// The first, primary button follows a fixed priority: Cancel while downloading, Update, Download
// with the size, or Continue plus a secondary Play when a saved state exists, else Play. Delete
// and Clear card are added only when not downloading. Website, Rate, Share and Report always close
// the row, so their indices shift with the state.
std::vector<DetailButton> DetailButtons(const Game& game) {
    const bool downloading = ActiveDownload(game.id) != nullptr;
    const bool installed = IsInstalled(game);
    std::vector<DetailButton> buttons;
    if (downloading) {
        buttons.push_back({"Cancel", true, DetailAction::Cancel});
    } else if (HasUpdate(game)) {
        buttons.push_back({"Update", true, DetailAction::Download});
    } else if (!installed) {
        buttons.push_back({std::string("Download") + kDot + SizeText(game), true, DetailAction::Download});
    } else if (SavedState(game).exists) {
        buttons.push_back({"Continue", true, DetailAction::Continue});
        buttons.push_back(Details().playArmed
                              ? DetailButton{"Start over? Select again", false, DetailAction::ConfirmPlay}
                              : DetailButton{"Play", false, DetailAction::Play});
    } else {
        buttons.push_back({"Play", true, DetailAction::Play});
    }
    if (installed && !downloading) {
        buttons.push_back(Details().deleteArmed
                              ? DetailButton{"Delete? Select again", false, DetailAction::ConfirmDelete}
                              : DetailButton{"Delete", false, DetailAction::Delete});
    }
    if (!downloading && CardHoldsData(game)) {
        buttons.push_back(Details().clearArmed
                              ? DetailButton{"Clear? Select again", false, DetailAction::ConfirmClearCard}
                              : DetailButton{"Clear card", false, DetailAction::ClearCard});
    }
    buttons.push_back({"Website", false, DetailAction::Website});
    const int32_t mine = OwnStars(game);
    // A rated game shows its own stars, e.g. "Yours ★4"; an unrated one shows the rate label.
    buttons.push_back(
        {mine > 0 ? std::string("Yours ") + kStar + std::to_string(mine) : std::string(kStar) + " Rate",
         false, DetailAction::Rate});
    buttons.push_back({"Share", false, DetailAction::Share});
    buttons.push_back({"Report", false, DetailAction::Report});
    return buttons;
}

// The first call per id reads the card through HasCardData; later calls answer from the map until
// ForgetCardData erases the entry.
bool CardHoldsData(const Game& game) {
    std::map<std::string, bool>& known = Details().cardData;
    const auto found = known.find(game.id);
    if (found != known.end()) return found->second;
    const bool holds = HasCardData(game);
    known.emplace(game.id, holds);
    return holds;
}

void ForgetCardData(const std::string& id) {
    Details().cardData.erase(id);
}

// A failed header read is cached as well, as a view that does not exist, so a missing file is not
// read again until ForgetSavedState. The returned reference points into the map and stays valid
// until that entry is erased.
const SavedStateView& SavedState(const Game& game) {
    std::map<std::string, SavedStateView>& known = Details().states;
    const auto found = known.find(game.id);
    if (found != known.end()) return found->second;
    SavedStateView view;
    StateHeader header;
    if (ReadStateHeader(StatePath(game), header)) {
        view.exists = true;
        view.savedMs = header.savedMs;
        view.width = header.thumbnailWidth;
        view.height = header.thumbnailHeight;
        view.thumbnail = std::move(header.thumbnail);
    }
    return known.emplace(game.id, std::move(view)).first->second;
}

void ForgetSavedState(const std::string& id) {
    std::map<std::string, SavedStateView>& known = Details().states;
    const auto found = known.find(id);
    if (found == known.end()) return;
    // The texture is rebuilt from the cached fields so it is released before the entry goes; this
    // runs even when no texture was ever made.
    Texture texture{found->second.texture, found->second.width, found->second.height};
    DeleteTexture(texture);
    known.erase(found);
}

void RememberSavedState(const std::string& id, const StateHeader* header) {
    // Forgetting first releases any old texture. With a null header no entry remains, so the next
    // SavedState reads the file.
    ForgetSavedState(id);
    if (!header) return;
    SavedStateView view;
    view.exists = true;
    view.savedMs = header->savedMs;
    view.width = header->thumbnailWidth;
    view.height = header->thumbnailHeight;
    // The thumbnail is copied because the header is const.
    view.thumbnail = header->thumbnail;
    Details().states.emplace(id, std::move(view));
}

void ActivateDetail(int32_t index) {
    const Game* selected = SelectedGame();
    if (!selected) return;
    const Game game = *selected;  // the actions below may change the lists
    const std::vector<DetailButton> buttons = DetailButtons(game);
    // The index is checked against a row built from the same state as the drawn one.
    if (index < 0 || index >= static_cast<int32_t>(buttons.size())) return;
    const DetailAction action = buttons[index].action;

    // Any other button disarms a confirm state.
    if (action != DetailAction::Delete && action != DetailAction::ConfirmDelete)
        Details().deleteArmed = false;
    if (action != DetailAction::ClearCard && action != DetailAction::ConfirmClearCard)
        Details().clearArmed = false;
    if (action != DetailAction::Play && action != DetailAction::ConfirmPlay) Details().playArmed = false;

    switch (action) {
        case DetailAction::Download:
            CatalogView().statusLine.clear();
            // Any earlier entry for the id is replaced, and the status line is cleared so an old
            // failure no longer shows.
            Details().downloads[game.id] = Download::Start(game);
            TrackUsage("download", game);
            break;
        case DetailAction::Cancel:
            // Cancel only raises a flag. The entry stays until the sweep finds it done, and its
            // "cancelled" error is not shown.
            if (Download* download = ActiveDownload(game.id)) download->cancel = true;
            break;
        case DetailAction::Play:
            // Over a saved state, starting over asks first: the state stays until the next leave,
            // but a slip of the finger should not cost the player their place.
            if (SavedState(game).exists) {
                Details().playArmed = true;
            } else if (DetailLinks().play && !PlayPending()) {
                DetailLinks().play(game);
            }
            break;
        case DetailAction::ConfirmPlay:
            Details().playArmed = false;
            if (DetailLinks().play && !PlayPending()) DetailLinks().play(game);
            break;
        case DetailAction::Continue:
            if (DetailLinks().resume && !PlayPending()) DetailLinks().resume(game);
            break;
        case DetailAction::Delete:
            Details().deleteArmed = true;
            break;
        case DetailAction::ConfirmDelete:
            Uninstall(game);
            ForgetCardData(game.id);
            Details().deleteArmed = false;
            // The row shrinks after a delete, so the focus index goes back to 0 rather than
            // pointing past its end.
            CatalogView().panelIndex = 0;
            break;
        case DetailAction::ClearCard:
            Details().clearArmed = true;
            break;
        case DetailAction::ConfirmClearCard:
            RemoveCard(game);
            ForgetCardData(game.id);
            Details().clearArmed = false;
            // The row shrinks here too once the card is empty, so the index is reset the same way.
            CatalogView().panelIndex = 0;
            break;
        case DetailAction::Website:
            // The game's page opens in the system browser.
            util::OpenUrl(catalog::GamePage(game));
            break;
        case DetailAction::Share: {
            const std::string text = "I'm playing " + game.title +
                                     " on Tessaron, pixel art games for the Pixon32 console. " +
                                     catalog::GamePage(game);
            // The message is placed on the system clipboard.
            SDL_SetClipboardText(text.c_str());
            ShowToast("Link copied: paste it anywhere to share " + game.title + ".");
            TrackUsage("share", game);
            break;
        }
        case DetailAction::Report:
            OpenDialog(DialogKind::Report, 0);
            break;
        case DetailAction::Rate: {
            const int32_t mine = OwnStars(game);
            // The dialog focus is own stars minus one, so 3 stars give focus 2; an unrated game
            // starts at 4, the fifth star.
            OpenDialog(DialogKind::Rate, mine > 0 ? mine - 1 : 4);
            break;
        }
    }
}

void LoadRatings() {
    // On failure the previous map is kept; on success it is replaced whole.
    RequestRatings([](bool ok, RatingsMap ratings) {
        if (ok) Details().ratings = std::move(ratings);
    });
}

void SweepFinishedDownloads() {
    const Game* selected = SelectedGame();
    // erase returns the next entry, so the iterator moves on by hand only for unfinished
    // downloads.
    for (auto entry = Details().downloads.begin(); entry != Details().downloads.end();) {
        const Download& download = *entry->second;
        if (!download.done) {
            ++entry;
            continue;
        }
        // Only the selected game's failure reaches the status line, and a "cancelled" error never
        // does; failures of other games are dropped without a message.
        if (!download.error.empty() && download.error != "cancelled" && selected &&
            selected->id == entry->first) {
            CatalogView().statusLine = DownloadFailureText(download.error);
        }
        ForgetCardData(entry->first);  // a finished download may have installed the game
        entry = Details().downloads.erase(entry);
    }
}

void DrawDetails() {
    const Game* selected = SelectedGame();
    if (!selected) return;
    const Game& game = *selected;
    const Download* download = ActiveDownload(game.id);

    DrawBox(56, 266, 912, 270, 14, 0xCC17152B, 0, 0);
    DrawText(game.title, 78, 282, 22, colours::kText, true, 572);
    // DrawText returns the drawn width, capped here at 422, so the rating starts 14 past the end
    // of the facts.
    const float factsWidth = DrawText(FactsLine(game), 78, 314, 13, colours::kSecondary, false, 422);
    DrawRating(game, 78 + factsWidth + 14);

    // The description is wrapped to at most three lines, 19 apart.
    const std::vector<std::string> lines = WrapText(game.description, 14, false, 572, 3);
    for (size_t j = 0; j < lines.size(); ++j) {
        DrawText(lines[j], 78, 338 + 19.0f * j, 14, colours::kText, false);
    }
    const std::string inputs = InputText(game);
    if (!inputs.empty()) DrawText(inputs, 78, 401, 13, colours::kSecondary, false, 572);
    DrawText(game.controls, 78, 419, 13, colours::kSecondary, false, 572);

    DrawStateLine(game, download);
    // The bar shows only once the total is known, and the share is capped at 1 so an over-count
    // cannot overrun it.
    if (download && download->total > 0) {
        const double share = std::min(1.0, double(download->received) / double(download->total));
        DrawBox(78, 465, 572, 6, 3, colours::kFaceFocused, 0, 0);
        DrawBox(78, 465, static_cast<float>(572 * share), 6, 3, kAccent, 0, 0);
    }
    DrawButtonRow(game);

    // A black backing fills the picture area before any image loads.
    DrawBox(674, 284, 272, 153, 8, 0xFF000000, 0, 0);
    if (!DrawSavedState(game)) {
        // The second screenshot is preferred, else the cover; nothing is drawn until GetImage has
        // a texture.
        const std::string& picture = game.screenshots.size() >= 2 ? game.screenshots[1] : game.cover;
        if (const Texture* texture = GetImage(picture, 272, 153))
            DrawImage(*texture, 674, 284, 272, 153, 8, true, 1);
    }

    float below = 451;
    // The offline note pushes the play record down by 16.
    if (CatalogView().status == catalog::Status::Cached) {
        DrawText("Offline: showing the games you already had.", 674, below, 12, colours::kWarning, false,
                 272);
        below += 16;
    }
    const auto record = GamePlayRecords().find(game.id);
    if (record != GamePlayRecords().end()) {
        DrawText(PlayRecordText(record->second, NowMs()), 674, below, 12, colours::kSecondary, false, 272);
    }
}
