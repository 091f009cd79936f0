#include "catalog/Catalog.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unordered_set>

#include "util/BuildSettings.h"
#include "util/Json.h"
#include "util/JsonStream.h"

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

// The valid entries of the list read by parseList (one of util::ParseJsonList's forms).
template <typename ParseList>
bool ReadCatalog(const ParseList& parseList, const std::string& base, std::vector<Game>& games) {
    games.clear();
    std::vector<Game> read;
    // Two tiles of one id would share one install: the first entry is the game.
    std::unordered_set<std::string> ids;
    const bool ok = parseList([&](util::Json& entry) {
        Game game = ReadGame(entry, base);
        if (!IsValidId(game.id) || game.sha256.size() != 64) return;
        if (ids.insert(game.id).second) {
            read.push_back(std::move(game));
        } else {
            std::fprintf(stderr, "catalog: another entry with the id %s was left out\n", game.id.c_str());
        }
    });
    if (!ok) return false;
    // No shrink_to_fit: it would copy a big list whole, holding both copies at once, while the
    // room past the last game is never written and so takes no memory of a large list's.
    games = std::move(read);
    return true;
}

}  // namespace

bool ParseCatalog(std::string_view text, const std::string& base, std::vector<Game>& games) {
    return ReadCatalog(
        [text](const std::function<void(util::Json&)>& each) {
            return util::ParseJsonList(text, "games", each);
        },
        base, games);
}

bool ParseCatalog(const util::JsonSource& source, const std::string& base, std::vector<Game>& games) {
    return ReadCatalog(
        [&source](const std::function<void(util::Json&)>& each) {
            return util::ParseJsonList(source, "games", each);
        },
        base, games);
}

std::string CatalogEntryText(const Game& game) {
    using util::JsonQuote;
    auto list = [](const std::vector<std::string>& items) {
        std::string text = "[";
        for (const std::string& item : items) text += (text.size() > 1 ? "," : "") + JsonQuote(item);
        return text + "]";
    };
    std::string text =
        "{\"games\":[{\"id\":" + JsonQuote(game.id) + ",\"title\":" + JsonQuote(game.title) +
        ",\"author\":" + JsonQuote(game.author) + ",\"genre\":" + JsonQuote(game.genre) +
        ",\"version\":" + JsonQuote(game.version) + ",\"description\":" + JsonQuote(game.description) +
        ",\"controls\":" + JsonQuote(game.controls) + ",\"year\":" + std::to_string(game.year) +
        ",\"size\":" + std::to_string(game.size) + ",\"sha256\":" + JsonQuote(game.sha256) +
        ",\"kofi\":" + JsonQuote(game.kofi) + ",\"input\":" + list(game.input);
    // "rom" for a plain cartridge, so that an address ending in .zip cannot make it a zipped one.
    if (game.zipped) {
        text += ",\"download\":" + JsonQuote(game.download) +
                ",\"download_size\":" + std::to_string(game.download_size);
    } else {
        text += ",\"rom\":" + JsonQuote(game.download);
    }
    return text + ",\"cover\":" + JsonQuote(game.cover) + ",\"screenshots\":" + list(game.screenshots) +
           "}]}";
}

bool ParseCatalog(std::string_view text, std::vector<Game>& games) {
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
