#!/usr/bin/env bash
# The tool's speed beside the library's own on the same frames, in one run:
#   a raw 1920x1080 clip: the tool's frames per second against the library's
#   (target: at least 80%), and one raw 4000x3000 frame: the tool's time against
#   twice the library's plus one read and one write of the frame's bytes (target:
#   within it). Outputs are new files (the last run's is removed before the clock starts:
#   replacing a file also costs freeing the old one's blocks). The library's time is what the tool itself measures around its calls
#   (--stats-json "ms"); each figure is the best of REPEATS runs (the least disturbed on a shared machine),
#   and the same from the median runs beneath it.
#   scripts/bench-tool.sh [FRAMES] [REPEATS]      (default 60 frames, 7 runs)
#   CACTOOL=path/to/cactool scripts/bench-tool.sh  times another build of the tool
set -euo pipefail
export LC_ALL=C  # a decimal point in $EPOCHREALTIME and for bc
cd "$(dirname "$0")/.."
frames=${1:-60}
repeats=${2:-7}
T=${CACTOOL:-build/host/tools/cactool}
[ -n "${CACTOOL:-}" ] || { cmake --preset host >/dev/null && cmake --build --preset host --target cactool >/dev/null; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/cactool-bench-XXXXXX")
trap 'rm -rf "$dir"' EXIT

best() { sort -g | head -1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Seconds of one run of the command. The clock is read from the shell itself: a clock
# read by a command (date) would add the start of that process to every figure.
timed() { local t0=$EPOCHREALTIME; "$@" >/dev/null; local t1=$EPOCHREALTIME; echo "$t1 - $t0" | bc -l; }
# The library's milliseconds over every frame of a --stats-json file (its last line, the
# summary, holds their sum as libraryMs).
lib_ms() { python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readlines()[-1])["summary"]["libraryMs"])' "$1"; }

one() {  # name WxH frames
  local name=$1 size=$2 n=$3
  "$T" sample "$dir/one.nv21" --size "$size" >/dev/null
  for ((i = 0; i < n; i++)); do cat "$dir/one.nv21"; done >"$dir/in.nv21"
  local bytes; bytes=$(stat -c %s "$dir/in.nv21")
  local tool=() lib=() io=()
  for ((r = 0; r < repeats; r++)); do
    rm -f "$dir/out.nv21" "$dir/copy.nv21"
    tool+=("$(timed "$T" correct "$dir/in.nv21" "$dir/out.nv21" --size "$size")")
    rm -f "$dir/out.nv21"
    "$T" correct "$dir/in.nv21" "$dir/out.nv21" --size "$size" --stats-json "$dir/s.json" >/dev/null
    lib+=("$(echo "$(lib_ms "$dir/s.json") / 1000" | bc -l)")
    io+=("$(timed dd if="$dir/in.nv21" of="$dir/copy.nv21" bs=4M conv=fsync status=none)")
  done
  # The figures from the best runs, then from the median ones.
  local how t l c label
  for how in best median; do
    t=$(printf '%s\n' "${tool[@]}" | $how)
    l=$(printf '%s\n' "${lib[@]}" | $how)
    c=$(printf '%s\n' "${io[@]}" | $how)
    label=$name
    [ "$how" = best ] || label="  median"
    if [ "$n" -gt 1 ]; then
      printf '%-22s tool %7.1f fps   library %7.1f fps   tool/library %5.1f%%   (target >= 80%%)\n' \
        "$label" "$(echo "$n / $t" | bc -l)" "$(echo "$n / $l" | bc -l)" "$(echo "100 * $l / $t" | bc -l)"
    else
      printf '%-22s tool %7.1f ms   library %7.1f ms   read+write %6.1f ms   bound %7.1f ms   tool/bound %4.2f   (target <= 1)\n' \
        "$label" "$(echo "1000 * $t" | bc -l)" "$(echo "1000 * $l" | bc -l)" "$(echo "1000 * $c" | bc -l)" \
        "$(echo "1000 * (2 * $l + $c)" | bc -l)" "$(echo "$t / (2 * $l + $c)" | bc -l)"
    fi
  done
  echo "  ($bytes bytes; best and median of $repeats runs)"
}

one "1920x1080 x $frames" 1920x1080 "$frames"
one "4000x3000 x 1" 4000x3000 1
