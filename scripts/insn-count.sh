#!/usr/bin/env bash
# Guest instructions per output of the bench/insn drivers, counted under qemu,
# for 32-bit ARM (build/armhf, qemu-arm) and 64-bit ARM (build/arm64, qemu-aarch64).
#
#   scripts/insn-count.sh                     the luma kernels at 1920x1080, every ARM build
#   scripts/insn-count.sh -s "1920x1080 4000x3000"
#   scripts/insn-count.sh -e "640x480 1920x1080"  lateral estimation at the default budget
#                                                beside the linear realignment, and the ratio
#   scripts/insn-count.sh -e "640x480:128"       the same at a budget of 128 points
#   scripts/insn-count.sh -e "1280x720:spread"   a clip's scheme: per frame, one share of the budget
#   scripts/insn-count.sh -B build/arm64 NAME ARGS...   one driver: cac_insn_NAME ARGS... REPS
#   scripts/insn-count.sh -B build/armhf residual neon chart 1920 1080 [120]   the residual stage (chart|scene; with a luma range, the fringe median too)
#
# Options, before NAME: -B BUILD_DIR (repeatable; default those of build/armhf and
# build/arm64 that are configured, by `cmake --preset armhf` / `cmake --preset arm64`),
# -r REPS (default 1), -s SIZES (frame sizes of the kernel table), -e SIZES (the
# estimation table instead: per luma pixel, the estimate with the default options,
# or with maxPoints BUDGET for a size written WxH:BUDGET, from the chart of the
# estimation benchmark, the realignment by the linear model (NEON, one thread;
# its cost does not depend on the picture), and their ratio).
#
# A driver takes its repetition count as its last argument and prints a line
# "outputs N", the outputs of one repetition; nothing else it does may depend on
# the count. It runs twice, with 0 and with REPS repetitions, under
# `qemu-<arch> -singlestep -d nochain,exec`: every translation block is then one
# guest instruction and every execution of one is logged, so the log has one line
# per executed instruction. The difference of the two counts over REPS x N is
# the instructions per output, with start-up and set-up subtracted. Before that
# it runs once untraced with 0 repetitions and CAC_INSN_FRAMES set to a scratch
# directory, where a driver may leave a frame that is costly to make, for the
# traced runs to read. The emulator and the target's libraries follow from the
# driver's ELF machine.
set -euo pipefail
cd "$(dirname "$0")/.."

builds=()
reps=1
sizes="1920x1080"
estimate_sizes=""
usage() {
    sed -n '5,19p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
}
while getopts B:r:s:e:h opt; do
    case $opt in
        B) builds+=("$OPTARG") ;;
        r) reps=$OPTARG ;;
        s) sizes=$OPTARG ;;
        e) estimate_sizes=$OPTARG ;;
        *) usage ;;
    esac
done
shift $((OPTIND - 1))
[[ $reps =~ ^[1-9][0-9]*$ ]] || { echo "insn-count: REPS must be a positive number" >&2; exit 2; }
if [ ${#builds[@]} -eq 0 ]; then
    for build in build/armhf build/arm64; do
        [ ! -f "$build/CMakeCache.txt" ] || builds+=("$build")
    done
    [ ${#builds[@]} -gt 0 ] || {
        echo "insn-count: no ARM build; configure one with: cmake --preset armhf (or arm64)" >&2
        exit 1
    }
fi
for build in "${builds[@]}"; do
    [ -f "$build/CMakeCache.txt" ] || {
        echo "insn-count: no build in $build; configure one with: cmake --preset ${build##*/}" >&2
        exit 1
    }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export CAC_INSN_FRAMES=$tmp/frames
mkdir "$CAC_INSN_FRAMES"

# driver(BUILD, NAME): builds cac_insn_NAME and prints its path.
driver() {
    cmake --build "$1" --target "cac_insn_$2" >"$tmp/build.log" 2>&1 || {
        cat "$tmp/build.log" >&2
        echo "insn-count: cannot build cac_insn_$2 in $1" >&2
        return 1
    }
    echo "$1/bench/insn/cac_insn_$2"
}

# emulator(EXE): sets qemu, sysroot and arch from the program's ELF machine.
emulator() {
    case "$(readelf -h "$1" 2>/dev/null | sed -n 's/^ *Machine: *//p')" in
        ARM) qemu=${QEMU_ARM:-qemu-arm} sysroot=/usr/arm-linux-gnueabihf arch=armv7 ;;
        AArch64) qemu=${QEMU_AARCH64:-qemu-aarch64} sysroot=/usr/aarch64-linux-gnu arch=arm64 ;;
        *) echo "insn-count: $1 is not an ARM program (use an armhf or arm64 build)" >&2; return 1 ;;
    esac
    sysroot=${QEMU_LD_PREFIX:-$sysroot}
    command -v "$qemu" >/dev/null || {
        echo "insn-count: $qemu not found (scripts/deps.sh arm arm64)" >&2
        return 1
    }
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

# measure(BUILD, NAME ARGS...): prints one line of instructions per output and
# leaves the figure in $per_output.
measure() {
    local build=$1 name=$2
    shift 2
    local exe
    exe=$(driver "$build" "$name")
    emulator "$exe"
    "$qemu" -L "$sysroot" "$exe" "$@" 0 >/dev/null ||
        { echo "insn-count: $name $* failed under $qemu" >&2; return 1; }
    trace "$tmp/base" "$exe" "$@" 0 &
    local p0=$!
    trace "$tmp/full" "$exe" "$@" "$reps" &
    local p1=$!
    wait $p0 && wait $p1 || { echo "insn-count: $name $* failed under $qemu" >&2; return 1; }
    read -r n0 o0 <"$tmp/base"
    read -r n1 o1 <"$tmp/full"
    if [ -z "$o1" ] || [ "$o1" -eq 0 ] || [ "$n0" -eq 0 ]; then
        echo "insn-count: cac_insn_$name $* printed no \"outputs N\" or ran nothing" >&2
        return 1
    fi
    per_output=$(awk -v n0="$n0" -v n1="$n1" -v o="$o1" -v r="$reps" 'BEGIN {
        printf "%.3f", (n1 - n0) / (o * r) }')
    printf "%-40s %7s instructions per output  (%d instructions, %d outputs x %d)\n" \
           "$arch $name $*" "$per_output" $((n1 - n0)) "$o1" "$reps"
}

if [ $# -gt 0 ]; then
    for build in "${builds[@]}"; do measure "$build" "$@"; done
    exit
fi
if [ -n "$estimate_sizes" ]; then
    for build in "${builds[@]}"; do
        for size in $estimate_sizes; do
            budget=()
            case $size in *:*) budget=("${size#*:}"); size=${size%%:*} ;; esac
            w=${size%x*}
            h=${size#*x}
            measure "$build" lateral neon linear "$w" "$h"
            apply=$per_output
            measure "$build" lateral_estimate "$w" "$h" "${budget[@]}"
            awk -v label="$arch $size${budget:+ budget $budget}" -v e="$per_output" -v a="$apply" 'BEGIN {
                printf "%-40s %7.3f estimate / realignment\n", label, e / a }'
        done
    done
    exit
fi
for build in "${builds[@]}"; do
    for size in $sizes; do
        w=${size%x*}
        h=${size#*x}
        for kernel in average edge_map; do
            for form in neon portable; do
                measure "$build" "$kernel" "$form" "$w" "$h"
            done
        done
    done
done
