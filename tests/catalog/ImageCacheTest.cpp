#include <gtest/gtest.h>
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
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
    // The same folder, whichever separator each side spells it with.
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::path(copy).parent_path(), Storage() + "/cache"));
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

namespace {

// A texture that holds its pixels in this process, as a software renderer's do: what the
// table keeps shows in the process's memory.
struct HeldTexture {
    std::vector<uint8_t> pixels;
    int width = 0, height = 0;
};

class BudgetedImages : public StorageFixture {
protected:
    using Table = catalog::ImageTable<HeldTexture>;
    static void Pump(Table& table) {
        RunMainThreadTasks();
        table.Pump(
            [](const catalog::FetchedImage& image, HeldTexture& texture) {
                texture = HeldTexture{image.rgba, image.width, image.height};
                return true;
            },
            [](HeldTexture& texture) { texture = HeldTexture{}; });
    }
    // Asks for the addresses in every frame until all of them are there.
    static bool ShowAll(Table& table, const std::vector<std::string>& urls, int boxWidth, int boxHeight) {
        return testsupport::WaitUntil([&] {
            bool all = true;
            for (const std::string& url : urls) all = table.Get(url, boxWidth, boxHeight) && all;
            Pump(table);
            return all;
        });
    }
};

// A catalog of large covers, each a valid 4096 x 4096 picture, browsed from the first to the
// last five at a time: each is kept at the size of its tile, the textures stay within their
// budget (the covers together take twice that), and the process never holds all of them.
TEST_F(BudgetedImages, LargeCoversBrowsedEndToEndStayWithinTheBudget) {
#ifdef _WIN32
    // The same budget code as on Linux, where the peak is measured; under Wine the 200
    // decodes take longer than the whole Windows suite.
    GTEST_SKIP() << "measured on Linux";
#endif
    constexpr int kCovers = 200;
    const std::string png = bombs::BlackPng(4096, 4096);
    testsupport::LoopbackServer server([&png](const HttpRequest&) { return testsupport::Reply(200, png); });
    testsupport::ChildResult child = testsupport::RunInChild([&] {
        Table table;
        int64_t mostHeld = 0;
        for (int first = 0; first + 5 <= kCovers; first += 5) {
            std::vector<std::string> visible;
            for (int i = first; i < first + 5; ++i)
                visible.push_back(server.Url("/cover" + std::to_string(i)));
            // A tile of 177 x 100 at a 4K display's scale.
            if (!ShowAll(table, visible, 664, 375)) return std::string("covers did not arrive");
            const HeldTexture* one = table.Get(visible[0], 664, 375);
            if (one->width != 664 || one->height != 664) return std::string("not kept at its tile's size");
            mostHeld = std::max(mostHeld, table.HeldBytes());
        }
        return std::to_string(mostHeld);
    });
    ASSERT_TRUE(child.exitedNormally) << child.output;
    std::printf("[   ROW    ] %d covers of 4096 x 4096: peak %ld KiB, textures held at most %s bytes\n",
                kCovers, child.peakKilobytes, child.output.c_str());
    EXPECT_LE(std::stoll(child.output), Table::kDefaultBudgetBytes + 5 * 664 * 664 * 4);
    EXPECT_LT(child.peakKilobytes, 300 * 1024);
}

// Over the budget the least recently drawn go; asked for again, they come back from the disk
// copy without the network.
TEST_F(BudgetedImages, AnEvictedImageComesBackFromTheDisk) {
    const std::string png = Png(64, 64);
    testsupport::LoopbackServer server([&png](const HttpRequest&) { return HttpReply{200, png}; });
    Table table(3 * 64 * 64 * 4);  // three of them
    std::vector<std::string> urls;
    for (int i = 0; i < 5; ++i) urls.push_back(server.Url("/" + std::to_string(i)));
    for (const std::string& url : urls) ASSERT_TRUE(ShowAll(table, {url}, 0, 0));
    Pump(table);
    Pump(table);
    EXPECT_LE(table.HeldBytes(), 3 * 64 * 64 * 4);
    EXPECT_FALSE(table.Find(urls[0])->loaded);
    EXPECT_TRUE(table.Find(urls[4])->loaded);
    ASSERT_TRUE(ShowAll(table, {urls[0]}, 0, 0));
    EXPECT_EQ(server.Count("/0"), 1u);
}

// A body longer than any sensible picture is refused as soon as its length is known: the
// image fails and nothing of it stays on disk.
TEST_F(BudgetedImages, AnImageBodyOfAQuarterGigabyteIsRefused) {
    testsupport::LoopbackServer server([](const HttpRequest&) {
        testsupport::Script script{"HTTP/1.1 200 OK\r\nContent-Length: 262144000\r\n\r\n"};
        script.filler = 262144000;
        return script;
    });
    testsupport::ChildResult child = testsupport::RunInChild([&] {
        Table table;
        const std::string url = server.Url("/huge.png");
        testsupport::WaitUntil([&] {
            table.Get(url, 664, 375);
            Pump(table);
            return table.Find(url)->failed || table.Find(url)->loaded;
        });
        return std::string(table.Find(url)->failed ? "failed" : "loaded");
    });
    ASSERT_TRUE(child.exitedNormally);
    EXPECT_EQ(child.output, "failed");
    EXPECT_LT(child.peakKilobytes, 100 * 1024);
    EXPECT_TRUE(std::filesystem::is_empty(Storage() + "/cache"));
}

// The copies on disk never pass their bound: the least recently used go first.
TEST_F(BudgetedImages, TheDiskCopiesStayWithinTheirBound) {
    const std::string cache = Storage() + "/cache/";
    std::filesystem::create_directories(cache);
    // Sparse stand-ins of 100 MB each, used long ago, the oldest first.
    for (int i = 0; i < 3; ++i) {
        const std::string path = cache + "old" + std::to_string(i) + ".img";
        testsupport::WriteBytes(path, "");
        std::filesystem::resize_file(path, 100 << 20);
        const std::chrono::sys_seconds used{std::chrono::seconds(1600000000 + i)};
        std::filesystem::last_write_time(path, std::chrono::file_clock::from_sys(used));
    }
    const std::string png = Png(8, 8);
    testsupport::LoopbackServer server([&png](const HttpRequest&) { return HttpReply{200, png}; });
    Table table;
    ASSERT_TRUE(ShowAll(table, {server.Url("/new.png")}, 0, 0));
    int64_t total = 0;
    for (const auto& entry : std::filesystem::directory_iterator(cache)) total += entry.file_size();
    EXPECT_LE(total, catalog::ImageFetcher::kMaxCacheBytes);
    EXPECT_FALSE(testsupport::Exists(cache + "old0.img"));
    EXPECT_TRUE(testsupport::Exists(cache + "old1.img"));
    EXPECT_TRUE(testsupport::Exists(cache + "old2.img"));
    EXPECT_TRUE(testsupport::Exists(catalog::ImageFetcher::CachePath(server.Url("/new.png"))));
}

}  // namespace
