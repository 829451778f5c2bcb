#!/usr/bin/env bash
# Regenerates the before/after pictures in docs/ with cactool's default path (correct with its
# defaults: --lateral auto, then the edge correction), from the built-in chart and a photograph.
#   scripts/docs-pictures.sh [DOCS_FOLDER]   (default docs)
# The photograph comes from the Debian package lomiri-wallpapers-16.04 (scripts/deps.sh photos).
set -euo pipefail
cd "$(dirname "$0")/.."
docs="${1:-docs}"
bridge=/usr/share/backgrounds/Bridge_by_Sander_Klootwijk.jpg

scripts/deps.sh build tool photos
cmake --preset host >/dev/null
cmake --build --preset host --target cactool
tool=build/host/tools/cactool
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$docs"

# The sample chart and the photograph, 1280 wide, with 1.5 px of lateral aberration at the corners.
"$tool" sample "$work/chart.png" --size 1280x960 --shift 1.5
"$tool" sample "$work/bridge.png" --photo "$bridge" --size 1280x720 --shift 1.5

# name  input  crop X,Y,W,H  zoom
shot() {
    "$tool" correct "$2" "$work/$1-out.png" --stats --compare "$docs/result-$1.png" --crop "$3" --zoom "$4"
}
shot strokes "$work/chart.png" 60,440,64,64 4      # 1 to 3 px dark lines on white, left edge
shot girders "$work/bridge.png" 740,390,200,120 3  # a girder crossing thin cables against the sky
shot corner "$work/chart.png" 70,70,120,100 3      # a slanted square at the top left corner
echo "Wrote $docs/result-strokes.png $docs/result-girders.png $docs/result-corner.png"
