#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <filesystem>
#include <map>
#include <memory>

#include "catalog/ImageFetcher.h"
#include "catalog/ImageTable.h"
#include "tests/catalog/Bombs.h"
#include "tests/catalog/StorageFixture.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/TaskQueue.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpRequest;

// Stands in for the GL texture record; the upload only numbers the images it receives.
struct FakeTexture {
    uint32_t name = 0;
    int width = 0;
    int height = 0;
};

std::string Png(int width, int height) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 0x80);
    std::string bytes;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<const char*>(data), size);
        },
        &bytes, width, height, 4, pixels.data(), width * 4);
    return bytes;
}

class ImageCache : public StorageFixture {
protected:
    const FakeTexture* Get(const std::string& url) { return table_.Get(url); }
    // As the main loop does: the workers' posted results first, then the upload.
    void Pump() {
        RunMainThreadTasks();
        table_.Pump([this](const catalog::FetchedImage& image, FakeTexture& texture) {
            texture = FakeTexture{++uploads_, image.width, image.height};
            return true;
        });
    }
    // Pumps until the address has left the requested state.
    bool Settle(const std::string& url) {
        return testsupport::WaitUntil([&] {
            Pump();
            const auto* entry = table_.Find(url);
            return entry && (entry->loaded || entry->failed);
        });
    }

    catalog::ImageTable<FakeTexture> table_;
    uint32_t uploads_ = 0;
};

TEST_F(ImageCache, ManyRequestsBeforeArrivalFetchOnceAndKeepACopy) {
    const std::string png = Png(3, 2);
    testsupport::Gate release;
    testsupport::LoopbackServer server([&](const HttpRequest&) {
        release.Wait();
        return HttpReply{200, png};
    });
    const std::string url = server.Url() + "cover.png";
    EXPECT_EQ(Get(""), nullptr);
    for (int frame = 0; frame < 5; ++frame) {
        EXPECT_EQ(Get(url), nullptr);
        Pump();
    }
    release.Open();
    ASSERT_TRUE(Settle(url));
    const FakeTexture* texture = Get(url);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 3);
    EXPECT_EQ(texture->height, 2);
    EXPECT_EQ(uploads_, 1u);
    EXPECT_EQ(server.Count("/cover.png"), 1u);

    const std::string copy = catalog::ImageFetcher::CachePath(url);
    EXPECT_EQ(std::filesystem::path(copy).filename().string().size(), 24u);  // 20 hex digits + ".img"
    EXPECT_EQ(std::filesystem::path(copy).parent_path().string(), Storage() + "/cache");
    EXPECT_EQ(testsupport::ReadBytes(copy), png);
}

TEST_F(ImageCache, FourFetchesAtOnceAndTheRestInRequestOrder) {
    const std::string png = Png(1, 1);
    std::map<std::string, std::unique_ptr<testsupport::Gate>> gates;
    for (int i = 1; i <= 6; ++i) gates["/" + std::to_string(i)] = std::make_unique<testsupport::Gate>();
    testsupport::LoopbackServer server([&](const HttpRequest& request) {
        gates.at(request.path)->Wait();
        return HttpReply{200, png};
    });
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(Get(server.Url() + std::to_string(i)), nullptr);
    EXPECT_EQ(table_.Fetcher().InFlight(), 4);
    ASSERT_TRUE(server.WaitForRequests(4));

    // Each finished fetch lets exactly the next queued address start.
    gates["/3"]->Open();
    ASSERT_TRUE(Settle(server.Url() + "3"));
    ASSERT_TRUE(server.WaitForRequests(5));
    EXPECT_EQ(server.Paths().size(), 5u);
    EXPECT_EQ(server.Paths()[4], "/5");
    EXPECT_EQ(table_.Fetcher().InFlight(), 4);

    gates["/1"]->Open();
    ASSERT_TRUE(Settle(server.Url() + "1"));
    ASSERT_TRUE(server.WaitForRequests(6));
    EXPECT_EQ(server.Paths()[5], "/6");

    for (auto& [path, gate] : gates) gate->Open();
    for (int i = 1; i <= 6; ++i) {
        ASSERT_TRUE(Settle(server.Url() + std::to_string(i)));
        EXPECT_NE(Get(server.Url() + std::to_string(i)), nullptr);
    }
    EXPECT_EQ(server.Paths().size(), 6u);
}

TEST_F(ImageCache, AMissingImageFailsOnceWithoutACopy) {
    testsupport::LoopbackServer server([](const HttpRequest&) {
        return HttpReply{404, "<html>gone</html>"};
    });
    const std::string url = server.Url() + "gone.png";
    EXPECT_EQ(Get(url), nullptr);
    ASSERT_TRUE(Settle(url));
    EXPECT_TRUE(table_.Find(url)->failed);
    for (int frame = 0; frame < 3; ++frame) {
        EXPECT_EQ(Get(url), nullptr);
        Pump();
    }
    EXPECT_EQ(table_.Fetcher().InFlight(), 0);
    EXPECT_EQ(server.Count("/gone.png"), 1u);
    EXPECT_FALSE(testsupport::Exists(catalog::ImageFetcher::CachePath(url)));
    EXPECT_EQ(uploads_, 0u);
}

TEST_F(ImageCache, TheDiskCopyIsUsedBeforeTheNetwork) {
    const std::string url =
        "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/offline.png";
    std::filesystem::create_directories(Storage() + "/cache");
    testsupport::WriteBytes(catalog::ImageFetcher::CachePath(url), Png(4, 4));
    EXPECT_EQ(Get(url), nullptr);
    ASSERT_TRUE(Settle(url));
    const FakeTexture* texture = Get(url);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->width, 4);
}

TEST_F(ImageCache, ACopyThatDoesNotDecodeFailsAndIsRemoved) {
    testsupport::LoopbackServer server([](const HttpRequest&) { return HttpReply{200, "<html>ok</html>"}; });
    const std::string saved = server.Url() + "saved.png";
    const std::string fresh = server.Url() + "fresh.png";
    std::filesystem::create_directories(Storage() + "/cache");
    testsupport::WriteBytes(catalog::ImageFetcher::CachePath(saved), "<html>error page</html>");
    Get(saved);
    Get(fresh);
    ASSERT_TRUE(Settle(saved));
    ASSERT_TRUE(Settle(fresh));
    EXPECT_TRUE(table_.Find(saved)->failed);
    EXPECT_TRUE(table_.Find(fresh)->failed);
    // The saved copy was read instead of the network, then dropped so a later run fetches again.
    EXPECT_EQ(server.Count("/saved.png"), 0u);
    EXPECT_FALSE(testsupport::Exists(catalog::ImageFetcher::CachePath(saved)));
    EXPECT_FALSE(testsupport::Exists(catalog::ImageFetcher::CachePath(fresh)));
}

}  // namespace

namespace {

TEST(ImageBudget, RefusesPicturesNoCoverNeedsBeforeDecoding) {
    struct Case {
        const char* name;
        std::string bytes;
        bool accepted;
    };
    const Case cases[] = {
        {"a cover", Png(16, 9), true},
        {"exactly the budget", bombs::BlackPng(4096, 4096), true},
        {"one row over the budget", bombs::BlackPng(4096, 4097), false},
        {"a 20000 x 20000 bomb", bombs::BlackPng(20000, 20000), false},
        {"no image at all", "<html>not found</html>", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(catalog::ImageFetcher::WithinPixelBudget(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                                           c.bytes.size()),
                  c.accepted)
            << c.name;
    }
}

// A cover and two screenshots that would each decode to 1.6 GB end failed, so the screens
// draw their empty tiles, and the fetching process stays small.
TEST_F(ImageCache, DecompressionBombsFailWithoutTheMemoryTheyAskFor) {
    const std::string bomb = bombs::BlackPng(20000, 20000);
    ASSERT_LT(bomb.size(), 100000u);
    testsupport::LoopbackServer server([&bomb](const HttpRequest&) { return testsupport::Reply(200, bomb); });
    const std::vector<std::string> urls = {server.Url("/cover.png"), server.Url("/shot1.png"),
                                           server.Url("/shot2.png")};
    testsupport::ChildResult child = testsupport::RunInChild([&] {
        for (const std::string& url : urls) table_.Get(url);
        std::string outcome;
        testsupport::WaitUntil([&] {
            Pump();
            outcome.clear();
            for (const std::string& url : urls) {
                const auto* entry = table_.Find(url);
                if (!entry || (!entry->loaded && !entry->failed)) return false;
                outcome += entry->failed ? "failed " : "loaded ";
            }
            return true;
        });
        return outcome;
    });
    ASSERT_TRUE(child.exitedNormally);
    EXPECT_EQ(child.output, "failed failed failed ");
    EXPECT_LT(child.peakKilobytes, 300 * 1024);
    for (const std::string& url : urls)
        EXPECT_FALSE(testsupport::Exists(catalog::ImageFetcher::CachePath(url)));
}

}  // namespace
