#!/usr/bin/env bash
# vistrane as a user runs it. --render: a written PNG of the view's size, a missing tile
# counted on stderr, a frame within a small tile budget, and the exit statuses of a
# panorama that cannot be opened (its coarsest level beyond the budget among them) and
# of a usage error. The window (on
# the offscreen platform): a panorama named on the command line that cannot be opened
# leaves the window running and says why on stderr; without a display the window is a
# usage error that points to --render, which needs none. The demo's notes and links fit
# its picture.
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

# Without a display (over ssh, in a CI job) Qt would abort the window, leaving a core:
# the window, with or without a panorama, is a usage error instead, and --render runs.
no_display=(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM)
for arguments in "" "$work/pano.txt"; do
    "${no_display[@]}" "$vistrane" $arguments >"$work/out" 2>"$work/err"; status=$?
    check "without a display, the window ${arguments:+of a panorama }is a usage error" test $status -eq 2
    check "that prints the usage" grep -q "^Usage: vistrane" "$work/err"
    check "and says that the window needs a display, and how to do without one" grep -qx \
        "vistrane: the viewer window needs a display (use --render to paint a view into a PNG file without one)" \
        "$work/err"
done
# A display set that nothing answers at (a forwarding gone, a server stopped) is told
# the same way, not by Qt's abort.
unreachable=(env -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM DISPLAY="$(unreachable_display)")
"${unreachable[@]}" "$vistrane" "$work/pano.txt" >"$work/out" 2>"$work/err"; status=$?
check "with a display set that cannot be reached, the window is a usage error" test $status -eq 2
check "that says that the window needs a display, and how to do without one" grep -qx \
    "vistrane: the viewer window needs a display (use --render to paint a view into a PNG file without one)" \
    "$work/err"
"${no_display[@]}" "$vistrane" --render "$work/no-display.png" "$work/pano.txt" 2>"$work/err"; status=$?
check "--render needs no display" test $status -eq 0 -a "$(png_size "$work/no-display.png")" = 640x380

QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/small.png" --view 33x21 --scale 1 --centre 10,20 --refine \
    "$work/pano.txt" 2>/dev/null; status=$?
check "a chosen view is rendered" test $status -eq 0 -a "$(png_size "$work/small.png")" = 33x21

# The middle tile of layer 0 gone: painted from layer 1, counted, and still status 0;
# a budget of 1 MiB holds less than the view's tiles take, and the frame is painted
# from a coarser layer.
mv "$work/layer00/square7.jpg" "$work/square7.jpg"
QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/hole.png" "$work/pano.txt" 2>"$work/err"; status=$?
check "a frame with a tile missing is written with status 0" test $status -eq 0
check "and the missing tile is counted" grep -qx "vistrane: 1 tile could not be loaded; painted from coarser layers" "$work/err"
QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/hole-1mb.png" --cache-mb 1 "$work/pano.txt" 2>/dev/null; status=$?
check "a budget below the frame's needs still paints the frame" test $status -eq 0 -a "$(png_size "$work/hole-1mb.png")" = 640x380
check "from a coarser layer" bash -c "! cmp -s '$work/hole.png' '$work/hole-1mb.png'"
mkdir -p "$work/large-tiles"
sed 's/^Size = .*/Size = 12/' "$work/pano.txt" >"$work/large-tiles/pano.txt"
QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/none.png" --cache-mb 1 "$work/large-tiles/pano.txt" \
    2>"$work/err"; status=$?
check "a panorama whose coarsest level cannot fit the budget fails with status 1" test $status -eq 1
check "and says why" grep -qx "Cannot open $work/large-tiles/pano.txt: The panorama's coarsest level takes 50331648 bytes decoded, 1 tile of 4096 x 4096 pixels, more than the 1048576 bytes of decoded tiles the viewer may keep" "$work/err"
mv "$work/square7.jpg" "$work/layer00/square7.jpg"
check "the whole frame differs from the one with the hole" bash -c "! cmp -s '$work/view.png' '$work/hole.png'"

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

# The planar pyramid's tiles described beside it as a sphere and as a cylinder: the
# projection given on the command line paints what the description would.
sed 's/^Projection = Planar\r$/Projection = Spherical\r/' "$work/flat/pano.txt" >"$work/flat/sphere.txt"
sed 's/^Projection = Planar\r$/Projection = Cylindrical\r\nHorizon = 100\r/' "$work/flat/pano.txt" \
    >"$work/flat/cylinder.txt"
check "the descriptions differ from the planar one" bash -c \
    "! cmp -s '$work/flat/pano.txt' '$work/flat/sphere.txt' && ! cmp -s '$work/flat/pano.txt' '$work/flat/cylinder.txt'"
render_flat() { # output name, then options
    local out=$1
    shift
    QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/flat/$out.png" --view 160x120 "$@" 2>"$work/err"
}
render_flat planar "$work/flat/pano.txt"
render_flat described-sphere "$work/flat/sphere.txt"
render_flat given-sphere --projection spherical "$work/flat/pano.txt"; status=$?
check "a planar panorama is rendered as a sphere with status 0" test $status -eq 0
check "as the same tiles described as a sphere, pixel for pixel" \
    cmp "$work/flat/given-sphere.png" "$work/flat/described-sphere.png"
check "not as a plane" bash -c "! cmp -s '$work/flat/given-sphere.png' '$work/flat/planar.png'"
render_flat described-cylinder "$work/flat/cylinder.txt"
render_flat given-cylinder --projection cylindrical "$work/flat/pano.txt"
check "as a cylinder, its horizon at the middle row" \
    cmp "$work/flat/given-cylinder.png" "$work/flat/described-cylinder.png"
render_flat low-horizon --projection cylindrical --horizon 30 "$work/flat/pano.txt"
check "another horizon, another frame" bash -c "! cmp -s '$work/flat/low-horizon.png' '$work/flat/given-cylinder.png'"
render_flat described-as-plane --projection planar "$work/flat/sphere.txt"
check "a sphere's description is overridden too" cmp "$work/flat/described-as-plane.png" "$work/flat/planar.png"
render_flat none --projection spherical --view-projection fisheye "$work/flat/pano.txt"; status=$?
check "a planar panorama given as a sphere takes the views of a sphere" test $status -eq 0
render_flat none-horizon --projection cylindrical --horizon 200 "$work/flat/pano.txt"; status=$?
check "a horizon below the last row fails with status 1" test $status -eq 1
check "and says why" grep -qx 'Horizon = 200 is not a row from 0 to 199' "$work/err"
check "and writes no file" test ! -e "$work/flat/none-horizon.png"
render_flat none-horizon --horizon 20 "$work/flat/pano.txt"; status=$?
check "a horizon without a cylinder or a sphere is a usage error" test $status -eq 2
check "that says so" grep -qx 'vistrane: --horizon needs --projection cylindrical or spherical' "$work/err"
QT_QPA_PLATFORM=offscreen timeout 20 "$vistrane" --projection cylindrical --horizon 5000 "$work/flat/pano.txt" \
    2>"$work/err"
status=$?
check "the window ends with status 1 for a horizon outside its panorama" test $status -eq 1
check "saying why" grep -qx 'Horizon = 5000 is not a row from 0 to 199' "$work/err"

# The same picture cut as the web's pyramids: each descriptor renders, planar, the
# view's size, from its own files; a planar picture given as a sphere bends.
for layout in dz iiif3 zoomify; do
    base=(); [ $layout = iiif3 ] && base=(--base-url https://example.com/iiif)
    "$carvell" --quiet --layout $layout "${base[@]}" -o "$work/web-$layout" "$work/flat/pano.tif" 2>/dev/null
done
for descriptor in web-dz/pano.dzi web-iiif3/pano/info.json web-zoomify/pano/ImageProperties.xml; do
    QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/web.png" --view 64x40 "$work/$descriptor" \
        2>"$work/err"; status=$?
    check "$descriptor renders" test $status -eq 0 -a "$(png_size "$work/web.png")" = 64x40
    rm -f "$work/web.png"
done
QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/web-sphere.png" --view 64x40 --projection spherical \
    --view-projection fisheye "$work/web-dz/pano.dzi" 2>"$work/err"; status=$?
check "a Deep Zoom pyramid given as a sphere takes the views of a sphere" test $status -eq 0
printf '{"@context": "http://iiif.io/api/image/3/context.json", "width": 0}' >"$work/bad-info.json"
QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/none.png" "$work/bad-info.json" 2>"$work/err"; status=$?
check "a descriptor that is no pyramid fails with status 1" test $status -eq 1
check "saying why" grep -q "^Cannot open $work/bad-info.json: IIIF info.json: " "$work/err"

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

# The demo's notes and links (make demo) fit its 2048 x 1024 picture, the sphere's and
# the flat copy's, and are read without a refusal.
demo_notes=$(dirname "$0")/../../tools/demo
"$make_sample_tiff" "$work/earth.tif" --noise 2048 1024 >/dev/null 2>&1
"$carvell" --quiet -p spherical -o "$work/demo" "$work/earth.tif" 2>/dev/null
"$carvell" --quiet -p planar -o "$work/demo/planar" "$work/earth.tif" 2>/dev/null
cp "$demo_notes/earth-annotations.json" "$work/demo/annotations.json"
cp "$demo_notes/planar-annotations.json" "$work/demo/planar/annotations.json"
for pano in "$work/demo/pano.txt" "$work/demo/planar/pano.txt"; do
    QT_QPA_PLATFORM=offscreen "$vistrane" --render "$work/demo.png" --annotations "$pano" 2>"$work/err"; status=$?
    check "the demo's notes of $pano are drawn" test $status -eq 0 -a ! -s "$work/err"
done

finish
