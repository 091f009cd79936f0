// bios_chime OUT.wav
// Synthesises the start-up chime: two bell notes a fifth apart, the second slightly later and
// panned the other way, 16-bit stereo at 44,100 samples per second.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "console/P32Architecture.h"
#include "util/Files.h"

namespace {

constexpr int Rate = P32::Timing::SampleRate;
constexpr double Seconds = 1.25;
constexpr double Pi = 3.14159265358979323846;

struct Note {
    double start, frequency, pan;  // pan 0 = left, 1 = right
};

// A struck bell: a short attack, then partials that fade at different speeds.
double Bell(double t, double frequency) {
    if (t < 0) return 0;
    const double attack = std::min(1.0, t / 0.004);
    const double partials[][3] = {{1.0, 1.0, 3.2}, {2.0, 0.45, 5.0}, {3.01, 0.2, 7.5}, {4.2, 0.08, 11.0}};
    double value = 0;
    for (const auto& p : partials)
        value += p[1] * std::exp(-p[2] * t) * std::sin(2 * Pi * frequency * p[0] * t);
    return attack * value;
}

void Put(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bios_chime OUT.wav\n");
        return 2;
    }
    const Note notes[] = {{0.0, 1046.50, 0.35}, {0.14, 1567.98, 0.65}};
    const int frames = static_cast<int>(Seconds * Rate);
    std::vector<int16_t> samples;
    samples.reserve(frames * 2);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / Rate;
        // The last 50 ms fade to silence so the sound ends without a click.
        const double tail = std::clamp((Seconds - t) / 0.05, 0.0, 1.0);
        double left = 0, right = 0;
        for (const Note& n : notes) {
            const double v = Bell(t - n.start, n.frequency) * tail;
            left += v * (1 - n.pan);
            right += v * n.pan;
        }
        samples.push_back(static_cast<int16_t>(std::clamp(left * 14000, -32767.0, 32767.0)));
        samples.push_back(static_cast<int16_t>(std::clamp(right * 14000, -32767.0, 32767.0)));
    }

    std::vector<uint8_t> wav;
    const uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 2);
    wav.insert(wav.end(), {'R', 'I', 'F', 'F'});
    Put(wav, 36 + dataBytes, 4);
    wav.insert(wav.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(wav, 16, 4);
    Put(wav, 1, 2);  // PCM
    Put(wav, 2, 2);  // stereo
    Put(wav, Rate, 4);
    Put(wav, Rate * 4, 4);
    Put(wav, 4, 2);
    Put(wav, 16, 2);
    wav.insert(wav.end(), {'d', 'a', 't', 'a'});
    Put(wav, dataBytes, 4);
    for (int16_t s : samples) Put(wav, static_cast<uint16_t>(s), 2);
    if (!util::WriteFile(argv[1], wav.data(), wav.size())) {
        std::fprintf(stderr, "bios_chime: cannot write '%s'\n", argv[1]);
        return 1;
    }
    return 0;
}
