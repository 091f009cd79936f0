// democatalog_check SITE: reads SITE/catalog.json the way the program does and checks every
// game against the files beside it: the download and the pictures exist, and the digest and
// sizes describe the cartridge (the one inside the zip for a zipped game). The build fails
// on a catalog the program would drop games from or could not install.
#include <cstdio>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "util/ZipReader.h"
#include "util/Encoding.h"
#include "util/Files.h"

namespace {

// Counts every problem reported; main turns it into the exit status, so one bad field fails the
// check while every other game is still checked and reported.
int problems = 0;

void Problem(const std::string& game, const std::string& text) {
    std::fprintf(stderr, "democatalog_check: %s: %s\n", game.c_str(), text.c_str());
    ++problems;
}

// Accepts a file that reads, has more than eight bytes and carries the letters PNG at offsets 1 to
// 3; the picture itself is never decoded.
bool IsPng(const std::string& path) {
    std::vector<uint8_t> bytes;
    return util::ReadFile(path, bytes) && bytes.size() > 8 && bytes[1] == 'P' && bytes[2] == 'N' &&
           bytes[3] == 'G';
}

// ASCII only: A to Z gain 32, so "AB12" becomes "ab12"; every other byte passes unchanged, which
// lets a digest written in capitals still compare against Sha256Hex.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 is for wrong usage, kept apart from 1, which means the catalog failed.
    if (argc != 2) {
        std::fprintf(stderr, "usage: democatalog_check SITE\n");
        return 2;
    }
    // With SITE "site", the catalog is read from "site/catalog.json"; the download, cover and
    // screenshot fields that ParseCatalog fills from this same base are opened directly as files
    // below.
    const std::string base = std::string(argv[1]) + "/";
    std::vector<uint8_t> document;
    std::vector<Game> games;
    // A catalog that cannot be read or parsed stops the check at once with 1, before any game is
    // looked at.
    if (!util::ReadFile(base + "catalog.json", document) ||
        !ParseCatalog(std::string(document.begin(), document.end()), base, games)) {
        std::fprintf(stderr, "democatalog_check: %scatalog.json does not read\n", base.c_str());
        return 1;
    }
    // Parsing can succeed yet drop every game, so an empty result still counts as a problem.
    if (games.empty()) Problem("catalog", "no game survives reading");
    for (const Game& game : games) {
        for (const std::string* text : {&game.title, &game.author, &game.genre, &game.version,
                                        &game.description, &game.controls, &game.kofi}) {
            if (text->empty()) Problem(game.id, "a text field is empty");
        }
        if (game.input.empty() || game.year == 0) Problem(game.id, "no input kinds or no year");
        std::vector<uint8_t> download, cartridge;
        // Without the download's bytes there is no digest or size to check, so the rest of this
        // game is skipped.
        if (!util::ReadFile(game.download, download)) {
            Problem(game.id, "no file at " + game.download);
            continue;
        }
        std::string error;
        // If the zip cannot be read, the cartridge stays empty and the digest and size checks
        // below report as well.
        if (game.zipped) {
            if (!util::ReadZipCartridge(game.download, cartridge, error))
                Problem(game.id, "zip: " + error);
        } else {
            cartridge = download;
        }
        if (Lower(game.sha256) != util::Sha256Hex(cartridge.data(), static_cast<int>(cartridge.size())))
            Problem(game.id, "sha256 is not the cartridge's");
        // Example: a 1000-byte zip holding a 4096-byte cartridge needs size 4096 and download_size
        // 1000; for an unzipped game both describe the same bytes.
        if (game.size != static_cast<int64_t>(cartridge.size()))
            Problem(game.id, "size is not the cartridge's");
        if (game.download_size != static_cast<int64_t>(download.size()))
            Problem(game.id, "download_size is not the download's");
        if (!IsPng(game.cover)) Problem(game.id, "no cover picture at " + game.cover);
        if (game.screenshots.size() != 2) Problem(game.id, "not two screenshots");
        for (const std::string& shot : game.screenshots) {
            if (!IsPng(shot)) Problem(game.id, "no screenshot at " + shot);
        }
    }
    return problems ? 1 : 0;
}
