#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz: clang 14, libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and fuzzes them side by side, each for a bounded
# time or until interrupted. Fails on any finding.
#   scripts/fuzz.sh                         every target for 60 s
#   scripts/fuzz.sh --time 3600 module png  two targets for an hour each
#   scripts/fuzz.sh --time 0 --workers 4 module   until Ctrl-C, 4 processes
#   scripts/fuzz.sh --ci                    CI: 60 s for each target without open findings
#   scripts/fuzz.sh --coverage module       then the line coverage of the grown corpus
# The corpus grows in build/fuzz/run/corpus/<target> (seeded from fuzz/corpus and
# fuzz/regressions); findings land in build/fuzz/run/findings/<target>/. Put a
# finding into fuzz/regressions/<target>/ once it is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

all=(module lateral_estimate lateral_apply residual_apply raw y4m png jpeg tuning)
time=60 workers=1 ci=0 coverage=0 targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) time=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --ci) ci=1; shift ;;
    --coverage) coverage=1; shift ;;
    -h|--help) sed -n '2,13p' "$0"; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
open=$(sed -n 's/^\([a-z0-9_]*\):.*/\1/p' fuzz/open-findings.txt)
if [ ${#targets[@]} -eq 0 ]; then
  for t in "${all[@]}"; do
    if [ $ci -eq 1 ] && grep -qx "$t" <<<"$open"; then
      echo "=== fuzz: $t has open findings (fuzz/open-findings.txt): not run"
      continue
    fi
    targets+=("$t")
  done
fi
for t in "${targets[@]}"; do
  [[ " ${all[*]} " == *" $t "* ]] || { echo "fuzz.sh: unknown target $t (${all[*]})" >&2; exit 2; }
done

scripts/deps.sh build tool fuzz
cmake --preset fuzz >/dev/null
# The build's own lines only when it fails, so CI shows why.
if ! cmake --build --preset fuzz -j 8 >build/fuzz/build.log 2>&1; then
  tail -n 60 build/fuzz/build.log >&2
  echo "fuzz.sh: the fuzz build failed (build/fuzz/build.log)" >&2
  exit 1
fi

# The seed corpora and past findings replayed first, as tests.
if [ $ci -eq 1 ]; then
  ctest --preset fuzz
fi

run=build/fuzz/run
pids=()
for t in "${targets[@]}"; do
  mkdir -p "$run/corpus/$t" "$run/findings/$t"
  dirs=("$run/corpus/$t" "fuzz/corpus/$t")
  [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
  case "$t" in module) max_len=4096 ;; *) max_len=65536 ;; esac
  # A unit is a finding when it crashes, leaks, runs out of memory or runs past the
  # timeout; slower units below it are not written out as findings (libFuzzer's own
  # bar is 10 s, which an instrumented build reaches on inputs that take milliseconds
  # in a release build, such as a tall narrow frame with a far-reaching model).
  opts=(-max_total_time="$time" -timeout=30 -report_slow_units=30 -rss_limit_mb=2048 -max_len=$max_len
        -print_final_stats=1 -artifact_prefix="$run/findings/$t/")
  [ "$workers" -gt 1 ] && opts+=(-fork="$workers" -ignore_crashes=0)
  echo "=== fuzz: $t for ${time}s ($([ "$time" = 0 ] && echo "until interrupted" || echo bounded))"
  build/fuzz/fuzz/cac_fuzz_$t "${opts[@]}" "${dirs[@]}" >"$run/$t.log" 2>&1 &
  pids+=("$!")
done

failed=()
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  wait "${pids[$i]}" || failed+=("$t")
  log=$run/$t.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' "$log" | tail -1)
  printf '%-17s %10s executions  %6s/s  %s\n' "$t" "${execs:-?}" "${rate:-?}" "${cov:-}"
done
for t in "${targets[@]}"; do
  if [ -n "$(ls -A "$run/findings/$t")" ]; then
    [[ " ${failed[*]-} " == *" $t "* ]] || failed+=("$t")
  fi
done

# Line coverage of the library (src/) and the host layer (host/) reached by each
# target's corpus: the replay drivers built with clang's source-based coverage
# in build/fuzz-coverage, then llvm-cov's report per file.
if [ $coverage -eq 1 ]; then
  cov=build/fuzz-coverage
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S . -B $cov -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
    -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fprofile-instr-generate \
    -DCMAKE_SHARED_LINKER_FLAGS=-fprofile-instr-generate -DCAC_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build $cov -j 8 --target $(printf 'cac_fuzz_%s ' "${targets[@]}") >/dev/null
  for t in "${targets[@]}"; do
    dirs=("$run/corpus/$t" "fuzz/corpus/$t")
    [ -d "fuzz/regressions/$t" ] && dirs+=("fuzz/regressions/$t")
    rm -f $cov/$t-*.profraw
    LLVM_PROFILE_FILE="$cov/$t-%p.profraw" $cov/fuzz/cac_fuzz_$t "${dirs[@]}" >/dev/null 2>&1 || true
    llvm-profdata-14 merge -sparse $cov/$t-*.profraw -o $cov/$t.profdata
    case "$t" in
      module) srcs=(src/module src/correction src/kernels) ;;
      lateral_*) srcs=(src/lateral src/kernels) ;;
      *) srcs=(host) ;;
    esac
    echo "=== line coverage of $t's corpus (lines, missed, covered)"
    llvm-cov-14 report $cov/fuzz/cac_fuzz_$t -object $cov/src/libcac.so -instr-profile $cov/$t.profdata \
      "${srcs[@]/#/$PWD/}" | sed "s|$PWD/||" |
      awk 'NF >= 13 && $1 != "Filename" { printf "  %-34s %6s %6s %8s\n", $1, $8, $9, $10 }'

  done
fi

if [ ${#failed[@]} -gt 0 ]; then
  for t in "${failed[@]}"; do
    echo "=== fuzz: $t found something: $run/$t.log, $run/findings/$t/" >&2
    grep -m3 -E 'ERROR|cac_fuzz|terminate|SUMMARY' "$run/$t.log" >&2 || true
  done
  exit 1
fi
echo "=== fuzz: no findings (${targets[*]})"
