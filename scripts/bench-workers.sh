#!/usr/bin/env bash
# Threads started per call against a workers context kept between calls, for the
# realignment (BM_LateralApplyWorkers) and the residual stage (BM_ResidualApply
# with its context argument), on a quiet and on a loaded machine.
# Loaded: the script starts one `yes >/dev/null` per core (or LOAD of them), at
# the benchmark's own priority, so that every core has a busy process besides
# the benchmark's threads; whatever else runs on the machine comes on top (the
# load average before each run is printed with it).
# Per case: the median and the fastest of REPEATS repetitions (each the mean of
# its calls) and their ratio, and within the repetitions the median and fastest
# single call and their ratio. Targets, loaded: 640x480 median at most 1.5x its
# minimum; 1080p on 4 threads faster than on 1.
#   scripts/bench-workers.sh [quiet|loaded|both] [REPEATS]   (default both, 50)
#   LOAD=8 scripts/bench-workers.sh loaded                   8 busy processes
#   FILTER='BM_LateralApplyWorkers/.*/1/1/' scripts/bench-workers.sh   some cases
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
mode=${1:-both}
repeats=${2:-50}
load=${LOAD:-$(nproc)}
B=${CAC_BENCH:-build/host/bench/cac_bench}
[ -n "${CAC_BENCH:-}" ] || { cmake --preset host >/dev/null && cmake --build --preset host --target cac_bench >/dev/null; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/cac-workers-XXXXXX")
pids=()
stop_load() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'stop_load; rm -rf "$dir"' EXIT

filter=${FILTER:-'BM_LateralApplyWorkers|BM_ResidualApply/(640|1920)/'}
run() {  # $1: label
  echo "== $1: load average $(cut -d' ' -f1-3 /proc/loadavg) before the run"
  "$B" --benchmark_filter="$filter" --benchmark_repetitions="$repeats" --benchmark_min_time=0.02 \
       --benchmark_format=json --benchmark_out_format=json --benchmark_out="$dir/$1.json" >/dev/null
  python3 - "$dir/$1.json" "$1" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))["benchmarks"]
agg = {}
for b in data:
    if b.get("run_type") == "aggregate":
        agg.setdefault(b["run_name"], {})[b["aggregate_name"]] = b
print(f"== {sys.argv[2]} ({len(data)} records)")
print(f"{'case (w/h/threads/...)':58} {'median ms':>9} {'min ms':>8} {'med/min':>7} {'call p50':>8} {'call min':>8} {'p50/min':>7}")
rows = {}
for name, a in agg.items():
    med, mn = a["median"]["real_time"], a["min"]["real_time"]
    rows[name] = med
    cp50 = a["median"].get("call_p50_ms", float("nan"))
    cmin = a["min"].get("call_min_ms", float("nan"))
    print(f"{name:58} {med:9.3f} {mn:8.3f} {med / mn:7.2f} {cp50:8.3f} {cmin:8.3f} {cp50 / cmin:7.2f}")
def ratio(a, b):
    if a in rows and b in rows: print(f"  {a.split('/manual')[0]} / threads 1: {rows[a] / rows[b]:.2f}")
for ctx in (0, 1):
    ratio(f"BM_LateralApplyWorkers/1920/1080/4/{ctx}/1/manual_time", f"BM_LateralApplyWorkers/1920/1080/1/{ctx}/1/manual_time")
    ratio(f"BM_ResidualApply/1920/1080/4/1/{ctx}/manual_time", f"BM_ResidualApply/1920/1080/1/1/{ctx}/manual_time")
PY
}

echo "$(nproc) cores; $B; $repeats repetitions"
if [ "$mode" = quiet ] || [ "$mode" = both ]; then run quiet; fi
if [ "$mode" = loaded ] || [ "$mode" = both ]; then
  for ((i = 0; i < load; i++)); do yes >/dev/null & pids+=($!); done
  sleep 1
  run "loaded by $load busy processes"
  stop_load
fi
