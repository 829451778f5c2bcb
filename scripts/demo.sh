#!/usr/bin/env bash
# Builds the command-line tool and corrects the built-in sample chart.
#   scripts/demo.sh [OUTPUT_FOLDER]   (default out/demo)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-out/demo}"

scripts/deps.sh build tool
cmake --preset host >/dev/null
cmake --build --preset host --target cactool
echo
build/host/tools/cactool demo --out "$out"
echo
echo "Open $out/compare.png for before (left) and after (right), $out/mask.png for what moved."
echo "Next: build/host/tools/cactool correct --help"
