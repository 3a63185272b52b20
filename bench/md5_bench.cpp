// MD5 digest throughput.
//
//   md5_bench                     Google Benchmark runs (in-memory data)
//   md5_bench --hash-file PATH    prints the MD5 of a file in md5sum's format,
//                                 reading it in 1 MiB blocks (used by md5.sh)
#include "platform/heap.h"
#include "platform/md5.h"

#include <benchmark/benchmark.h>

#include "ratio_reporter.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int hashFile(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return 1;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(1 << 20);
    vt::MD5Digest digest;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
            ::close(fd);
            return 1;
        }
        if (n == 0) break;
        digest.Process(buffer.data(), static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::printf("%s  %s\n", vt::EncodeHex(digest.Value()).c_str(), path);
    return 0;
}

// Whole-file digests: large blocks into one digest.
void BM_MD5LargeBlocks(benchmark::State &state) {
    const std::string block(static_cast<std::size_t>(state.range(0)), 'x');
    vt::MD5Digest digest;
    for (auto _ : state) digest.Process(block);
    benchmark::DoNotOptimize(digest.Value());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MD5LargeBlocks)->Arg(1 << 20)->Arg(1024000);

// Sampled digests: a new digest per file over three 256-byte samples.
void BM_MD5SampledDigest(benchmark::State &state) {
    const std::string sample(256, 's');
    for (auto _ : state) {
        vt::MD5Digest digest;
        digest.Process(sample);
        digest.Process(sample);
        digest.Process(sample);
        benchmark::DoNotOptimize(digest.Value());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(BM_MD5SampledDigest);

} // namespace

int main(int argc, char **argv) {
    vt::TuneHeap();
    if (argc == 3 && std::strcmp(argv[1], "--hash-file") == 0) return hashFile(argv[2]);
    vt::bench::Initialize(argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    vt::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
