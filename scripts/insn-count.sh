#!/usr/bin/env bash
# Guest instructions per output of the bench/insn drivers, counted under qemu-arm.
#
#   scripts/insn-count.sh                     the luma kernels at 1920x1080
#   scripts/insn-count.sh -s "1920x1080 4000x3000"
#   scripts/insn-count.sh NAME ARGS...        one driver: cac_insn_NAME ARGS... REPS
#
# Options, before NAME: -B BUILD_DIR (default build/armhf, configured with
# `cmake --preset armhf`), -r REPS (default 1), -s SIZES (frame sizes of the table).
#
# A driver takes its repetition count as its last argument and prints a line
# "outputs N", the outputs of one repetition; nothing else it does may depend on
# the count. It runs twice, with 0 and with REPS repetitions, under
# `qemu-arm -singlestep -d nochain,exec`: every translation block is then one
# guest instruction and every execution of one is logged, so the log has one line
# per executed instruction. The difference of the two counts over REPS x N is
# the instructions per output, with start-up and set-up subtracted.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/armhf
reps=1
sizes="1920x1080"
usage() {
    sed -n '3,7p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
while getopts B:r:s:h opt; do
    case $opt in
        B) build=$OPTARG ;;
        r) reps=$OPTARG ;;
        s) sizes=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[[ $reps =~ ^[1-9][0-9]*$ ]] || { echo "insn-count: REPS must be a positive number" >&2; exit 2; }

qemu=${QEMU_ARM:-qemu-arm}
sysroot=${QEMU_LD_PREFIX:-/usr/arm-linux-gnueabihf}
command -v "$qemu" >/dev/null || { echo "insn-count: $qemu not found (scripts/deps.sh arm)" >&2; exit 1; }
[ -f "$build/CMakeCache.txt" ] || {
    echo "insn-count: no build in $build; configure one with: cmake --preset armhf" >&2
    exit 1
}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# driver(NAME): builds cac_insn_NAME and prints its path.
driver() {
    cmake --build "$build" --target "cac_insn_$1" >"$tmp/build.log" 2>&1 || {
        cat "$tmp/build.log" >&2
        echo "insn-count: cannot build cac_insn_$1 in $build" >&2
        return 1
    }
    local exe="$build/bench/insn/cac_insn_$1"
    readelf -h "$exe" 2>/dev/null | grep -q 'Machine:.*ARM' || {
        echo "insn-count: $exe is not a 32-bit ARM program (use an armhf build)" >&2
        return 1
    }
    echo "$exe"
}

# trace(OUT, EXE ARGS...): runs under qemu; writes "<instructions> <outputs>" to OUT.
trace() {
    local out=$1
    shift
    local n
    n=$("$qemu" -L "$sysroot" -singlestep -d nochain,exec -D /dev/fd/3 "$@" 3>&1 >"$out.stdout" |
        grep -c '^Trace ') || true
    echo "$n $(sed -n 's/^outputs \([0-9][0-9]*\)$/\1/p' "$out.stdout")" >"$out"
}

# measure(NAME ARGS...): prints one line of instructions per output.
measure() {
    local name=$1
    shift
    local exe
    exe=$(driver "$name")
    trace "$tmp/base" "$exe" "$@" 0 &
    local p0=$!
    trace "$tmp/full" "$exe" "$@" "$reps" &
    local p1=$!
    wait $p0 && wait $p1 || { echo "insn-count: $name $* failed under qemu" >&2; return 1; }
    read -r n0 o0 <"$tmp/base"
    read -r n1 o1 <"$tmp/full"
    if [ -z "$o1" ] || [ "$o1" -eq 0 ] || [ "$n0" -eq 0 ]; then
        echo "insn-count: cac_insn_$name $* printed no \"outputs N\" or ran nothing" >&2
        return 1
    fi
    awk -v label="$name $*" -v n0="$n0" -v n1="$n1" -v o="$o1" -v r="$reps" 'BEGIN {
        printf "%-34s %7.3f instructions per output  (%d instructions, %d outputs x %d)\n",
               label, (n1 - n0) / (o * r), n1 - n0, o, r }'
}

if [ $# -gt 0 ]; then
    measure "$@"
    exit
fi
for size in $sizes; do
    w=${size%x*}
    h=${size#*x}
    for kernel in average edge_map; do
        for form in neon portable; do
            measure "$kernel" "$form" "$w" "$h"
        done
    done
done
