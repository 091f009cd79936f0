#include "catalog/Download.h"

#include <thread>
#include <vector>

#include "catalog/ZipReader.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/GamePaths.h"
#include "util/Http.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The digest of the cartridge itself; for a zip, of the .p32 inside it. Empty when the
// cartridge cannot be read, which no catalog digest equals.
std::string CartridgeDigest(const Game& game, const std::string& path) {
    if (!game.zipped) return util::Sha256File(path);
    std::vector<uint8_t> cartridge;
    std::string error;
    if (!catalog::ReadZipCartridge(path, cartridge, error)) return "";
    return util::Sha256Hex(cartridge.data(), static_cast<int>(cartridge.size()));
}

// The failure text of an unfinished transfer, or empty when the transfer completed.
std::string TransferError(const util::Response& response, bool cancelled) {
    if (cancelled) return "cancelled";
    if (response.status == 0) return response.error.empty() ? "no connection" : response.error;
    if ((response.status != 200 && response.status != 206) || !response.error.empty()) {
        return "the server answered " + std::to_string(response.status);
    }
    return "";
}

}  // namespace

std::shared_ptr<Download> Download::Start(const Game& game) {
    auto download = std::make_shared<Download>();
    download->id = game.id;
    download->total = game.download_size;
    std::thread([game, download] { Run(game, *download); }).detach();
    return download;
}

void Download::Run(const Game& game, Download& download) {
    const std::string partPath = PartPath(game);
    const std::string romPath = RomPath(game);

    // A partial file that already has every byte goes straight to the check.
    bool complete = game.download_size > 0 && util::FileSize(partPath) == game.download_size;
    if (!complete) {
        util::Response response = util::Download(
            game.download, partPath, game.download_size,
            [&download](int64_t written, int64_t) { download.received = written; }, download.cancel);
        std::string error = TransferError(response, download.cancel);
        if (!error.empty()) {
            download.error = error;
            download.done = true;
            return;
        }
    }

    download.received = game.download_size;
    download.verifying = true;
    std::string digest = Lower(CartridgeDigest(game, partPath));
    if (digest != Lower(game.sha256)) {
        util::RemoveFile(partPath);
        download.error = "the download is damaged, try again";
        download.done = true;
        return;
    }
    // The rename replaces the old cartridge in one step, so a failure leaves it playable.
    if (!util::RenameFile(partPath, romPath)) {
        download.error = "could not save the game";
        download.done = true;
        return;
    }
    util::WriteText(ShaPath(game), game.sha256);
    download.done = true;
}
