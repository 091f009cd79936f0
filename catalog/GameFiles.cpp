/*
 * Answers what the screens ask about a game's files under the storage folder: whether its
 * cartridge and installed digest are present, whether the catalog's digest differs, and whether
 * its memory card holds data; it also removes those files. IsInstalled and HasUpdate both read the
 * .sha file through InstalledDigest, which trims trailing whitespace so that a line ending after
 * the digest changes neither its length nor the comparison.
 */
#include "catalog/GameFiles.h"

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/GamePaths.h"
#include "util/Files.h"

namespace {

// A card file starts with an 8-byte signature; the 80 bytes after it are the first saved data.
constexpr int64_t kCardDataStart = 8;
constexpr int64_t kCardDataEnd = 88;

std::string TrimEnd(std::string text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n' || text.back() == '\v' || text.back() == '\f')) {
        text.pop_back();
    }
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

std::string InstalledDigest(const Game& game) {
    return TrimEnd(util::ReadText(ShaPath(game)));
}

}  // namespace

bool IsInstalled(const Game& game) {
    // 64 characters is the length of a hex SHA-256, so an empty or cut .sha file counts as not
    // installed.
    return util::FileSize(RomPath(game)) > 0 && InstalledDigest(game).size() == 64;
}

bool HasUpdate(const Game& game) {
    return IsInstalled(game) && Lower(InstalledDigest(game)) != Lower(game.sha256);
}

void Uninstall(const Game& game) {
    util::RemoveFile(RomPath(game));
    util::RemoveFile(PartPath(game));
    util::RemoveFile(ShaPath(game));
    util::RemoveFile(EntryPath(game));
}

bool HasCardData(const Game& game) {
    const std::string path = CardPath(game);
    if (util::FileSize(path) < kCardDataEnd) return false;
    std::vector<uint8_t> card;
    // The size is checked again after reading, which keeps card[87] in range even if the file
    // changed between the two calls.
    if (!util::ReadFile(path, card) || static_cast<int64_t>(card.size()) < kCardDataEnd) return false;
    for (int64_t i = kCardDataStart; i < kCardDataEnd; ++i) {
        if (card[i] != 0) return true;
    }
    return false;
}

void DeleteCard(const Game& game) {
    util::RemoveFile(CardPath(game));
}
