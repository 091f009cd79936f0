// Quitting while workers wait on the network: stopping their group cancels the transfers and
// joins every worker within the bound, and what they post afterwards harms nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "catalog/CatalogWorker.h"
#include "catalog/Download.h"
#include "catalog/GameFiles.h"
#include "catalog/GamePaths.h"
#include "catalog/ImageFetcher.h"
#include "tests/catalog/StorageFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/TaskQueue.h"
#include "util/Workers.h"

namespace {

using testsupport::HttpRequest;
using testsupport::Script;

constexpr int64_t kCartridgeBytes = 1 << 20;
constexpr uint64_t kSentBeforeStall = 64 * 1024;

// Every address answers by going silent: a download after part of its body, anything else
// before its head.
Script Stall(const HttpRequest& request) {
    Script script;
    script.then = Script::Then::Stall;
    if (request.path.find(".p32") != std::string::npos) {
        script.send = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kCartridgeBytes) + "\r\n\r\n";
        script.filler = kSentBeforeStall;
    }
    return script;
}

class Shutdown : public StorageFixture {
protected:
    void SetUp() override {
        StorageFixture::SetUp();
        RunMainThreadTasks();  // nothing left over from an earlier test
        setenv("TESSARON_CATALOG", server_.Url().c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TESSARON_CATALOG");
        StorageFixture::TearDown();
    }

    Game Cartridge() const {
        Game game;
        game.id = "stalled";
        game.download = server_.Url("/stalled.p32");
        game.download_size = kCartridgeBytes;
        game.sha256 = std::string(64, 'a');
        return game;
    }

    testsupport::LoopbackServer server_{Stall};
    util::WorkerGroup workers_;
};

TEST_F(Shutdown, StoppingJoinsTheCatalogDownloadAndImageWorkersAndKeepsThePartialFile) {
    ASSERT_TRUE(catalog::Start(workers_));
    std::shared_ptr<Download> download = Download::Start(Cartridge(), workers_);
    catalog::ImageFetcher images(workers_);
    for (int i = 0; i < catalog::ImageFetcher::kMaxFetches; ++i)
        images.Request(server_.Url("/cover" + std::to_string(i) + ".png"));
    ASSERT_TRUE(server_.WaitForRequests(2 + catalog::ImageFetcher::kMaxFetches));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return download->received == int64_t{kSentBeforeStall}; }));
    ASSERT_EQ(workers_.Running(), 2u + catalog::ImageFetcher::kMaxFetches);

    EXPECT_EQ(workers_.Stop(std::chrono::seconds(2)), 0u);
    EXPECT_EQ(workers_.Running(), 0u);
    EXPECT_EQ(testsupport::ReadBytes(PartPath(Cartridge())), std::string(kSentBeforeStall, 'x'));
    EXPECT_FALSE(IsInstalled(Cartridge()));

    // What the workers posted on the way out: the download ends as cancelled, the images as
    // not come, and the catalog, stopped, reports nothing.
    RunMainThreadTasks();
    EXPECT_TRUE(download->done);
    EXPECT_EQ(download->error, "cancelled");
    EXPECT_EQ(images.InFlight(), 0);
    for (const catalog::FetchedImage& image : images.TakeFinished()) EXPECT_TRUE(image.rgba.empty());
    EXPECT_FALSE(catalog::Poll());

    // A stopped group starts nothing: a later download ends at once instead of hanging.
    std::shared_ptr<Download> late = Download::Start(Cartridge(), workers_);
    RunMainThreadTasks();
    EXPECT_TRUE(late->done);
    EXPECT_EQ(late->error, "cancelled");
}

TEST_F(Shutdown, AnImagePostedAfterItsFetcherIsGoneIsDropped) {
    {
        catalog::ImageFetcher images(workers_);
        images.Request(server_.Url("/cover.png"));
        ASSERT_TRUE(server_.WaitForRequests(1));
        EXPECT_EQ(workers_.Stop(std::chrono::seconds(2)), 0u);
    }
    // The worker's task is still queued. A new fetcher is likely to get the freed one's
    // memory, so a task that reached the freed fetcher would show up in this one.
    catalog::ImageFetcher next(workers_);
    RunMainThreadTasks();
    EXPECT_TRUE(next.TakeFinished().empty());
    EXPECT_EQ(next.InFlight(), 0);
}

}  // namespace
