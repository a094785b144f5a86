#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test:
# the C++ tests, the same tests under AddressSanitizer and UBSan, the fuzz targets
# replaying their corpora, the Python tests against the installed extension, and the
# Python tests again against an extension built with both sanitizers (their runtime
# preloaded; tests marked needs_torch are skipped there if torch refuses it).
# Each tree builds the extension beside the C++ tests, from the same objects, and
# the wheel is packed from the first tree, so nothing is compiled twice in one tree.
# Stops at the first failure and ends with each runner's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh

ensure_apt g++ clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev libgtest-dev libgmock-dev \
  libbenchmark-dev libfmt-dev
ensure_pip cmake ninja numpy scipy pytest crc32c scikit-build-core torch==2.13.0 abi3audit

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

# Built as the wheel is, so that packing it below finds nothing to compile.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMIR_PYTHON=ON >/dev/null
cmake --build build -j"$JOBS"
run ctest ctest --test-dir build --output-on-failure -j"$JOBS"

cmake -S . -B build-asan -G Ninja -DVELMIR_SANITIZE=ON -DVELMIR_PYTHON=ON >/dev/null
cmake --build build-asan -j"$JOBS"
run ctest-asan ctest --test-dir build-asan --output-on-failure -j"$JOBS"

CC=clang-16 CXX=clang++-16 cmake -S . -B build-fuzz -G Ninja -DVELMIR_FUZZ=ON -DVELMIR_TESTS=OFF \
  -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++ >/dev/null
cmake --build build-fuzz -j"$JOBS"
run ctest-fuzz ctest --test-dir build-fuzz --output-on-failure -j"$JOBS"

# The wheel: one stable-ABI wheel, packed from the tree above, that the Python tests
# run against once installed, that audits clean and imports in a fresh environment.
WHEEL_DIR=$(mktemp -d)
trap 'rm -rf "$WHEEL_DIR"' EXIT
CMAKE_BUILD_PARALLEL_LEVEL=$JOBS "$PYTHON" -m pip wheel -q . -w "$WHEEL_DIR/dist" --no-build-isolation --no-deps \
  -Cbuild-dir=build -Ccmake.build-type=Release -Ccmake.define.VELMIR_TESTS=ON
WHEELS=("$WHEEL_DIR"/dist/*.whl)
[[ ${#WHEELS[@]} -eq 1 && ${WHEELS[0]} == *-cp311-abi3-*.whl ]] || { echo "expected one cp311-abi3 wheel: ${WHEELS[*]}"; exit 1; }
"$PYTHON" -m pip install -q --no-deps --force-reinstall "${WHEELS[0]}"
run pytest "$PYTHON" -m pytest -q python/tests

SANITIZER_RUNTIME="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)"
# The interpreter leaks at exit by design; oversized allocations must fail softly.
run pytest-asan env LD_PRELOAD="$SANITIZER_RUNTIME" ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 VELMIR_SANITIZED=1 PYTHONPATH="$PWD/build-asan/python" \
  "$PYTHON" -m pytest -q -p no:cacheprovider python/tests

"$PYTHON" -m venv "$WHEEL_DIR/venv"
run wheel bash -c '"$1" -m abi3audit --strict --summary "$2" && "$3/bin/pip" install -q --no-deps "$2" &&
  cd "$3" && "$3/bin/python" -c "import velmir; print(\"velmir\", velmir.__version__)"' _ "$PYTHON" "${WHEELS[0]}" "$WHEEL_DIR/venv"

echo "== summary"
for name in ctest ctest-asan ctest-fuzz; do
  printf '%-11s %s\n' "$name:" "$(grep -E 'tests passed|No tests were found' "$LOGS/$name.log" | tail -n 1)"
done
printf '%-11s %s\n' "pytest:" "$(tail -n 1 "$LOGS/pytest.log")"
printf '%-11s %s\n' "pytest-asan:" "$(tail -n 1 "$LOGS/pytest-asan.log")"
printf '%-11s %s\n' "wheel:" "$(tail -n 1 "$LOGS/wheel.log")"
