#include "screens/CatalogFilter.h"

#include <array>
#include <cctype>
#include <map>

namespace {

// The second byte of a two-byte character that starts with 0xC3, and the letter it folds to.
constexpr std::pair<unsigned char, char> kAccents[] = {
    {0xA1, 'a'}, {0xA0, 'a'}, {0xA4, 'a'}, {0xA2, 'a'}, {0xA3, 'a'}, {0x81, 'a'},  // á à ä â ã Á
    {0xA9, 'e'}, {0xA8, 'e'}, {0xAB, 'e'}, {0xAA, 'e'}, {0x89, 'e'},               // é è ë ê É
    {0xAD, 'i'}, {0xAC, 'i'}, {0xAF, 'i'}, {0xAE, 'i'}, {0x8D, 'i'},               // í ì ï î Í
    {0xB3, 'o'}, {0xB2, 'o'}, {0xB6, 'o'}, {0xB4, 'o'}, {0xB5, 'o'}, {0x93, 'o'},  // ó ò ö ô õ Ó
    {0xBA, 'u'}, {0xB9, 'u'}, {0xBC, 'u'}, {0xBB, 'u'}, {0x9A, 'u'}, {0x9C, 'u'},  // ú ù ü û Ú Ü
    {0xB1, 'n'}, {0x91, 'n'},                                                      // ñ Ñ
    {0xA7, 'c'}, {0x87, 'c'},                                                      // ç Ç
};

struct FoldTables {
    std::array<char, 256> lower{};   // tolower of every byte
    std::array<char, 256> accent{};  // after 0xC3: the plain letter, or 0 when not in the table
    FoldTables() {
        for (int b = 0; b < 256; ++b) lower[b] = static_cast<char>(std::tolower(b));
        for (const auto& [second, letter] : kAccents) accent[second] = letter;
    }
};

const FoldTables& Tables() {
    static const FoldTables tables;
    return tables;
}

// Appends text folded to folded.
void AppendFolded(const std::string& text, std::string& folded) {
    const FoldTables& tables = Tables();
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == 0xC3 && i + 1 < text.size()) {
            const char letter = tables.accent[static_cast<unsigned char>(text[i + 1])];
            if (letter != 0) {
                folded += letter;
                ++i;
                continue;
            }
        }
        folded += tables.lower[byte];
    }
}

}  // namespace

std::string FoldForSearch(const std::string& text) {
    std::string folded;
    folded.reserve(text.size());
    AppendFolded(text, folded);
    return folded;
}

void AppendSearchableText(const Game& game, std::string& text) {
    // Field by field, as the fields joined by spaces fold: a space completes no accented letter.
    AppendFolded(game.title, text);
    text += ' ';
    AppendFolded(game.description, text);
    text += ' ';
    AppendFolded(game.author, text);
    text += ' ';
    AppendFolded(game.genre, text);
}

std::string SearchableText(const Game& game) {
    std::string text;
    AppendSearchableText(game, text);
    return text;
}

std::vector<std::string> SearchWords(const std::string& searchText) {
    const std::string folded = FoldForSearch(searchText);
    std::vector<std::string> words;
    size_t start = 0;
    while (start <= folded.size()) {
        size_t end = folded.find(' ', start);
        if (end == std::string::npos) end = folded.size();
        if (end > start) words.push_back(folded.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

bool PassesFilter(const Game& game, std::string_view searchable, const std::string& genre,
                  const std::vector<std::string>& words) {
    if (!genre.empty() && game.genre != genre) return false;
    for (const std::string& word : words) {
        if (searchable.find(word) == std::string_view::npos) return false;
    }
    return true;
}

std::vector<std::pair<std::string, int>> GenreList(const std::vector<Game>& games) {
    std::map<std::string, int> counts;  // std::string orders by unsigned bytes
    for (const Game& game : games) {
        if (!game.genre.empty()) ++counts[game.genre];
    }
    return {counts.begin(), counts.end()};
}
