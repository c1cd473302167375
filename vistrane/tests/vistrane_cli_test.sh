#!/usr/bin/env bash
# vistrane as a user runs it. --render: a written PNG of the view's size, and the exit
# statuses of a panorama that cannot be opened and of a usage error. The window (on
# the offscreen platform): a panorama named on the command line that cannot be opened
# leaves the window running and says why on stderr.
set -u
vistrane=$1
carvell=$2
make_sample_tiff=$3
source "$(dirname "$0")/../../tests/script_checks.sh"
png_size() { # width x height from a PNG's header
    od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }'
}

"$make_sample_tiff" "$work/pano.tif" --noise 1200 600 >/dev/null 2>&1
"$carvell" --quiet -p spherical "$work/pano.tif" 2>/dev/null

QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/view.png" "$work/pano.txt" 2>"$work/err"; status=$?
check "a local panorama is rendered with status 0" test $status -eq 0
check "into a PNG of the default view size" test "$(png_size "$work/view.png")" = 640x380

QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/small.png" --view 33x21 --scale 1 --centre 10,20 --refine \
    "$work/pano.txt" 2>/dev/null; status=$?
check "a chosen view is rendered" test $status -eq 0 -a "$(png_size "$work/small.png")" = 33x21

QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/none.png" "$work/missing/pano.txt" 2>"$work/err"; status=$?
check "a missing description fails with status 1" test $status -eq 1
check "and says why" grep -q "^Cannot open $work/missing/pano.txt: .* n.est pas une valeur enti" "$work/err"
check "and writes no file" test ! -e "$work/none.png"

QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/none.png" "ftp://example.test/pano.txt" 2>/dev/null; status=$?
check "a URL that is not http fails with status 1" test $status -eq 1

for view in flat stereographic fisheye pannini; do
    QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/$view.png" --view-projection $view --view 48x32 \
        "$work/pano.txt" 2>/dev/null; status=$?
    check "the $view view of a sphere is rendered" test $status -eq 0 -a "$(png_size "$work/$view.png")" = 48x32
done
check "the views differ" bash -c "[ \$(md5sum '$work'/{flat,stereographic,fisheye,pannini}.png | cut -d' ' -f1 | sort -u | wc -l) = 4 ]"

mkdir -p "$work/flat"
"$make_sample_tiff" "$work/flat/pano.tif" --noise 300 200 >/dev/null 2>&1
"$carvell" --quiet -p planar "$work/flat/pano.tif" 2>/dev/null
QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/none.png" --view-projection fisheye "$work/flat/pano.txt" \
    2>"$work/err"; status=$?
check "a view of a planar panorama other than the flat one fails with status 1" test $status -eq 1
check "and says why" grep -qx 'The view "Fisheye" needs a spherical panorama' "$work/err"
check "and writes no file" test ! -e "$work/none.png"
QT_QPA_PLATFORM=offscreen timeout 20 "$vistrane" --view-projection pannini "$work/flat/pano.txt" 2>"$work/err"
status=$?
check "so does the window, which ends" test $status -eq 1
check "saying why" grep -qx 'The view "Pannini" needs a spherical panorama' "$work/err"

"$vistrane" --render "$work/none.png" --scale 0 "$work/pano.txt" 2>/dev/null; status=$?
check "a scale of 0 is a usage error" test $status -eq 2

# The window runs until closed: each is stopped once the other has said why it failed.
QT_QPA_PLATFORM=offscreen "$vistrane" "$work/pano.txt" 2>"$work/window-ok.err" &
shown=$!
QT_QPA_PLATFORM=offscreen "$vistrane" "$work/missing/pano.txt" 2>"$work/window-missing.err" &
missing=$!
for _ in $(seq 1 200); do
    grep -q "^Cannot open" "$work/window-missing.err" && break
    sleep 0.1
done
check "a window whose panorama cannot be opened says why" \
    grep -q "^Cannot open $work/missing/pano.txt: .* n.est pas une valeur enti" "$work/window-missing.err"
check "and keeps running" kill $missing
check "a window with its panorama open keeps running" kill $shown
check "and says nothing about opening it" bash -c "! grep -q 'Cannot open' '$work/window-ok.err'"
wait $shown $missing 2>/dev/null

finish
