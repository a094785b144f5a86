#!/usr/bin/env bash
# The side-by-side benchmark: installs what it needs beyond the test command
# (safetensors, psutil, huggingface_hub for the real weights), then runs
# bench/peers.py with the arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
source tools/deps.sh

ensure_pip numpy torch==2.13.0 safetensors psutil huggingface_hub
"$PYTHON" bench/peers.py "$@"
