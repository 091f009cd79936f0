/*
 * Builds a game's file paths from its id under the storage folder's roms or saves folder; the
 * cartridge, partial-download and card names also depend on whether the download is zipped.
 */
#include "catalog/GamePaths.h"

#include "util/Files.h"

std::string RomPath(const Game& game) {
    return util::DataDir("roms") + "/" + game.id + (game.zipped ? ".p32.zip" : ".p32");
}

std::string PartPath(const Game& game) {
    return util::DataDir("roms") + "/" + game.id + (game.zipped ? ".zip.part" : ".p32.part");
}

std::string ShaPath(const Game& game) {
    return util::DataDir("roms") + "/" + game.id + ".sha";
}

std::string EntryPath(const Game& game) {
    return util::DataDir("roms") + "/" + game.id + ".json";
}

std::string CardPath(const Game& game) {
    return util::DataDir("saves") + "/" + game.id + (game.zipped ? ".p32.memc" : ".memc");
}
