// Foundation utilities against the tools people would otherwise reach for, on the same input
// in the same run: the JSON reader against nlohmann::json on a 1,000-game catalog, file
// hashing against sha256sum and a download from a local nginx against the curl command line.
// After the runs a table compares each pair: median throughput (judged against the target),
// the fastest pass, and the client's CPU time. The exit status is 2 when a target is missed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"
#include "util/Http.h"
#include "util/Json.h"

extern char** environ;

namespace {

constexpr int gameCount = 1000;
constexpr int64_t bigFileSize = 256ll << 20;

// A catalog document with every key a game record reads, in the shape the catalog server
// publishes: text with escapes and non-ASCII letters, arrays, integers, zipped and plain games.
std::string MakeCatalog() {
    const char* genres[] = {"action", "puzzle", "platformer", "racing", "shooter", "rpg"};
    std::string text = "{\n  \"version\": 3,\n  \"updated\": \"2025-01-01T00:00:00Z\",\n  \"games\": [\n";
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed] {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    for (int i = 0; i < gameCount; ++i) {
        std::string id = "game-" + std::to_string(i);
        std::string sha;
        for (int j = 0; j < 4; ++j) {
            char part[17];
            std::snprintf(part, sizeof part, "%016llx", static_cast<unsigned long long>(next()));
            sha += part;
        }
        bool zipped = i % 3 == 0;
        int64_t size = 65536 + static_cast<int64_t>(next() % 4000000);
        std::string description;
        while (description.size() < 520) {
            description += "Guide the caf\u00e9 robot through level " + std::to_string(next() % 100) +
                           " \\u2014 dodge \\\"lasers\\\", collect gems.\\n";
        }
        text += "    {\n";
        text += "      \"id\": \"" + id + "\",\n";
        text += "      \"title\": \"Pixel Quest " + std::to_string(i) + "\",\n";
        text += "      \"author\": \"Studio \u00c5ngstr\u00f6m " + std::to_string(i % 37) + "\",\n";
        text += "      \"genre\": \"" + std::string(genres[i % 6]) + "\",\n";
        text += "      \"version\": \"1." + std::to_string(i % 10) + "." + std::to_string(i % 7) + "\",\n";
        text += "      \"description\": \"" + description + "\",\n";
        text += "      \"controls\": \"D-pad moves, A jumps, B fires, Start pauses.\",\n";
        text += "      \"sha256\": \"" + sha + "\",\n";
        text += "      \"kofi\": \"https://ko-fi.example/studio" + std::to_string(i % 37) + "\",\n";
        if (zipped) {
            text += "      \"download\": \"games/" + id + "/" + id + ".p32.zip\",\n";
            text += "      \"download_size\": " + std::to_string(size / 2) + ",\n";
        } else {
            text += "      \"rom\": \"games/" + id + "/" + id + ".p32\",\n";
        }
        text += "      \"cover\": \"games/" + id + "/cover.png\",\n";
        text += "      \"screenshots\": [\"games/" + id + "/shot1.png\", \"games/" + id +
                "/shot2.png\", \"games/" + id + "/shot3.png\"],\n";
        text += std::string("      \"input\": [\"gamepad\"") + (i % 2 ? ", \"tv_remote\"" : "") + "],\n";
        text += "      \"year\": " + std::to_string(2015 + i % 10) + ",\n";
        text += "      \"size\": " + std::to_string(size) + "\n";
        text += i + 1 < gameCount ? "    },\n" : "    }\n";
    }
    text += "  ]\n}\n";
    return text;
}

const std::string& Catalog() {
    static const std::string text = MakeCatalog();
    return text;
}

// Big files live in one temporary folder that main removes at the end; the nginx that serves
// them starts on first use.
struct Workspace {
    std::string dir;
    std::string bigFile;
    std::string downloaded;
    std::unique_ptr<testsupport::Nginx> nginx;

    ~Workspace() {
        nginx.reset();
        testsupport::RemoveTree(dir);
    }
};

std::unique_ptr<Workspace>& TheWorkspace() {
    static std::unique_ptr<Workspace> workspace;
    return workspace;
}

Workspace* GetWorkspace() {
    auto& workspace = TheWorkspace();
    if (workspace) return workspace.get();
    auto made = std::make_unique<Workspace>();
    made->dir = testsupport::MakeTempDir();
    if (made->dir.empty()) return nullptr;
    made->bigFile = made->dir + "/big.bin";
    made->downloaded = made->dir + "/downloaded.bin";
    FILE* file = std::fopen(made->bigFile.c_str(), "wb");
    if (!file) return nullptr;
    // Incompressible bytes, so no layer between the tools and the disk can take a short cut.
    std::vector<uint64_t> chunk(1 << 17);
    uint64_t seed = 88172645463325252ull;
    bool good = true;
    for (int64_t written = 0; good && written < bigFileSize; written += 1 << 20) {
        for (auto& word : chunk) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            word = seed;
        }
        good = std::fwrite(chunk.data(), 1, 1 << 20, file) == 1 << 20;
    }
    if (std::fclose(file) != 0 || !good) return nullptr;
    workspace = std::move(made);
    return workspace.get();
}

testsupport::Nginx* GetNginx(Workspace& workspace) {
    if (!workspace.nginx) workspace.nginx = std::make_unique<testsupport::Nginx>(workspace.dir);
    return workspace.nginx->Running() ? workspace.nginx.get() : nullptr;
}

// Runs a command with its output discarded; true when it exits with status 0.
bool RunQuietly(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    bool started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void ParseJsonUtil(benchmark::State& state) {
    const std::string& text = Catalog();
    bool ok = false;
    if (util::ParseJson(text, ok)["games"].Size() != gameCount || !ok) {
        state.SkipWithError("the catalog did not parse");
        return;
    }
    for (auto _ : state) {
        util::Json root = util::ParseJson(text, ok);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
    state.SetLabel(std::to_string(text.size()) + " bytes");
}

void ParseJsonNlohmann(benchmark::State& state) {
    const std::string& text = Catalog();
    nlohmann::json check = nlohmann::json::parse(text, nullptr, false);
    if (check.is_discarded() || check["games"].size() != gameCount) {
        state.SkipWithError("the catalog did not parse");
        return;
    }
    for (auto _ : state) {
        nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// CPU seconds of the client side: this process and the peer tools it has waited for (nginx
// is still running, so its share is in neither).
double ClientCpuSeconds() {
    double total = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        rusage usage{};
        getrusage(who, &usage);
        total += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return total;
}

// One pass over the big file per iteration: hashing it, or downloading it from the local
// nginx into a file removed (untimed) before each pass. `work` returns a failure text or
// nothing. Besides the throughput, the client's CPU time per pass is recorded, which shows
// whether a difference in wall time is the code's or the machine's.
void MeasureOnBigFile(benchmark::State& state, bool download,
                      const std::function<std::string(const Workspace&, const std::string& url)>& work) {
    Workspace* workspace = GetWorkspace();
    testsupport::Nginx* nginx = workspace && download ? GetNginx(*workspace) : nullptr;
    if (!workspace || (download && !nginx)) {
        state.SkipWithError(workspace ? "nginx did not start" : "no room for the big file");
        return;
    }
    std::string url = nginx ? nginx->Url() + "big.bin" : "";
    double cpu = 0;
    for (auto _ : state) {
        if (download) {
            state.PauseTiming();
            std::filesystem::remove(workspace->downloaded);
            state.ResumeTiming();
        }
        double before = ClientCpuSeconds();
        std::string failure = work(*workspace, url);
        cpu += ClientCpuSeconds() - before;
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    state.SetBytesProcessed(state.iterations() * bigFileSize);
    state.counters["client_cpu_ms"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
}

void Sha256FileUtil(benchmark::State& state) {
    MeasureOnBigFile(state, false, [](const Workspace& workspace, const std::string&) {
        return std::string(util::Sha256File(workspace.bigFile).size() == 64 ? "" : "hashing failed");
    });
}

void Sha256FileSha256sum(benchmark::State& state) {
    MeasureOnBigFile(state, false, [](const Workspace& workspace, const std::string&) {
        return std::string(RunQuietly({"sha256sum", workspace.bigFile}) ? "" : "sha256sum failed");
    });
}

void DownloadUtil(benchmark::State& state) {
    MeasureOnBigFile(state, true, [](const Workspace& workspace, const std::string& url) {
        std::atomic<bool> cancel{false};
        util::Response response = util::Download(
            url, workspace.downloaded, bigFileSize, [](int64_t, int64_t) {}, cancel);
        if (response.status == 200 && response.error.empty()) return std::string();
        return "download failed: " + std::to_string(response.status) + " " + response.error;
    });
}

void DownloadCurl(benchmark::State& state) {
    MeasureOnBigFile(state, true, [](const Workspace& workspace, const std::string& url) {
        bool done = RunQuietly({"curl", "--silent", "--show-error", "--fail", "--noproxy", "*", "--output",
                                workspace.downloaded, url});
        return std::string(done ? "" : "curl failed");
    });
}

// Each side runs eleven times, taking turns when scripts/bench interleaves them. Wall time,
// because the peers are other processes (sha256sum, curl, and nginx on the other end of
// every download).
void Configure(benchmark::internal::Benchmark* benchmark) {
    benchmark->UseRealTime()->Repetitions(11)->Unit(benchmark::kMillisecond);
}

BENCHMARK(ParseJsonUtil)->Name("ParseJson/util")->Apply(Configure);
BENCHMARK(ParseJsonNlohmann)->Name("ParseJson/nlohmann_json")->Apply(Configure);
BENCHMARK(Sha256FileUtil)->Name("Sha256File/util")->Apply(Configure)->MinTime(0.5);
BENCHMARK(Sha256FileSha256sum)->Name("Sha256File/sha256sum")->Apply(Configure)->MinTime(0.5);
BENCHMARK(DownloadUtil)->Name("Download/util")->Apply(Configure)->MinTime(0.5);
BENCHMARK(DownloadCurl)->Name("Download/curl")->Apply(Configure)->MinTime(0.5);

struct Pair {
    const char* task;
    const char* ours;
    const char* peer;
    double target;  // ours / peer must be at least this
};

const Pair pairs[] = {
    {"ParseJson", "ParseJson/util", "ParseJson/nlohmann_json", 1.0},
    {"Sha256File", "Sha256File/util", "Sha256File/sha256sum", 0.95},
    {"Download", "Download/util", "Download/curl", 0.95},
};

// Shows the usual aggregates and keeps every repetition's throughput and client CPU time for
// the comparison.
class ComparingReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so a saved run reads cleanly.
    ComparingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> shown;
        for (const Run& run : runs) {
            bool repeated = run.repetitions > 1;
            if (run.run_type == Run::RT_Aggregate || !repeated) shown.push_back(run);
            auto rate = run.counters.find("bytes_per_second");
            if (run.run_type != Run::RT_Iteration || run.error_occurred || rate == run.counters.end())
                continue;
            Samples& samples = samples_[run.run_name.function_name];
            samples.rates.push_back(rate->second);
            auto cpu = run.counters.find("client_cpu_ms");
            if (cpu != run.counters.end()) samples.cpuMs.push_back(cpu->second);
        }
        if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
    }

    // Prints each pair's figures; false when a measured pair misses its target. The target is
    // judged on the medians: with the two sides taking turns, both meet the same other load,
    // and one lucky pass cannot decide. The fastest passes and the client's CPU time are
    // printed beside them; the CPU time shows whether a gap is the code's or the machine's.
    bool PrintComparison() const {
        bool allMet = true;
        std::printf(
            "\nSame input, same run. Throughput in MiB/s (median, best pass); client CPU ms per pass "
            "(median)\n");
        std::printf("%-11s %9s %9s %6s %7s  %-7s %9s %9s %9s %9s  %s\n", "task", "util med", "peer med",
                    "ratio", "target", "result", "util best", "peer best", "util cpu", "peer cpu", "peer");
        for (const Pair& pair : pairs) {
            auto ours = samples_.find(pair.ours);
            auto peer = samples_.find(pair.peer);
            if (ours == samples_.end() || peer == samples_.end()) continue;
            const Samples& a = ours->second;
            const Samples& b = peer->second;
            double ratio = Median(a.rates) / Median(b.rates);
            bool met = ratio >= pair.target;
            allMet = allMet && met;
            std::printf("%-11s %9.1f %9.1f %6.2f %7.2f  %-7s %9.1f %9.1f %9s %9s  %s\n", pair.task,
                        Median(a.rates) / 1048576.0, Median(b.rates) / 1048576.0, ratio, pair.target,
                        met ? "met" : "MISSED", Best(a.rates) / 1048576.0, Best(b.rates) / 1048576.0,
                        CpuText(a).c_str(), CpuText(b).c_str(),
                        pair.peer + std::string(pair.peer).find('/') + 1);
        }
        return allMet;
    }

private:
    struct Samples {
        std::vector<double> rates;  // bytes per second, one per repetition
        std::vector<double> cpuMs;
    };

    static double Best(const std::vector<double>& values) {
        return *std::max_element(values.begin(), values.end());
    }

    static double Median(std::vector<double> values) {
        if (values.empty()) return 0;
        std::sort(values.begin(), values.end());
        size_t middle = values.size() / 2;
        return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
    }

    static std::string CpuText(const Samples& samples) {
        if (samples.cpuMs.empty()) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.0f", Median(samples.cpuMs));
        return text;
    }

    std::map<std::string, Samples> samples_;
};

}  // namespace

int main(int argc, char** argv) {
    // The local nginx must be reached directly, whatever proxy the machine names.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        unsetenv(name);
    }
    setenv("no_proxy", "*", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    ComparingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool met = reporter.PrintComparison();
    TheWorkspace().reset();
    benchmark::Shutdown();
    return met ? 0 : 2;
}
