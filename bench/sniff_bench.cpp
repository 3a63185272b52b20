// The extension sniffer over a set of 256-byte file heads, beside libmagic's
// magic_buffer on the same heads in the same run (a speed reference only).
// Targets: at most 1 µs per head, and at least 100 times faster than
// libmagic. After the Google Benchmark runs, a direct timing of both over
// several passes prints the time per head and the ratio as
// min / median / max, each target judged on the median.
// Run: scripts/bench.sh sniff
#include "identify/kakuchoshi.h"
#include "platform/heap.h"

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"
#include <magic.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string head(std::string start, std::size_t at = 0, const std::string &more = {}) {
    std::string b(256, ' ');
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<char>('a' + i % 26);
    b.replace(0, start.size(), start);
    if (!more.empty()) b.replace(at, more.size(), more);
    return b;
}

// Heads of common formats, plain text that falls through every test, and
// random bytes.
std::vector<std::string> samples() {
    using namespace std::string_literals;
    std::vector<std::string> s = {
        head("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00"s),
        head("\xFF\xD8\xFF\xE1\x00\x10"
             "Exif\x00"s),
        head("\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s),
        head("GIF89a"),
        head("BM6\x00\x0C\x00"s),
        head("%PDF-1.4\n%\xE2\xE3\n1 0 obj"s),
        head("%PDF-1.5\n", 60, "/Creator (Adobe Illustrator CS5)"),
        head("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator(R) 13.0\n"),
        head("%!PS-Adobe-3.0\n%%Creator: dvips"),
        head("PK\x03\x04\x14\x00\x00\x00\x08\x00"s),
        head("\x1F\x8B\x08\x08\x00\x00\x00\x00\x00\x03"
             "archive.tar\x00"s),
        head("Rar!\x1A\x07\x00"s),
        head("MZ\x90\x00\x03\x00\x00\x00\x04\x00\x00\x00\xFF\xFF"s),
        head("\x00\x00\x00\x20"
             "ftypisom\x00\x00\x02\x00"s),
        head("\x00\x00\x00\x14"
             "ftypqt  \x00\x00\x00\x00"s),
        head("\x00\x00\x00\x1C"
             "ftypM4A \x00\x00\x00\x00"s),
        head("ID3\x03\x00\x00\x00"s),
        head("RIFF\x00\x00\x00\x00"
             "AVI LIST",
             180, "vidsXVID"s),
        head("{\\rtf1\\ansi\\deff0"),
        head("8BPS\x00\x01"s),
        head("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s),
        head("<!DOCTYPE html>\n<html>\n<head>"),
        head("#!/bin/sh\necho hello\n"),
        head("Lorem ipsum dolor sit amet, consectetur adipiscing elit"),
        std::string(256, '\0'),
        head("AC1015"),
    };
    std::mt19937 rng(42);
    for (int i = 0; i < 6; ++i) {
        std::string r(256, '\0');
        for (char &c : r) c = static_cast<char>(rng());
        s.push_back(r);
    }
    return s;
}

const std::vector<std::string> &theSamples() {
    static const std::vector<std::string> s = samples();
    return s;
}

magic_t openMagic() {
    magic_t m = magic_open(MAGIC_NONE);
    if (m && magic_load(m, nullptr) != 0) {
        std::fprintf(stderr, "libmagic: %s\n", magic_error(m));
        magic_close(m);
        return nullptr;
    }
    return m;
}

void BM_Sniff(benchmark::State &state) {
    const auto &s = theSamples();
    for (auto _ : state)
        for (const std::string &h : s) benchmark::DoNotOptimize(vt::Kakuchoshi::MG_KakuchoshiHanbetu(h));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_Sniff);

void BM_LibMagic(benchmark::State &state) {
    magic_t m = openMagic();
    if (!m) {
        state.SkipWithError("libmagic database not loaded");
        return;
    }
    const auto &s = theSamples();
    for (auto _ : state)
        for (const std::string &h : s) benchmark::DoNotOptimize(magic_buffer(m, h.data(), h.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
    magic_close(m);
}
BENCHMARK(BM_LibMagic);

// Time per sample, in nanoseconds, of each of `rounds` passes over the samples.
template <class F> vt::bench::Spread perSample(F &&sniff, int rounds, int repeat) {
    const auto &s = theSamples();
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r) {
        const auto start = std::chrono::steady_clock::now();
        for (int k = 0; k < repeat; ++k)
            for (const std::string &h : s) sniff(h);
        const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
        times.push_back(took.count() / (static_cast<double>(repeat) * s.size()));
    }
    return vt::bench::SpreadOf(std::move(times));
}

// Both targets are judged on the medians; the ratio's range runs from the
// slowest pass of ours against the fastest of libmagic to the other way round.
void verdict() {
    const vt::bench::Spread ours = perSample(
        [](const std::string &h) { benchmark::DoNotOptimize(vt::Kakuchoshi::MG_KakuchoshiHanbetu(h)); }, 20,
        2000);
    std::printf("Sniffer on %zu heads of 256 bytes, time per head over the passes (min / median / max):\n",
                theSamples().size());
    std::printf("  ours      %.0f / %.0f / %.0f ns (%d passes; target <= 1000 on the median) %s\n", ours.min,
                ours.median, ours.max, ours.rounds, ours.median <= 1000 ? "OK" : "BELOW TARGET");
    magic_t m = openMagic();
    if (!m) {
        std::printf("  libmagic not available, no ratio\n");
        return;
    }
    const vt::bench::Spread ref = perSample(
        [m](const std::string &h) { benchmark::DoNotOptimize(magic_buffer(m, h.data(), h.size())); }, 5, 20);
    magic_close(m);
    const double ratio = ref.median / ours.median;
    std::printf("  libmagic  %.0f / %.0f / %.0f ns (%d passes)\n", ref.min, ref.median, ref.max, ref.rounds);
    std::printf("  ratio     %.0f / %.0f / %.0f (target >= 100 on the median) %s\n", ref.min / ours.max,
                ratio, ref.max / ours.min, ratio >= 100 ? "OK" : "BELOW TARGET");
}

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    verdict();
    return 0;
}
