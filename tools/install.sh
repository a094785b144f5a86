#!/usr/bin/env bash
# Installs velmir and what it needs on a fresh machine, then runs the quick start.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh

ensure_apt g++ libfmt-dev
ensure_pip cmake ninja scikit-build-core numpy

CMAKE_BUILD_PARALLEL_LEVEL=${VELMIR_JOBS:-4} "$PYTHON" -m pip install -q --no-build-isolation .
"$PYTHON" examples/quickstart.py
