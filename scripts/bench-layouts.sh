#!/usr/bin/env bash
# Each raw layout beside NV12, in one run: `cactool correct` of a 1920x1080 clip written
# as nv12, nv21, yuv420p, yv12 and y4m, and read from each of them; per layout the best
# and the median of REPEATS runs and their ratio to NV12's (target: at most 1.3). The
# runs go round the layouts in turn, each round from the next one, so that a change of
# the machine's load falls on all of them alike. With strace installed, the write calls
# of one run of each are counted.
#   scripts/bench-layouts.sh [FRAMES] [REPEATS]      (default 60 frames, 7 runs)
#   CACTOOL=path/to/cactool scripts/bench-layouts.sh  times another build of the tool
set -euo pipefail
export LC_ALL=C  # a decimal point in $EPOCHREALTIME and for bc
cd "$(dirname "$0")/.."
frames=${1:-60}
repeats=${2:-7}
T=${CACTOOL:-build/host/tools/cactool}
[ -n "${CACTOOL:-}" ] || { cmake --preset host >/dev/null && cmake --build --preset host --target cactool >/dev/null; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/cactool-layouts-XXXXXX")
trap 'rm -rf "$dir"' EXIT
layouts=(nv12 nv21 yuv420p yv12 y4m)
size=1920x1080

best() { sort -g | head -1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
timed() { local t0=$EPOCHREALTIME; "$@" >/dev/null; local t1=$EPOCHREALTIME; echo "$t1 - $t0" | bc -l; }

"$T" sample "$dir/one.nv21" --size "$size" >/dev/null
for ((i = 0; i < frames; i++)); do cat "$dir/one.nv21"; done >"$dir/src.nv21"
for l in "${layouts[@]}"; do "$T" correct "$dir/src.nv21" "$dir/in.$l" --size "$size" --lateral off >/dev/null; done

declare -A wr rd
for ((r = 0; r < repeats; r++)); do
  for ((j = 0; j < ${#layouts[@]}; j++)); do
    l=${layouts[(r + j) % ${#layouts[@]}]}  # each round starts at the next layout
    rm -f "$dir/out.$l"
    wr[$l]+="$(timed "$T" correct "$dir/src.nv21" "$dir/out.$l" --size "$size") "
    rm -f "$dir/back.nv21"
    rd[$l]+="$(timed "$T" correct "$dir/in.$l" "$dir/back.nv21" --size "$size") "
  done
done

echo "cactool correct, $frames frames of $size; best and median of $repeats runs, and their ratio to nv12"
for what in write read; do
  declare -n runs=$([ $what = write ] && echo wr || echo rd)
  b0=$(printf '%s\n' ${runs[nv12]} | best)
  m0=$(printf '%s\n' ${runs[nv12]} | median)
  for l in "${layouts[@]}"; do
    b=$(printf '%s\n' ${runs[$l]} | best)
    m=$(printf '%s\n' ${runs[$l]} | median)
    printf '%-5s %-8s best %6.3f s  x%4.2f   median %6.3f s  x%4.2f\n' "$what" "$l" "$b" "$(echo "$b / $b0" | bc -l)" \
      "$m" "$(echo "$m / $m0" | bc -l)"
  done
  unset -n runs
done

if command -v strace >/dev/null; then
  echo "write calls of one run (strace -f -c):"
  for l in "${layouts[@]}"; do
    rm -f "$dir/out.$l"
    strace -f -c -o "$dir/calls" -e trace=write,pwrite64,writev,pwritev \
      "$T" correct "$dir/src.nv21" "$dir/out.$l" --size "$size" >/dev/null
    printf '  %-8s %s\n' "$l" "$(awk '$NF ~ /write/ { printf "%s %s  ", $NF, $4 }' "$dir/calls")"
  done
fi
