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
# single call and their ratio; the residual stage at 4000x3000 against a
# memcpy of its planes. Targets, loaded: 640x480 median at most 1.5x its
# minimum; 1080p on 4 threads faster than on 1; the residual stage at 4000x3000
# on 4 threads of a context at most 1.5x memcpy.
#   scripts/bench-workers.sh [quiet|loaded|both] [REPEATS]   (default both, 50)
#   LOAD=8 scripts/bench-workers.sh loaded                   8 busy processes
#   FILTER='BM_LateralApplyWorkers/.*/1/1/' scripts/bench-workers.sh   some cases
#   CAC_BENCH='old/cac_bench new/cac_bench' scripts/bench-workers.sh   several
#       binaries, one after the other under the same load, for a before and after
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
mode=${1:-both}
repeats=${2:-50}
load=${LOAD:-$(nproc)}
read -r -a benches <<<"${CAC_BENCH:-build/host/bench/cac_bench}"
[ -n "${CAC_BENCH:-}" ] || { cmake --preset host >/dev/null && cmake --build --preset host --target cac_bench >/dev/null; }
dir=$(mktemp -d "${TMPDIR:-/tmp}/cac-workers-XXXXXX")
pids=()
stop_load() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  pids=()
}
trap 'stop_load; rm -rf "$dir"' EXIT

filter=${FILTER:-'BM_LateralApplyWorkers|BM_ResidualApply/(640/480|1920/1080|4000/3000/(1|4)/1/[01]/0/manual)'}
run() {  # $1: label, $2: binary
  echo "== $1: $2: load average $(cut -d' ' -f1-3 /proc/loadavg) before the run"
  local out="$dir/run-$((++runs)).json"
  "$2" --benchmark_filter="$filter" --benchmark_repetitions="$repeats" --benchmark_min_time=0.02 \
       --benchmark_format=json --benchmark_out_format=json --benchmark_out="$out" >/dev/null
  python3 - "$out" "$1: $2" <<'PY'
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
    ratio(f"BM_ResidualApply/1920/1080/4/1/{ctx}/0/manual_time", f"BM_ResidualApply/1920/1080/1/1/{ctx}/0/manual_time")
for t, ctx in ((1, 0), (4, 0), (4, 1)):
    a = agg.get(f"BM_ResidualApply/4000/3000/{t}/1/{ctx}/0/manual_time")
    if a: print(f"  BM_ResidualApply/4000/3000/{t}/1/{ctx}/0 x memcpy: median {a['median']['x_memcpy']:.2f}, least {a['min']['x_memcpy']:.2f}")
PY
}
runs=0

echo "$(nproc) cores; ${benches[*]}; $repeats repetitions"
if [ "$mode" = quiet ] || [ "$mode" = both ]; then
  for b in "${benches[@]}"; do run quiet "$b"; done
fi
if [ "$mode" = loaded ] || [ "$mode" = both ]; then
  for ((i = 0; i < load; i++)); do yes >/dev/null & pids+=($!); done
  sleep 1
  for b in "${benches[@]}"; do run "loaded by $load busy processes" "$b"; done
  stop_load
fi
