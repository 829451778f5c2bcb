#!/usr/bin/env bash
# Builds and runs the tests of the given presets (default: host, then armhf
# under qemu-arm). Installs the Debian packages it needs when run as root.
#   scripts/test.sh                 host and armhf
#   scripts/test.sh host-asan host-tsan arm64
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(host armhf)

sets=(build tool)
for p in "${presets[@]}"; do
  case "$p" in
    armhf) sets+=(arm) ;;
    armhf-clang) sets+=(arm clang) ;;
    arm64) sets+=(arm64) ;;
    host|host-asan) sets+=(python video) ;;
    host-tsan) sets+=(video) ;;
  esac
done
scripts/deps.sh "${sets[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # a shared machine
for p in "${presets[@]}"; do
  echo "=== $p: configure, build, test"
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p" -j "$jobs"
  log="build/$p/ctest.log"
  ctest --preset "$p" -j "$jobs" 2>&1 | tee "$log"
  # ctest's summary line: "100% tests passed, 0 tests failed out of N"
  if ! grep -Eq "tests passed, 0 tests failed out of [1-9][0-9]*" "$log"; then
    echo "=== $p: no tests ran or some failed" >&2
    exit 1
  fi
done
echo "=== all tests passed: ${presets[*]}"
