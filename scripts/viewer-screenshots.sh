#!/usr/bin/env bash
# Takes the README's pictures of fic-view under a virtual screen: camera-256 with its partition
# and one block's domain, and the split view against the original. Needs a built tree (build/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp tests/data/pictures/camera-256.bmp "$work/"
build/bin/fic compress "$work/camera-256.bmp" "$work/camera-256.dat" --min-level 2 --max-level 6 --quiet

xvfb-run -a -s "-screen 0 1600x1000x24" bash -s "$root" "$work" <<'SCRIPT'
set -euo pipefail
root=$1 work=$2
export HOME=$work  # the viewer's remembered folder stays out of the user's settings
openbox & sleep 1
"$root/build/bin/fic-view" -geometry 1560x960+0+0 "$work/camera-256.dat" \
  --original "$work/camera-256.bmp" & viewer=$!
window=$(xdotool search --sync --name "fic-view")
sleep 2
xdotool windowactivate --sync "$window"
# The partition, and the record under the cursor with its domain outlined.
xdotool key ctrl+d ctrl+b
xdotool mousemove 330 260
sleep 1
import -window root "$root/docs/viewer-partition.png"
# The original left of the divider, the decoded picture right of it.
xdotool key ctrl+b ctrl+r
xdotool mousemove 1550 990
sleep 1
import -window root "$root/docs/viewer-split.png"
# The difference, scaled to the largest, on its colour scale.
xdotool key ctrl+e
sleep 1
import -window root "$root/docs/viewer-difference.png"
kill "$viewer"
SCRIPT
