#!/usr/bin/env bash
# A 12 MP JPEG through `cactool correct` (default settings) beside a plain TurboJPEG round
# trip of the same file, and beside the same frame as raw NV21, in one run:
#   CPU (user + system) of the tool against the round trip's (decode to its own YUV planes,
#   encode them again at the same quality and sampling: scripts/jpeg-roundtrip.c; target
#   at most 1.2x), and the tool's peak memory (max RSS) against the raw NV21 path's on the
#   same frame (target at most 1.5x). Figures are medians of REPEATS runs, from
#   /usr/bin/time; outputs are new files each run.
#   scripts/bench-jpeg.sh [REPEATS] [PICTURE]
# The picture is made from PICTURE (default: a photograph of lomiri-wallpapers-16.04),
# scaled to 4000x3000 and encoded 4:2:0 at quality 90.
#   CACTOOL=path/to/cactool scripts/bench-jpeg.sh  times another build of the tool
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
repeats=${1:-7}
src=${2:-/usr/share/backgrounds/life_by_Aitzol_Berasategi.jpg}
[ -r "$src" ] || { echo "bench-jpeg.sh: $src is missing (apt-get install lomiri-wallpapers-16.04)" >&2; exit 2; }
T=${CACTOOL:-build/host/tools/cactool}
[ -n "${CACTOOL:-}" ] || { cmake --preset host >/dev/null && cmake --build --preset host --target cactool >/dev/null; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/cactool-bench-jpeg-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cc -O2 -o "$dir/roundtrip" scripts/jpeg-roundtrip.c $(pkg-config --cflags --libs libturbojpeg)
"$dir/roundtrip" make "$src" "$dir/in.jpg" 4000 3000 90
"$dir/roundtrip" nv21 "$dir/in.jpg" "$dir/in.nv21"

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# "cpu_ms wall_ms rss_mib" of one run of the command. The CPU time is perf's task clock
# where perf runs (/usr/bin/time counts in 10 ms ticks); the peak is the command's.
if perf stat -x, -o /dev/null -e task-clock true 2>/dev/null; then
  measure() {
    /usr/bin/time -f '%U %S %e %M' -o "$dir/t" perf stat -x, -o "$dir/p" -e task-clock -- "$@" >/dev/null 2>&1
    local cpu; cpu=$(awk -F, '/task-clock/ { print $1 }' "$dir/p")
    awk -v cpu="$cpu" '{ printf "%.1f %.1f %.1f\n", cpu, 1000 * $3, $4 / 1024 }' "$dir/t"
  }
else
  measure() {
    /usr/bin/time -f '%U %S %e %M' -o "$dir/t" "$@" >/dev/null 2>&1
    awk '{ printf "%.1f %.1f %.1f\n", 1000 * ($1 + $2), 1000 * $3, $4 / 1024 }' "$dir/t"
  }
fi
declare -A cpu wall rss
run() {  # label command...
  local label=$1; shift
  local c=() w=() r=()
  for ((i = 0; i < repeats; i++)); do
    rm -f "$dir"/out.*
    read -r a b m < <(measure "$@")
    c+=("$a") w+=("$b") r+=("$m")
  done
  cpu[$label]=$(printf '%s\n' "${c[@]}" | median)
  wall[$label]=$(printf '%s\n' "${w[@]}" | median)
  rss[$label]=$(printf '%s\n' "${r[@]}" | median)
  printf '%-10s cpu %7.1f ms   wall %7.1f ms   peak %6.1f MiB   %s\n' "$label" "${cpu[$label]}" "${wall[$label]}" \
    "${rss[$label]}" "$*"
}
echo "picture: $(basename "$src") as 4000x3000, quality 90, 4:2:0, $(stat -c %s "$dir/in.jpg") bytes; medians of $repeats runs"
run roundtrip "$dir/roundtrip" "$dir/in.jpg" "$dir/out.jpg" 90
run jpeg "$T" correct "$dir/in.jpg" "$dir/out.jpg"
run nv21 "$T" correct "$dir/in.nv21" "$dir/out.nv21" --size 4000x3000
"$T" correct "$dir/in.jpg" "$dir/out.jpg" --stats-json "$dir/s.json" >/dev/null 2>&1
lib=$(python3 -c 'import json,sys; print(sum(j["ms"] for j in map(json.loads, open(sys.argv[1])) if "frame" in j))' "$dir/s.json")
printf 'jpeg/roundtrip cpu %.2f (target <= 1.2)   jpeg/nv21 peak %.2f (target <= 1.5)   library %.1f ms wall\n' \
  "$(echo "${cpu[jpeg]} / ${cpu[roundtrip]}" | bc -l)" "$(echo "${rss[jpeg]} / ${rss[nv21]}" | bc -l)" "$lib"
