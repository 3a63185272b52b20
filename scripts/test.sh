#!/usr/bin/env bash
# Sets up, checks the sources, builds and runs every test, stopping at the
# first stage that fails:
#   1. the house checks (scripts/checks.sh);
#   2. a build of everything in build/ with warnings as errors;
#   3. the whole suite under AddressSanitizer, UBSan and LeakSanitizer
#      (build-asan/);
#   4. each libFuzzer target for a short while, also sanitized (build-fuzz/);
#   5. last, the whole suite through CTest in build/ (GUI tests offscreen),
#      so that its summary line closes the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/checks.sh
bash scripts/configure.sh -DVT_WERROR=ON
export QT_QPA_PLATFORM=offscreen
jobs=$(nproc)

# The whole suite again under AddressSanitizer, UBSan and LeakSanitizer, one
# test per process, in parallel. Deliberate leaks are listed, with their
# reasons, in scripts/lsan-suppressions.txt; any other leak fails the run.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVT_SANITIZE=ON -DVT_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs" >build-asan/build.log 2>&1 \
  || { tail -50 build-asan/build.log; echo "sanitized build failed"; exit 1; }
echo "sanitized: the whole suite"
if ! ASAN_OPTIONS=detect_leaks=1:halt_on_error=1 \
     LSAN_OPTIONS="suppressions=$PWD/scripts/lsan-suppressions.txt:print_suppressions=0" \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 600 >build-asan/ctest.log 2>&1; then
  grep -v -E '^ +Start |Test +#[0-9]+: .* Passed' build-asan/ctest.log | tail -300
  echo "sanitized run of the suite failed (whole log: build-asan/ctest.log)"
  exit 1
fi
grep -E 'tests passed' build-asan/ctest.log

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
