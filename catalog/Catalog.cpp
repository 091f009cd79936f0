#include "catalog/Catalog.h"

#include <cstdio>
#include <cstdlib>

#include "util/BuildSettings.h"
#include "util/Json.h"

namespace catalog {

std::string BaseAddress() {
    const char* override = std::getenv("TESSARON_CATALOG");
    if (override && *override) return override;
    return util::build::kCatalogUrl;
}

std::string GamePage(const Game& game) {
    return BaseAddress() + "games/" + game.id + "/";
}

}  // namespace catalog

namespace {

// The id ends up in file names and request paths, so only a plain alphabet is allowed.
bool IsValidId(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

bool EndsWith(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

Game ReadGame(const util::Json& entry, const std::string& base) {
    Game game;
    game.id = entry["id"].Text();
    game.title = entry["title"].Text();
    game.author = entry["author"].Text();
    game.genre = entry["genre"].Text();
    game.version = entry["version"].Text();
    game.description = entry["description"].Text();
    game.controls = entry["controls"].Text();
    game.year = static_cast<int32_t>(entry["year"].Int());
    game.size = entry["size"].Int();
    game.sha256 = entry["sha256"].Text();
    game.kofi = entry["kofi"].Text();
    const util::Json& input = entry["input"];
    if (input.kind == util::Json::Array) {
        for (const util::Json& item : input.items) game.input.push_back(item.Text());
    }
    const util::Json& download = entry["download"];
    if (download.kind == util::Json::String) {
        game.download = base + download.text;
        game.download_size = entry["download_size"].Int();
        // ".zip" alone is five bytes short of a name; the suffix test is case-sensitive.
        game.zipped = game.download.size() >= 5 && EndsWith(game.download, ".zip");
    } else {
        game.download = base + entry["rom"].Text();
        game.download_size = game.size;
        game.zipped = false;
    }
    game.cover = base + entry["cover"].Text();
    const util::Json& screenshots = entry["screenshots"];
    if (screenshots.kind == util::Json::Array) {
        for (const util::Json& item : screenshots.items) game.screenshots.push_back(base + item.Text());
    }
    return game;
}

}  // namespace

bool ParseCatalog(const std::string& text, const std::string& base, std::vector<Game>& games) {
    games.clear();
    bool ok = false;
    util::Json root = util::ParseJson(text, ok);
    if (!ok) return false;
    util::Json* list = nullptr;
    for (auto& [key, value] : root.members) {
        if (key == "games") {
            list = &value;
            break;
        }
    }
    if (!list || list->kind != util::Json::Array) return true;
    games.reserve(list->items.size());
    for (util::Json& entry : list->items) {
        Game game = ReadGame(entry, base);
        if (IsValidId(game.id) && game.sha256.size() == 64) games.push_back(std::move(game));
        // The parsed form takes several times the games it becomes; letting each entry go as
        // it is read keeps a huge catalog from holding both at once.
        entry = util::Json();
    }
    games.shrink_to_fit();
    return true;
}

bool ParseCatalog(const std::string& text, std::vector<Game>& games) {
    return ParseCatalog(text, catalog::BaseAddress(), games);
}

std::string SizeText(const Game& game) {
    double megabytes = static_cast<double>(game.download_size) / 1000000.0;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, game.download_size < 10000000 ? "%.1f MB" : "%.0f MB", megabytes);
    return buffer;
}

std::string InputText(const Game& game) {
    std::string text;
    for (const std::string& kind : game.input) {
        const char* label = kind == "gamepad" ? "Gamepad" : kind == "tv_remote" ? "TV remote" : nullptr;
        if (!label) continue;
        if (!text.empty()) text += "  ·  ";
        text += label;
    }
    return text;
}
