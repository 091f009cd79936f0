// Fuzz target: reading a catalog document into Game records, and the texts made from them.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "catalog/Catalog.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

bool StartsWith(const std::string& text, const std::string& head) {
    return text.rfind(head, 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string base = "https://catalog.example/";
    std::vector<Game> games;
    ParseCatalog(std::string(reinterpret_cast<const char*>(data), size), base, games);
    for (const Game& game : games) {
        // The id ends up in file names: nothing but the plain alphabet may pass.
        Check(!game.id.empty());
        for (char c : game.id) {
            Check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-');
        }
        Check(game.sha256.size() == 64);
        Check(StartsWith(game.download, base) && StartsWith(game.cover, base));
        for (const std::string& shot : game.screenshots) Check(StartsWith(shot, base));
        Check(!game.zipped || game.download.compare(game.download.size() - 4, 4, ".zip") == 0);
        SizeText(game);
        InputText(game);
    }
    return 0;
}
