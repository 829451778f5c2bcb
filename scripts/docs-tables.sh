#!/usr/bin/env bash
# Regenerates the measured blocks of the documents. A block is marked by the line
#   <!-- output of: COMMAND -->
# before its fence; its content is replaced by what COMMAND prints on standard output,
# run with bash from the repository root, with the build tree's cactool and cac_bench
# first on PATH and $PHOTOS naming the evaluation photographs (docs/quality.md). A
# command that fails leaves its block as it was; the script carries on and exits 1.
# A file is replaced only when all of it is written.
#   scripts/docs-tables.sh                       every marked block of docs/*.md
#   scripts/docs-tables.sh docs/quality.md       the blocks of one file (README.md too)
#   scripts/docs-tables.sh -k BM_Lateral         only blocks whose command holds the text
#   scripts/docs-tables.sh --list                the commands, nothing run
#   scripts/docs-tables.sh --no-build            without building cactool and cac_bench first
#   BUILD=build/host-asan scripts/docs-tables.sh another build tree (default build/host)
# Benchmarks are noisy: run them on a quiet machine, and read a new block against the
# tables beside it before committing it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${BUILD:-build/host}
case "$build_dir" in /*) ;; *) build_dir="$root/$build_dir" ;; esac

pattern="" list=0 build=1 files=()
while [ $# -gt 0 ]; do
  case "$1" in
    -k) [ $# -ge 2 ] || { echo "docs-tables.sh: -k needs a text" >&2; exit 2; }
        pattern=$2; shift ;;
    --list) list=1 ;;
    --no-build) build=0 ;;
    -h|--help) sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "docs-tables.sh: unknown option $1" >&2; exit 2 ;;
    *) [ -f "$1" ] || { echo "docs-tables.sh: $1: no such file" >&2; exit 2; }
       files+=("$(cd "$(dirname "$1")" && pwd)/$(basename "$1")") ;;
  esac
  shift
done
if [ ${#files[@]} = 0 ]; then
  for f in "$root"/docs/*.md; do files+=("$f"); done
fi

marker='^<!-- output of: (.*) -->$'
if [ $list = 1 ]; then
  for f in "${files[@]}"; do
    n=0
    while IFS= read -r line; do
      n=$((n + 1))
      if [[ $line =~ $marker ]] && [[ ${BASH_REMATCH[1]} == *"$pattern"* ]]; then
        echo "${f#"$root"/}:$n: ${BASH_REMATCH[1]}"
      fi
    done <"$f"
  done
  exit 0
fi

cd "$root"
if [ $build = 1 ]; then
  cmake --preset host >/dev/null
  cmake --build --preset host --target cactool cac_bench
fi
export PATH="$build_dir/tools:$build_dir/bench:$PATH"
M=/usr/share/backgrounds/mate/nature P=/usr/share/backgrounds
export PHOTOS="$M/Blinds.jpg $M/LadyBird.jpg $M/Wood.jpg $M/Garden.jpg $M/YellowFlower.jpg
  $M/Storm.jpg $M/RainDrops.jpg $M/TwoWings.jpg $P/Dragonfly_by_Bolly.jpg $P/Bridge_by_Sander_Klootwijk.jpg
  $P/Wine_by_Jakkub_Mede.jpg $P/free_by_Peter_Nerlich.jpg $P/picosdeeuropa_by_Aitzol_Berasategi.jpg
  $P/seeding_by_Clements_Engelhardt.jpg"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0

# regenerate(FILE): writes FILE's new text to FILE.tmp, then renames it over FILE.
regenerate() {
  local f=$1 out=$1.docs-tables.tmp n=0 line cmd fence status
  local -a lines=()
  mapfile -t lines <"$f"
  : >"$out"
  local i=0 count=${#lines[@]}
  while [ $i -lt "$count" ]; do
    line=${lines[$i]}
    printf '%s\n' "$line" >>"$out"
    i=$((i + 1))
    [[ $line =~ $marker ]] || continue
    cmd=${BASH_REMATCH[1]}
    n=$i
    # Blank lines between the marker and its fence stay as they are.
    while [ $i -lt "$count" ] && [ -z "${lines[$i]}" ]; do
      printf '\n' >>"$out"
      i=$((i + 1))
    done
    if [ $i -ge "$count" ] || [[ ${lines[$i]} != '```'* ]]; then
      echo "${f#"$root"/}:$n: no fenced block follows the marker" >&2
      failed=1
      continue
    fi
    fence=${lines[$i]}
    local start=$i
    i=$((i + 1))
    while [ $i -lt "$count" ] && [[ ${lines[$i]} != '```'* ]]; do i=$((i + 1)); done
    if [ $i -ge "$count" ]; then
      echo "${f#"$root"/}:$n: the block after the marker is not closed" >&2
      failed=1
      printf '%s\n' "${lines[@]:$start}" >>"$out"
      break
    fi
    local j
    if [[ $cmd != *"$pattern"* ]]; then
      for ((j = start; j <= i; j++)); do printf '%s\n' "${lines[$j]}" >>"$out"; done
    else
      echo "=== ${f#"$root"/}:$n: $cmd" >&2
      status=0
      bash -c "$cmd" >"$work/block" </dev/null || status=$?
      if [ $status = 0 ]; then
        printf '%s\n' "$fence" >>"$out"
        cat "$work/block" >>"$out"
        [ ! -s "$work/block" ] || [ -z "$(tail -c 1 "$work/block")" ] || printf '\n' >>"$out"
        printf '```\n' >>"$out"
      else
        echo "${f#"$root"/}:$n: the command failed (status $status); its block is kept" >&2
        failed=1
        for ((j = start; j <= i; j++)); do printf '%s\n' "${lines[$j]}" >>"$out"; done
      fi
    fi
    i=$((i + 1))
  done
  mv "$out" "$f"
}

for f in "${files[@]}"; do regenerate "$f"; done
exit $failed
