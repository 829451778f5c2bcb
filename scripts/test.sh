#!/usr/bin/env bash
# Builds and runs the tests of the given presets (default: host, then armhf
# under qemu-arm). Installs the Debian packages it needs when run as root.
# The slow group, ctest's label `full`, is left out: the full sweeps of the
# emulated presets (under an emulator the slowest statistical tests take a few
# of their cases; the host always runs them all) and the host's pip installs.
# --full runs it too, as each preset's <preset>-full test preset; CI does.
#   scripts/test.sh                 host and armhf
#   scripts/test.sh --full          the same with the slow group
#   scripts/test.sh host-asan host-tsan arm64
set -euo pipefail
cd "$(dirname "$0")/.."

full=0
if [ "${1:-}" = --full ]; then
  full=1
  shift
fi
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(host armhf)

sets=(build tool)
for p in "${presets[@]}"; do
  case "$p" in
    armhf) sets+=(arm) ;;
    armhf-clang) sets+=(arm clang) ;;
    arm64) sets+=(arm64) ;;
    host|host-asan) sets+=(python video gst) ;;
    host-tsan) sets+=(video) ;;
  esac
done
scripts/deps.sh "${sets[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -le 8 ] || jobs=8  # a shared machine
# run_tests(TEST_PRESET, LOG): ctest, its output also in LOG; fails unless
# tests ran and all passed.
run_tests() {
  ctest --preset "$1" -j "$jobs" 2>&1 | tee "$2"
  # ctest's summary line: "100% tests passed, 0 tests failed out of N"
  if ! grep -Eq "tests passed, 0 tests failed out of [1-9][0-9]*" "$2"; then
    echo "=== $1: no tests ran or some failed" >&2
    exit 1
  fi
}
# Each preset after the first configures and builds (its output in
# build/<preset>.build.log, shown when done) while the one before it runs its
# tests: the tests' last, slowest runs leave processors idle.
build() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}
mkdir -p build
builder=""
stop_builder() { [ -z "$builder" ] || kill -- -"$builder" 2>/dev/null || true; }
trap stop_builder EXIT
echo "=== ${presets[0]}: configure, build"
build "${presets[0]}"
for i in "${!presets[@]}"; do
  p=${presets[$i]}
  if [ -n "$builder" ]; then
    status=0
    wait "$builder" || status=$?
    builder=""
    cat "build/$p.build.log"
    [ $status = 0 ] || { echo "=== $p: the build failed" >&2; exit 1; }
  fi
  next=${presets[$((i + 1))]:-}
  if [ -n "$next" ]; then
    echo "=== $next: configure, build (in the background, build/$next.build.log)"
    set -m  # its own process group, which stop_builder ends on a failure
    build "$next" >"build/$next.build.log" 2>&1 &
    builder=$!
    set +m
  fi
  echo "=== $p: test"
  start=$SECONDS
  run_tests "$p" "build/$p/ctest.log"
  if [ $full = 1 ] && ctest --list-presets 2>/dev/null | grep -q "\"$p-full\""; then
    run_tests "$p-full" "build/$p/ctest-full.log"
  fi
  echo "=== $p: tests $((SECONDS - start)) s"
done
echo "=== all tests passed: ${presets[*]}"
