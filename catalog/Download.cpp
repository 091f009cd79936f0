#include "catalog/Download.h"

#include <algorithm>
#include <exception>
#include <new>
#include <vector>

#include "catalog/Catalog.h"
#include "catalog/GamePaths.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/Http.h"
#include "util/TaskQueue.h"
#include "util/ZipReader.h"

namespace {

std::string Lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The digest of the cartridge itself; for a zip, of the .p32 inside it, streamed so that no
// size of cartridge needs memory. Empty when the cartridge cannot be read, which no catalog
// digest equals.
std::string CartridgeDigest(const Game& game, const std::string& path) {
    if (!game.zipped) return util::Sha256File(path);
    util::Sha256Builder hash;
    std::string error;
    auto add = [&hash](const uint8_t* data, size_t length) { hash.Add(data, length); };
    if (!util::StreamZipCartridge(path, add, error)) return "";
    return hash.Finish();
}

// The most the server may send for the game: what the catalog announces with a margin for a
// slightly stale entry, and never more than any cartridge (or a zip of one) can be.
int64_t LargestAcceptedSize(const Game& game) {
    const auto largest =
        static_cast<int64_t>(game.zipped ? util::kLargestZipBytes : util::kLargestCartridgeBytes);
    if (game.download_size <= 0) return largest;
    return std::min(largest, game.download_size + game.download_size / 10 + 65536);
}

// The failure text of an unfinished transfer, or empty when the transfer completed.
std::string TransferError(const util::Response& response, bool cancelled) {
    if (cancelled) return "cancelled";
    if (response.local) {
        const std::string prefix = util::kCouldNotWrite;
        if (response.error.rfind(prefix, 0) == 0) {
            return kCouldNotWriteGame + response.error.substr(prefix.size());
        }
        return response.error;
    }
    if (response.status == 0) return response.error.empty() ? "no connection" : response.error;
    if ((response.status != 200 && response.status != 206) || !response.error.empty()) {
        return "the server answered " + std::to_string(response.status);
    }
    return "";
}

}  // namespace

std::string DownloadFailureText(const std::string& error) {
    if (error == util::kNotEnoughDiskSpace) return "Not enough free disk space.";
    const std::string writeFailure = kCouldNotWriteGame;
    if (error.rfind(writeFailure, 0) == 0) return "C" + error.substr(1) + ".";
    return "Download failed: " + error + ".";
}

std::shared_ptr<Download> Download::Start(const Game& game, util::WorkerGroup& workers) {
    auto download = std::make_shared<Download>();
    download->id = game.id;
    download->total = game.download_size;
    auto finish = [download](std::string error) {
        RunOnMainThread([download, error = std::move(error)] {
            download->error = error;
            download->done = true;
        });
    };
    const bool started = workers.Start(
        "download " + game.id,
        [game, download, finish](const util::StopFlag&) {
            std::string error;
            try {
                error = Perform(game, *download);
            } catch (const std::bad_alloc&) {
                error = "not enough memory";
            } catch (const std::exception&) {
                error = "could not save the game";
            }
            finish(std::move(error));
        },
        [download] { download->cancel = true; });
    if (!started) finish("cancelled");
    return download;
}

void Download::Run(const Game& game, Download& download) {
    download.error = Perform(game, download);
    download.done = true;
}

std::string Download::Perform(const Game& game, Download& download) {
    // Said as it is: without this the first write fails with "No such file or directory".
    const std::string roms = util::DataDir("roms");
    if (util::FileSize(roms) < 0) return kCouldNotWriteGame + ("the folder " + roms + " could not be made");
    const std::string partPath = PartPath(game);
    const std::string romPath = RomPath(game);

    // A partial file that already has every byte goes straight to the check.
    bool complete = game.download_size > 0 && util::FileSize(partPath) == game.download_size;
    if (!complete) {
        const int64_t expected = game.download_size;
        // The server may send a little more than announced; the progress stops at the whole.
        auto progress = [&download, expected](int64_t written, int64_t) {
            download.received = expected > 0 ? std::min(written, expected) : written;
        };
        util::Response response = util::Download(game.download, partPath, expected, progress, download.cancel,
                                                 LargestAcceptedSize(game));
        std::string error = TransferError(response, download.cancel);
        if (!error.empty()) return error;
    }

    download.received = game.download_size;
    download.verifying = true;
    std::string digest = Lower(CartridgeDigest(game, partPath));
    if (digest != Lower(game.sha256)) {
        util::RemoveFile(partPath);
        return "the download is damaged, try again";
    }
    // The rename replaces the old cartridge in one step, so a failure leaves it playable.
    if (!util::RenameFile(partPath, romPath)) return "could not save the game";
    util::WriteText(ShaPath(game), game.sha256);
    util::WriteText(EntryPath(game), CatalogEntryText(game));
    return "";
}
