#include "screens/Details.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cstdio>

#include "catalog/Catalog.h"
#include "catalog/GameFiles.h"
#include "catalog/ImageCache.h"
#include "screens/Catalog.h"
#include "screens/RateReport.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"
#include "util/Files.h"

namespace {

DetailsState details;
DetailsLinks links;

bool PlayPending() {
    return links.playPending && links.playPending();
}

const char* const kDot = "  \xC2\xB7  ";       // "  ·  "
const char* const kStar = "\xE2\x98\x85";      // "★"
const char* const kEllipsis = "\xE2\x80\xA6";  // "…"
constexpr uint32_t kAccent = 0xFF8F86FF;

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

int32_t OwnStars(const Game& game) {
    auto found = details.ratings.find(game.id);
    return found == details.ratings.end() ? 0 : found->second.mine;
}

// Rate and report need an account; signed out, the sign-in prompt comes first.
void OpenDialog(DialogKind kind, int32_t focus) {
    RateReport().kind = kind;
    if (kind == DialogKind::Report) RateReport().reportText.clear();
    const UiMode mode = kind == DialogKind::Rate ? UiMode::Rate : UiMode::Report;
    if (SignedIn()) {
        SetMode(mode, focus);
    } else {
        SetMode(UiMode::SignInPrompt, 0);
    }
}

std::string FactsLine(const Game& game) {
    std::string facts = game.author;
    if (!game.genre.empty()) facts += kDot + game.genre;
    if (!game.version.empty()) facts += kDot + ("v" + game.version);
    if (game.year != 0) facts += kDot + std::to_string(game.year);
    return facts;
}

void DrawRating(const Game& game, float r) {
    auto found = details.ratings.find(game.id);
    if (found != details.ratings.end() && found->second.count > 0) {
        const social::Rating& rating = found->second;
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
    } else if (!details.ratings.empty()) {
        DrawText("No ratings yet", r, 314, 13, colours::kFaint, false);
    }
}

void DrawStateLine(const Game& game, const Download* download) {
    std::string text;
    uint32_t colour;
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
    const std::vector<DetailButton> buttons = DetailButtons(game);
    float x = 78;
    for (size_t j = 0; j < buttons.size(); ++j) {
        const DetailButton& button = buttons[j];
        float width = MeasureText(button.label, 14, true) + 30;
        if (j == 0) width = std::max(width, 120.0f);
        const bool focused =
            ui.mode == UiMode::Catalog && ui.catalogPanel == 1 && ui.panelIndex == static_cast<int32_t>(j);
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
        DrawTextCentered(button.label, x + width / 2, 493, 14, colours::kText, true);
        RegisterClick(x, 482, width, 38, kClickDetailsButton, static_cast<int32_t>(j));
        x += width + 10;
    }
}

}  // namespace

DetailsState& Details() {
    return details;
}

DetailsLinks& DetailLinks() {
    return links;
}

Download* ActiveDownload(const std::string& id) {
    auto found = details.downloads.find(id);
    return found == details.downloads.end() ? nullptr : found->second.get();
}

std::vector<DetailButton> DetailButtons(const Game& game) {
    const bool downloading = ActiveDownload(game.id) != nullptr;
    const bool installed = IsInstalled(game);
    std::vector<DetailButton> buttons;
    if (downloading) {
        buttons.push_back({"Cancel", true});
    } else if (HasUpdate(game)) {
        buttons.push_back({"Update", true});
    } else if (!installed) {
        buttons.push_back({std::string("Download") + kDot + SizeText(game), true});
    } else {
        buttons.push_back({"Play", true});
    }
    if (installed && !downloading)
        buttons.push_back({details.deleteArmed ? "Delete? Select again" : "Delete"});
    if (!downloading && CardHoldsData(game)) {
        buttons.push_back({details.clearArmed ? "Clear? Select again" : "Clear card"});
    }
    buttons.push_back({"Website"});
    const int32_t mine = OwnStars(game);
    buttons.push_back(
        {mine > 0 ? std::string("Yours ") + kStar + std::to_string(mine) : std::string(kStar) + " Rate"});
    buttons.push_back({"Share"});
    buttons.push_back({"Report"});
    return buttons;
}

bool CardHoldsData(const Game& game) {
    const auto known = details.cardData.find(game.id);
    if (known != details.cardData.end()) return known->second;
    const bool holds = HasCardData(game);
    details.cardData.emplace(game.id, holds);
    return holds;
}

void ForgetCardData(const std::string& id) {
    details.cardData.erase(id);
}

void DisarmConfirms() {
    details.deleteArmed = false;
    details.clearArmed = false;
}

void ActivateDetail(int32_t index) {
    const Game* selected = SelectedGame();
    if (!selected) return;
    const Game game = *selected;  // the actions below may change the lists
    const std::vector<DetailButton> buttons = DetailButtons(game);
    if (index < 0 || index >= static_cast<int32_t>(buttons.size())) return;
    const std::string& label = buttons[index].label;

    if (!StartsWith(label, "Delete")) details.deleteArmed = false;
    if (!StartsWith(label, "Clear")) details.clearArmed = false;

    if (StartsWith(label, "Download") || label == "Update") {
        CatalogView().statusLine.clear();
        details.downloads[game.id] = Download::Start(game);
        TrackUsage("download", game);
    } else if (label == "Cancel") {
        if (Download* download = ActiveDownload(game.id)) download->cancel = true;
    } else if (label == "Play") {
        if (links.play && !PlayPending()) links.play(game);
    } else if (label == "Delete") {
        details.deleteArmed = true;
    } else if (label == "Delete? Select again") {
        Uninstall(game);
        ForgetCardData(game.id);
        details.deleteArmed = false;
        Ui().panelIndex = 0;
    } else if (label == "Clear card") {
        details.clearArmed = true;
    } else if (label == "Clear? Select again") {
        RemoveCard(game);
        ForgetCardData(game.id);
        details.clearArmed = false;
        Ui().panelIndex = 0;
    } else if (label == "Website") {
        util::OpenUrl(catalog::GamePage(game));
    } else if (label == "Share") {
        const std::string text = "I'm playing " + game.title +
                                 " on Tessaron, pixel art games for the Pixon32 console. " +
                                 catalog::GamePage(game);
        SDL_SetClipboardText(text.c_str());
        ShowToast("Link copied: paste it anywhere to share " + game.title + ".");
        TrackUsage("share", game);
    } else if (label == "Report") {
        OpenDialog(DialogKind::Report, 0);
    } else if (label == std::string(kStar) + " Rate" || StartsWith(label, std::string("Yours ") + kStar)) {
        const int32_t mine = OwnStars(game);
        OpenDialog(DialogKind::Rate, mine > 0 ? mine - 1 : 4);
    }
}

void LoadRatings() {
    RequestRatings([](bool ok, RatingsMap ratings) {
        if (ok) details.ratings = std::move(ratings);
    });
}

void SweepFinishedDownloads() {
    const Game* selected = SelectedGame();
    for (auto entry = details.downloads.begin(); entry != details.downloads.end();) {
        const Download& download = *entry->second;
        if (!download.done) {
            ++entry;
            continue;
        }
        if (!download.error.empty() && download.error != "cancelled" && selected &&
            selected->id == entry->first) {
            CatalogView().statusLine = DownloadFailureText(download.error);
        }
        ForgetCardData(entry->first);  // a finished download may have installed the game
        entry = details.downloads.erase(entry);
    }
}

void DrawDetails() {
    const Game* selected = SelectedGame();
    if (!selected) return;
    const Game& game = *selected;
    const Download* download = ActiveDownload(game.id);

    DrawBox(56, 266, 912, 270, 14, 0xCC17152B, 0, 0);
    DrawText(game.title, 78, 282, 22, colours::kText, true, 572);
    const float factsWidth = DrawText(FactsLine(game), 78, 314, 13, colours::kSecondary, false, 422);
    DrawRating(game, 78 + factsWidth + 14);

    const std::vector<std::string> lines = WrapText(game.description, 14, false, 572, 3);
    for (size_t j = 0; j < lines.size(); ++j) {
        DrawText(lines[j], 78, 338 + 19.0f * j, 14, colours::kText, false);
    }
    const std::string inputs = InputText(game);
    if (!inputs.empty()) DrawText(inputs, 78, 401, 13, colours::kSecondary, false, 572);
    DrawText(game.controls, 78, 419, 13, colours::kSecondary, false, 572);

    DrawStateLine(game, download);
    if (download && download->total > 0) {
        const double share = std::min(1.0, double(download->received) / double(download->total));
        DrawBox(78, 465, 572, 6, 3, colours::kFaceFocused, 0, 0);
        DrawBox(78, 465, static_cast<float>(572 * share), 6, 3, kAccent, 0, 0);
    }
    DrawButtonRow(game);

    DrawBox(674, 284, 272, 153, 8, 0xFF000000, 0, 0);
    const std::string& picture = game.screenshots.size() >= 2 ? game.screenshots[1] : game.cover;
    if (const Texture* texture = GetImage(picture)) DrawImage(*texture, 674, 284, 272, 153, 8, true, 1);

    if (CatalogView().status == catalog::Status::Cached) {
        DrawText("Offline: showing the games you already had.", 674, 451, 12, colours::kWarning, false, 272);
    }
}
