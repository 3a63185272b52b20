#pragma once
// The comparison's tuning, in one place. Each figure was chosen with
// bench/dupes.sh (the lists of one folder on both sides and of two trees
// built, then compared by whole-file digest, beside jdupes and fdupes), the
// comparison lists' reads also with bench/compare_bench.cpp; change one only
// with those benchmarks run before and after, side by side.
#include <cstddef>
#include <cstdint>

namespace vt::compare {

// Files up to this length are read whole when their row is read (one read
// in place of three samples), and their whole-file digest is kept.
inline constexpr std::uint64_t kReadWholeBelow = 16 * 1024;
// Files up to this length are read whole by the whole-file modes without
// looking at their samples first.
inline constexpr std::uint64_t kProbeBytes = 16 * 1024;

// The rows read on the pool (RowReader). How many files the walk may be
// ahead of the rows handed over: few at first, so that the rows follow the
// walk closely (a Cancel early in a walk keeps about the rows it shows),
// more as the walk goes on, so that the pool is kept busy: kRowLeadPerRow
// per row handed over, from kRowLeadFirst up to kRowLeadMost.
inline constexpr std::size_t kRowLeadFirst = 8;
inline constexpr std::size_t kRowLeadMost = 1024;
inline constexpr std::size_t kRowLeadPerRow = 4;
// The work of a file read, in looks at a file's state: a read costs about
// eight looks.
inline constexpr std::size_t kRowReadWeight = 8;
// The work worth waking one more helper of the pool for.
inline constexpr std::size_t kRowWeightPerHelper = 128;
// The work of a batch handed to the pool: one file read per kRowLeadPerRead
// files of lead, up to kRowReadsPerBatch files read; more files looked at
// only.
inline constexpr std::size_t kRowLeadPerRead = 16;
inline constexpr std::size_t kRowReadsPerBatch = 64;

// The whole-file modes' looks at the listed paths: paths per pool batch, and
// how many such batches may be under way: enough to keep the pool busy
// while the rows go by, few enough that their memory is used again from
// batch to batch.
inline constexpr std::uint32_t kFactsChunk = 256;
inline constexpr std::size_t kFactsChunksAhead = 6;

} // namespace vt::compare
