#!/usr/bin/env bash
# Sets up, builds and runs every test.
#   1. the whole suite through CTest (GUI tests offscreen);
#   2. the platform tests again under AddressSanitizer and UBSan;
#   3. each libFuzzer target for a short while, also sanitized.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/configure.sh
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# Sanitized platform tests.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON >/dev/null
asan_targets=$(cd tests && ls platform_*_test.cpp 2>/dev/null | sed 's/\.cpp$//' | tr '\n' ' ')
if [ -n "$asan_targets" ]; then
  cmake --build build-asan -j "$jobs" --target $asan_targets
  for t in $asan_targets; do
    echo "sanitized: $t"
    ASAN_OPTIONS=detect_leaks=0 "build-asan/tests/$t" --gtest_brief=1 >"build-asan/$t.log" 2>&1 \
      || { cat "build-asan/$t.log"; echo "sanitized run of $t failed"; exit 1; }
  done
fi

# Short fuzz runs.
if ls tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DVT_SANITIZE=ON -DVT_FUZZ=ON -DVT_BUILD_TESTS=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs"
  for f in build-fuzz/tests/fuzz/*_fuzz; do
    echo "fuzzing: $(basename "$f")"
    ASAN_OPTIONS=detect_leaks=0 "$f" -max_total_time="${VT_FUZZ_SECONDS:-20}" -rss_limit_mb=4096 \
      >"$f.log" 2>&1 || { tail -50 "$f.log"; echo "fuzz target $(basename "$f") failed"; exit 1; }
  done
fi

# The whole suite last, so that its summary line closes the run.
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 300
