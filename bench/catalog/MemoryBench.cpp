// Peak resident memory of the program's largest catalog work: installing the largest demo
// game (and the zipped one), loading a catalog of 100,000 games, and fetching 1,000 covers.
// Each runs in a fresh child process, so a figure is that work's alone; the files are served
// by nginx, a separate process, so the served bytes are not counted.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/CatalogWorker.h"
#include "catalog/Download.h"
#include "catalog/GameFiles.h"
#include "catalog/ImageFetcher.h"
#include "catalog/ImageTable.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"
#include "util/Files.h"
#include "util/TaskQueue.h"

namespace {

namespace fs = std::filesystem;

// Entries written to the big catalog, and cover links made.
constexpr int kCatalogGames = 100000;
constexpr int kCovers = 1000;

// An empty texture type, so the image table never creates an OpenGL texture.
struct NoTexture {};

// peakKilobytes / 1024 gives MB; the child's output is printed only when it exited normally.
void Report(const char* what, const testsupport::ChildResult& result) {
    std::printf("%-52s %8.1f MB  %s\n", what, result.peakKilobytes / 1024.0,
                result.exitedNormally ? result.output.c_str() : "(the child failed)");
}

// One demo entry repeated under new ids, written straight to the file.
uint64_t WriteLargeCatalog(const std::string& path, const std::string& demoDocument) {
    // The parsed list supplies the id that is searched for in the copied entry text.
    std::vector<Game> demo;
    ParseCatalog(demoDocument, "", demo);
    // The first '{' after the first '[' opens the first entry; the depth count finds its matching
    // '}' across nested objects.
    const size_t start = demoDocument.find('{', demoDocument.find('['));
    int depth = 0;
    size_t end = start;
    for (; end < demoDocument.size(); ++end) {
        if (demoDocument[end] == '{') ++depth;
        if (demoDocument[end] == '}' && --depth == 0) break;
    }
    std::string entry = demoDocument.substr(start, end + 1 - start);
    // The key must match the document's spacing exactly; idAt is found once and holds for every
    // copy, because each copy starts from the same entry.
    const std::string idKey = "\"id\" : \"" + demo.front().id + "\"";
    const size_t idAt = entry.find(idKey);
    std::ofstream out(path, std::ios::binary);
    out << "{\"games\":[";
    for (int i = 0; i < kCatalogGames; ++i) {
        std::string copy = entry;
        // For i = 42 the id becomes "game-42".
        copy.replace(idAt, idKey.size(), "\"id\" : \"game-" + std::to_string(i) + "\"");
        out << (i ? "," : "") << copy;
    }
    out << "]}";
    out.flush();
    // After the flush, the write position is the byte size of the document; it is reported later
    // in MB.
    return static_cast<uint64_t>(out.tellp());
}

}  // namespace

int main() {
    const std::string demo = BENCH_DEMO_CATALOG;
    const std::string root = testsupport::MakeTempDir();
    testsupport::TempStorage storage;
    // The demo tree goes into the temporary root that nginx serves.
    fs::copy(demo, root, fs::copy_options::recursive);
    fs::create_directories(root + "/big");
    const uint64_t catalogBytes =
        WriteLargeCatalog(root + "/big/catalog.json", util::ReadText(demo + "/catalog.json"));
    fs::create_directories(root + "/covers");
    // A thousand links to one cover give a thousand URLs, each fetched and decoded separately,
    // without a thousand files.
    for (int i = 0; i < kCovers; ++i) {
        fs::create_symlink(root + "/images/arena-cover.png", root + "/covers/" + std::to_string(i) + ".png");
    }
    testsupport::Nginx nginx(root);
    if (!nginx.Running()) {
        std::fprintf(stderr, "nginx did not start\n");
        return 1;
    }

    std::vector<Game> games;
    ParseCatalog(util::ReadText(demo + "/catalog.json"), nginx.Url(), games);
    // These pointers are into games, which is not changed afterwards; zipped ends as the last
    // zipped game in the list.
    const Game* largest = nullptr;
    const Game* zipped = nullptr;
    for (const Game& game : games) {
        if (!largest || game.download_size > largest->download_size) largest = &game;
        if (game.zipped) zipped = &game;
    }

    std::printf("%s\n", std::string(72, '-').c_str());
    std::printf("%-52s %11s\n", "work", "peak RSS");
    // The closure holds its own copy of the game for the child, and it uninstalls after the
    // install so no installed files are left behind.
    auto install = [](const Game& game) {
        return [game] {
            Download download;
            Download::Run(game, download);
            const std::string outcome = download.error.empty() ? "installed" : download.error;
            Uninstall(game);
            return outcome + ", " + std::to_string(game.download_size / 1000) + " kB";
        };
    };
    if (largest)
        Report(("install the largest demo game (" + largest->id + ")").c_str(),
               testsupport::RunInChild(install(*largest)));
    if (zipped)
        Report(("install the zipped demo game (" + zipped->id + ")").c_str(),
               testsupport::RunInChild(install(*zipped)));

    const std::string bigBase = nginx.Url() + "big/";
    Report("load a catalog of 100,000 games", testsupport::RunInChild([&] {
               // With the kept copy removed, this load behaves as a first start; the next
               // measurement relies on the copy this run leaves behind.
               util::RemoveFile(util::DataDir() + "/catalog.json");
               catalog::LoadCatalog(bigBase);
               // Runs the tasks queued for the main thread before the snapshot is taken.
               RunMainThreadTasks();
               std::vector<Game> loaded;
               catalog::Status status = catalog::Snapshot(loaded);
               // The status is printed as its integer enum value.
               return std::to_string(loaded.size()) + " games, status " +
                      std::to_string(static_cast<int>(status)) + ", document " +
                      std::to_string(catalogBytes / 1000000) + " MB";
           }));

    // The next start: the kept copy is read and shown first, then the same document arrives.
    Report("load it again on the next start, from the kept copy", testsupport::RunInChild([&] {
               catalog::LoadCatalog(bigBase);
               RunMainThreadTasks();
               std::vector<Game> loaded;
               catalog::Status status = catalog::Snapshot(loaded);
               return std::to_string(loaded.size()) + " games, status " +
                      std::to_string(static_cast<int>(status));
           }));

    Report("fetch and decode 1,000 covers", testsupport::RunInChild([&] {
               catalog::ImageTable<NoTexture> table;
               std::vector<std::string> urls;
               for (int i = 0; i < kCovers; ++i)
                   urls.push_back(nginx.Url() + "covers/" + std::to_string(i) + ".png");
               // Every URL is requested before any waiting begins.
               for (const std::string& url : urls) table.Get(url);
               int loaded = 0;
               testsupport::WaitUntil([&] {
                   // The upload stands in for the texture: the decoded pixels are let go, as after
                   // glTexImage2D.
                   RunMainThreadTasks();
                   // The callback counts each decoded image and returns true.
                   table.Pump([&loaded](const catalog::FetchedImage&, NoTexture&) { return ++loaded > 0; });
                   int settled = 0;
                   for (const std::string& url : urls) {
                       const auto* entry = table.Find(url);
                       // A cover is settled once it has loaded or failed; the wait ends when all
                       // 1,000 are settled.
                       settled += entry && (entry->loaded || entry->failed);
                   }
                   return settled == kCovers;
               });
               return std::to_string(loaded) + " decoded";
           }));
    // Removes the temporary tree once the children are done.
    testsupport::RemoveTree(root);
    return 0;
}
