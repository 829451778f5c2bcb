#!/usr/bin/env bash
# CPU per frame of the GStreamer element beside the library's own calls on the same
# 1920x1080 frames, in one run (target: the element at most 1.2x the library).
#   element: the CPU time (every thread's, user and system) of
#     gst-launch-1.0 filesrc ! rawvideoparse ! caccorrect ! fakesink
#   less that of the same pipeline without caccorrect, per frame;
#   library: gst_bench_library, the host pipeline's calls on the frames in memory (the
#     element's own code without GStreamer), its process CPU time around them, per frame.
# Both with the defaults (lateral auto, the residual stage, the edge correction, 4 threads)
# on a clip of the sample chart at three aberrations. Each figure is the best of REPEATS
# runs (the least disturbed on a shared machine), then the median.
#   scripts/bench-gst.sh [FRAMES] [REPEATS]      (default 60 frames, 5 runs)
set -euo pipefail
export LC_ALL=C
cd "$(dirname "$0")/.."
frames=${1:-60}
repeats=${2:-5}
cmake --preset host >/dev/null
cmake --build --preset host --target cactool gstcac gst_bench_library >/dev/null
B=build/host
dir=$(mktemp -d "${TMPDIR:-/tmp}/cac-bench-gst-XXXXXX")
trap 'rm -rf "$dir"' EXIT
export GST_PLUGIN_PATH=$PWD/$B/gst/plugins GST_REGISTRY=$dir/registry.bin

w=1920 h=1080
for s in 1.5 1.0 2.0; do "$B/tools/cactool" sample "$dir/f$s.nv12" --size ${w}x$h --shift $s --layout nv12 >/dev/null; done
for ((i = 0; i < frames; i++)); do
  case $((i % 3)) in 0) cat "$dir/f1.5.nv12" ;; 1) cat "$dir/f1.0.nv12" ;; 2) cat "$dir/f2.0.nv12" ;; esac
done >"$dir/clip.nv12"

# Seconds of CPU that the command and its threads used.
cpu() {
  python3 -c 'import resource, subprocess, sys
subprocess.run(sys.argv[1:], check=True, stdout=subprocess.DEVNULL)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print(r.ru_utime + r.ru_stime)' "$@"
}
pipeline() {  # extra elements between the parser and the sink
  gst-launch-1.0 -q filesrc location="$dir/clip.nv12" ! rawvideoparse format=nv12 width=$w height=$h \
    colorimetry=1:4:0:0 ! "$@" fakesink
}
run_plain() { pipeline; }
run_element() { pipeline caccorrect !; }
export -f pipeline run_plain run_element
export dir w h
bash -c run_element  # the registry is built here, outside the clock

element=() library=()
for ((r = 0; r < repeats; r++)); do
  with=$(cpu bash -c run_element)
  without=$(cpu bash -c run_plain)
  element+=("$(echo "1000 * ($with - $without) / $frames" | bc -l)")
  library+=("$("$B/gst/gst_bench_library" "$dir/clip.nv12" $w $h | awk '{ print $4 }')")
done
best() { sort -g | head -1; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
printf '%dx%d, %d frames, %d runs: CPU ms per frame\n' $w $h "$frames" "$repeats"
for how in best median; do
  e=$(printf '%s\n' "${element[@]}" | $how)
  l=$(printf '%s\n' "${library[@]}" | $how)
  printf '%-8s element %8.2f   library %8.2f   element/library %5.3f   (target <= 1.2)\n' "$how" "$e" "$l" \
    "$(echo "$e / $l" | bc -l)"
done
