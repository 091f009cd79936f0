// The catalog's search and genre filter as plain functions: accent folding, which games pass,
// and the genre list with its counts. No drawing; usable without a window.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "catalog/Game.h"

// Lower-cases ASCII and turns the common accented Latin letters (two-byte UTF-8 starting with
// 0xC3) into their plain lower-case letter, so "Café" and "cafe" compare equal.
std::string FoldForSearch(const std::string& text);
// What a search looks through: title, description, author and genre, folded.
std::string SearchableText(const Game& game);
// The same, appended to text: the texts of a whole catalog go into one string.
void AppendSearchableText(const Game& game, std::string& text);
// The search text folded and split at spaces, empty words dropped.
std::vector<std::string> SearchWords(const std::string& searchText);
// Whether a game passes: its genre equals the filter byte for byte (an empty filter takes
// every genre) and every word occurs in its searchable text.
bool PassesFilter(const Game& game, std::string_view searchable, const std::string& genre,
                  const std::vector<std::string>& words);
// Every distinct non-empty genre with the number of games that have it, sorted byte-wise.
std::vector<std::pair<std::string, int>> GenreList(const std::vector<Game>& games);
