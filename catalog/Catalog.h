// Reading catalog.json into Game records, the catalog server's addresses, and the short
// texts the screens show for a game.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "catalog/Game.h"
#include "util/JsonStream.h"

namespace catalog {

// The catalog server's base address, ending in "/": TESSARON_CATALOG when set, else the
// address the program was built with.
std::string BaseAddress();
// The game's page on the catalog server.
std::string GamePage(const Game& game);

}  // namespace catalog

// Fills games with the valid entries of a catalog document, in document order, resolving
// relative names against base. False only when the text is not JSON; a document without a
// "games" array gives true and an empty list.
// The list is read entry by entry: the document's parsed form is never whole.
bool ParseCatalog(std::string_view text, const std::string& base, std::vector<Game>& games);
// The same, the document read a piece at a time from source, so that it is never in memory whole.
bool ParseCatalog(const util::JsonSource& source, const std::string& base, std::vector<Game>& games);
// The same against catalog::BaseAddress().
bool ParseCatalog(std::string_view text, std::vector<Game>& games);

// One game as a catalog document of its own, its addresses absolute: ParseCatalog of it with
// an empty base gives the game back.
std::string CatalogEntryText(const Game& game);

// The download size in megabytes: "1.5 MB" below 10 MB, "12 MB" from there on.
std::string SizeText(const Game& game);
// The supported inputs as labels ("Gamepad  ·  TV remote"); unknown kinds are skipped.
std::string InputText(const Game& game);
