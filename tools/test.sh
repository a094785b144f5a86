#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test:
# the C++ tests, the same tests under AddressSanitizer and UBSan, the fuzz targets
# replaying their corpora, the Python tests against the installed extension, and the
# Python tests again against an extension built with both sanitizers (their runtime
# preloaded; tests marked needs_torch are skipped there if torch refuses it).
# Stops at the first failure and ends with each runner's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh

ensure_apt g++ clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev libgtest-dev libgmock-dev \
  libbenchmark-dev libfmt-dev
ensure_pip cmake ninja numpy scipy pytest crc32c scikit-build-core torch==2.13.0

JOBS=${VELMIR_JOBS:-$(nproc)}
LOGS=build-logs
mkdir -p "$LOGS"

# run NAME COMMAND...: runs COMMAND, keeping its output for the closing summary.
run() {
  local name=$1
  shift
  echo "== $name"
  "$@" 2>&1 | tee "$LOGS/$name.log"
}

cmake -S . -B build -G Ninja >/dev/null
cmake --build build -j"$JOBS"
run ctest ctest --test-dir build --output-on-failure -j"$JOBS"

cmake -S . -B build-asan -G Ninja -DVELMIR_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$JOBS"
run ctest-asan ctest --test-dir build-asan --output-on-failure -j"$JOBS"

CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DVELMIR_FUZZ=ON -DVELMIR_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ >/dev/null
cmake --build build-fuzz -j"$JOBS"
run ctest-fuzz ctest --test-dir build-fuzz --output-on-failure -j"$JOBS"

CMAKE_BUILD_PARALLEL_LEVEL=$JOBS "$PYTHON" -m pip install -q --no-build-isolation .
run pytest "$PYTHON" -m pytest -q python/tests

cmake -S . -B build-py-asan -G Ninja -DVELMIR_PYTHON=ON -DVELMIR_TESTS=OFF -DVELMIR_SANITIZE=ON >/dev/null
cmake --build build-py-asan -j"$JOBS"
SANITIZER_RUNTIME="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# The interpreter leaks at exit by design; oversized allocations must fail softly.
run pytest-asan env LD_PRELOAD="$SANITIZER_RUNTIME" ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 VELMIR_SANITIZED=1 PYTHONPATH="$PWD/build-py-asan/python" \
  "$PYTHON" -m pytest -q -p no:cacheprovider python/tests

echo "== summary"
for name in ctest ctest-asan ctest-fuzz; do
  printf '%-11s %s\n' "$name:" "$(grep -E 'tests passed|No tests were found' "$LOGS/$name.log" | tail -n 1)"
done
printf '%-11s %s\n' "pytest:" "$(tail -n 1 "$LOGS/pytest.log")"
printf '%-11s %s\n' "pytest-asan:" "$(tail -n 1 "$LOGS/pytest-asan.log")"
