#!/usr/bin/env bash
# same_outputs.sh REF_BIN NEW_BIN: the proof that a reshaping of the code changed
# nothing the programs produce. REF_BIN and NEW_BIN are folders holding carvell,
# vistrane and make_sample_tiff (say the binaries of an earlier commit and a build of
# this one). Both cut the same awkward pictures in every layout and with varied
# settings, refuse the same bad inputs, and render the same views of the pyramids the
# viewer reads (carvell's and vips dzsave's, from files and over HTTP); every case's
# files, stdout, stderr and exit status must be byte for byte the same, but for the
# PNG file of a rendered frame, whose compression may change as long as every pixel
# stays the same (such a case says so). Prints one line per case, then "N same, M
# different"; exits 1 when any case differs, 2 on misuse.
#
# Each case runs once per binary in its own folder, ref/CASE and new/CASE, from that
# folder and with the same arguments, so the paths that messages name are the same.
# JOBS=N sets the cases run at once (default 6); KEEP_SCRATCH=1 keeps the folders.
set -euo pipefail

usage() {
    echo "usage: $0 REF_BIN NEW_BIN" >&2
    echo "  (folders holding carvell, vistrane and make_sample_tiff)" >&2
    exit 2
}

# How two frames differ: their sizes, or the share of samples that differ and by how much.
describeFrames() {
    local sizes
    sizes="$(vipsheader -f width "$1")x$(vipsheader -f height "$1") $(vipsheader -f width "$2")x$(vipsheader -f height "$2")"
    if [[ ${sizes% *} != "${sizes#* }" ]]; then
        echo "             frames of other sizes, ref then new: $sizes"
        return
    fi
    local work share largest
    work=$(mktemp -d -p "$SCRATCH")
    vips relational "$1" "$2" "$work/unequal.v" noteq
    share=$(vips avg "$work/unequal.v")
    vips subtract "$1" "$2" "$work/difference.v"
    vips abs "$work/difference.v" "$work/size.v"
    largest=$(vips max "$work/size.v" | awk '{ printf "%d", $1 }')
    rm -rf "$work"
    echo "             frame.png: $(awk -v s="$share" 'BEGIN { printf "%.3f", s / 2.55 }') % of the samples differ, by at most $largest"
}

# Whether two pictures have the same size, bands, sample format and every sample.
samePixels() {
    local field
    for field in width height bands format coding interpretation; do
        [[ $(vipsheader -f $field "$1") == "$(vipsheader -f $field "$2")" ]] || return 1
    done
    local work unequal
    work=$(mktemp -d -p "$SCRATCH")
    vips relational "$1" "$2" "$work/unequal.v" noteq
    unequal=$(vips max "$work/unequal.v")
    rm -rf "$work"
    [[ $unequal == 0 || $unequal == 0.000000 ]]
}

# One case, run by xargs in parallel: "PROGRAM ID ARGS..." runs PROGRAM (carvell or
# vistrane) once, "PROGRAM*2 ID ARGS..." twice in the same folder, as a second cut
# over the first, and "PROGRAM@tty ID ARGS..." on a terminal, for the progress display.
# The files' modes are compared too. Its verdict goes to $SCRATCH/verdicts/ID, its run
# times to ID.time.
runCase() {
    local program=$1 id=$2 runs=1 tty=
    shift 2
    if [[ $program == *'*2' ]]; then program=${program%'*2'}; runs=2; fi
    if [[ $program == *@tty ]]; then program=${program%@tty}; tty=1; fi
    local side bin start times=
    for side in ref new; do
        if [[ $side == ref ]]; then bin=$REF_BIN; else bin=$NEW_BIN; fi
        mkdir -p "$SCRATCH/$side/$id"
        start=$EPOCHREALTIME
        (
            cd "$SCRATCH/$side/$id"
            for _ in $(seq "$runs"); do
                status=0
                if [[ -n $tty ]]; then
                    # The display's rate and time left vary from run to run: only its
                    # last state is compared, with those two numbers masked.
                    script -qec "$bin/$program $*" /dev/null >terminal 2>stderr </dev/null || status=$?
                    tr '\r' '\n' <terminal | sed '/^$/d' | tail -n 1 |
                        sed -E 's|[0-9]+ tiles/s|N tiles/s|; s|[0-9]+:[0-9]+ left|M:SS left|' >stdout
                    rm terminal
                else
                    "$bin/$program" "$@" >>stdout 2>>stderr </dev/null || status=$?
                fi
                echo "$status" >>status
            done
            listing=$(find . -mindepth 1 -printf '%M %P\n' | LC_ALL=C sort)
            echo "$listing" >modes
        )
        times+=" $(awk -v from="$start" -v to="$EPOCHREALTIME" 'BEGIN { print to - from }')"
    done
    echo "$times" >"$SCRATCH/verdicts/$id.time"
    local verdict="$SCRATCH/verdicts/$id"
    if diff -r -q "$SCRATCH/ref/$id" "$SCRATCH/new/$id" >"$verdict.diff" 2>&1; then
        printf 'same       %s\n' "$id" >"$verdict"
        return 0
    fi
    # A frame's PNG file may be compressed otherwise: its pixels are what must not change.
    if [[ $(cat "$verdict.diff") == "Files $SCRATCH/ref/$id/frame.png and $SCRATCH/new/$id/frame.png differ" ]] &&
        samePixels "$SCRATCH/ref/$id/frame.png" "$SCRATCH/new/$id/frame.png"; then
        printf 'same       %s (frame.png: the same pixels, compressed otherwise)\n' "$id" >"$verdict"
        return 0
    fi
    {
        printf 'DIFFERENT  %s: %s %s\n' "$id" "$program" "$*"
        echo "             $(grep -c ' differ$' "$verdict.diff") files differ, $(grep -c '^Only in' "$verdict.diff") on one side only:"
        sed -n -e "s|$SCRATCH/||g" -e 's/^/             /' -e 1,12p "$verdict.diff"
        local file
        for file in stdout stderr status modes; do
            if ! cmp -s "$SCRATCH/ref/$id/$file" "$SCRATCH/new/$id/$file"; then
                echo "             $file, ref then new:"
                diff "$SCRATCH/ref/$id/$file" "$SCRATCH/new/$id/$file" | sed -n -e 's/^/               /' -e 1,10p || true
                if [[ $file == std* ]] &&
                    diff -q <(sed -E 's/ligne [0-9]+/ligne N/g' "$SCRATCH/ref/$id/$file") \
                        <(sed -E 's/ligne [0-9]+/ligne N/g' "$SCRATCH/new/$id/$file") >/dev/null; then
                    echo "             ($file differs only in the line numbers of messages)"
                fi
            fi
        done
        if ! cmp -s "$SCRATCH/ref/$id/frame.png" "$SCRATCH/new/$id/frame.png" 2>/dev/null &&
            [[ -f $SCRATCH/ref/$id/frame.png && -f $SCRATCH/new/$id/frame.png ]]; then
            describeFrames "$SCRATCH/ref/$id/frame.png" "$SCRATCH/new/$id/frame.png"
        fi
    } >"$verdict"
}

if [[ ${1-} == --run-case ]]; then
    shift
    # shellcheck disable=SC2086 # a case line is words written by this script, no spaces in them
    runCase $1
    exit 0
fi

[[ $# -eq 2 ]] || usage
for dir in "$1" "$2"; do
    for program in carvell vistrane make_sample_tiff; do
        [[ -x $dir/$program ]] || { echo "$0: no $dir/$program" >&2; usage; }
    done
done
command -v vips >/dev/null || { echo "$0: vips is needed" >&2; exit 2; }
REF_BIN=$(realpath "$1")
NEW_BIN=$(realpath "$2")
SCRATCH=$(mktemp -d)
NGINX_PID=
cleanup() {
    if [[ -n $NGINX_PID ]]; then kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; fi
    if [[ -n ${KEEP_SCRATCH-} ]]; then echo "scratch kept: $SCRATCH"; else rm -rf "$SCRATCH"; fi
}
trap cleanup EXIT
export REF_BIN NEW_BIN SCRATCH
JOBS=${JOBS:-6}
started=$SECONDS
mkdir -p "$SCRATCH/src" "$SCRATCH/vips" "$SCRATCH/verdicts"
SRC=$SCRATCH/src

# Runs the case lines of file $1 on $JOBS cores.
runCases() {
    xargs -P "$JOBS" -d '\n' -n 1 "$0" --run-case <"$1" || true
}

# --- Sources: noise pictures of awkward sizes, and the formats the cutter reads ------
sizes=(1x1 2x3 253x253 254x254 255x255 256x256 257x257 255x257 511x513 512x512
    1023x1023 1024x1024 1025x1025 4095x4097 997x1009 1x5000 5000x1 100000x3 3x20000
    2000x1000 2000x600)
{
    for size in "${sizes[@]}"; do
        echo "$SRC/n$size.tif --noise ${size%x*} ${size#*x} --pattern 3"
    done
    for compression in lzw deflate packbits jpeg; do
        echo "$SRC/c-$compression.tif --noise 997 1009 --pattern 5 --compression $compression"
    done
    echo "$SRC/strip1.tif --noise 997 1009 --pattern 6 --rows-per-strip 1"
    echo "$SRC/strip7.tif --noise 997 1009 --pattern 6 --rows-per-strip 7 --compression lzw"
    echo "$SRC/stripall.tif --noise 997 1009 --pattern 6 --rows-per-strip 1009 --compression deflate"
} | xargs -P "$JOBS" -L 1 "$REF_BIN/make_sample_tiff" >/dev/null

base=$SRC/n997x1009.tif
(
    cd "$SRC"
    vips copy "$base" "p-deflate.tif[compression=deflate,predictor=horizontal]" &
    vips copy "$base" "p-lzw.tif[compression=lzw,predictor=horizontal]" &
    vips copy "$base" "p-tiled.tif[tile,tile-width=256,tile-height=256]" &
    vips copy "$base" p.png &
    vips copy "$base" "p.jpg[Q=90]" &
    vips copy "$base" "p-progressive.jpg[Q=85,interlace]" &
    vips copy "$base" "p-444.jpg[Q=95,subsample-mode=off]" &
    vips colourspace "$base" grey.tif b-w &
    vips bandjoin_const "$base" rgba.tif 200 &
    vips linear "$base" wide.v 257 0 &
    # A smooth gradient, where the noise has none: each channel a ramp of its own.
    vips xyz xy.v 1531 887 && vips extract_band xy.v x.v 0 && vips extract_band xy.v y.v 1 &&
        vips add x.v y.v s.v && vips bandjoin "x.v y.v s.v" g3.v &&
        vips linear g3.v gradient.tif "0.16 0.28 0.1" 0 --uchar &
    wait
    vips cast wide.v w16.tif ushort &
    vips copy grey.tif grey.png &
    vips copy grey.tif "grey.jpg[Q=80]" &
    vips copy rgba.tif rgba.png &
    vips pngsave "$base" palette.png --palette &
    wait
    vips copy w16.tif w16.png &
    vips colourspace w16.tif g16.tif grey16 &
    vips copy "$SRC/n2000x1000.tif" sphere.png &
    vips copy gradient.tif gradient.png &
    vips copy gradient.tif "gradient.jpg[Q=75]" &
    vips copy gradient.tif "gradient-lzw.tif[compression=lzw,predictor=horizontal]" &
    wait
    rm -f ./*.v
    head -c 200000 "$base" >truncated.tif
    head -c 5000 p.png >truncated.png
    head -c 30000 p.jpg >truncated.jpg
    : >empty.tif
    echo "not a picture" >text.tif
    printf 'II*\0\10\0\0\0' >header-only.tif
)

# nginx on a free loopback port serves the scratch folder: a few frames are rendered
# over HTTP, and the IIIF pyramids they read name its address as their base.
web=
if command -v nginx >/dev/null && command -v python3 >/dev/null; then
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$SCRATCH/nginx"
    cat >"$SCRATCH/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $SCRATCH/nginx/nginx.pid;
error_log $SCRATCH/nginx/error.log info;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $SCRATCH/nginx/client_body;
  proxy_temp_path $SCRATCH/nginx/proxy;
  fastcgi_temp_path $SCRATCH/nginx/fastcgi;
  uwsgi_temp_path $SCRATCH/nginx/uwsgi;
  scgi_temp_path $SCRATCH/nginx/scgi;
  types { text/plain txt; image/jpeg jpg; application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
    root $SCRATCH;
  }
}
EOF
    nginx -p "$SCRATCH/nginx" -c "$SCRATCH/nginx/nginx.conf" -e "$SCRATCH/nginx/error.log" \
        >"$SCRATCH/nginx/output.log" 2>&1 &
    NGINX_PID=$!
    for _ in $(seq 50); do
        if (: </dev/tcp/127.0.0.1/"$port") 2>/dev/null; then web=http://127.0.0.1:$port; break; fi
        sleep 0.1
    done
fi
[[ -n $web ]] || echo "(nginx did not start: no frames over HTTP)"

# --- Cuts ---------------------------------------------------------------------------
# Every layout of every size with its default tile side, then settings and formats.
cuts=$SCRATCH/cuts.txt
{
    for size in "${sizes[@]}"; do
        src=$SRC/n$size.tif
        echo "carvell own-$size --quiet -o out $src"
        echo "carvell dz-$size --quiet --layout dz -o out $src"
        echo "carvell iiif-$size --quiet --layout iiif --base-url http://127.0.0.1:8080/iiif -o out $src"
        echo "carvell iiif3-$size --quiet --layout iiif3 --base-url https://example.org/a/b -o out $src"
        echo "carvell zoomify-$size --quiet --layout zoomify -o out $src"
    done
    for side in 64 128 512 1024; do
        echo "carvell own-s$side --quiet -s $side -o out $base"
    done
    for quality in 0 1 50 95 100; do
        echo "carvell own-q$quality --quiet -q $quality -o out $base"
        echo "carvell dz-q$quality --quiet --layout dz -q $quality -o out $base"
    done
    for overlap in 0 2 8; do
        echo "carvell dz-o$overlap --quiet --layout dz --overlap $overlap -o out $base"
        echo "carvell dz-o$overlap-s100 --quiet --layout dz --overlap $overlap -s 100 -o out $base"
    done
    echo "carvell dz-s1 --quiet --layout dz -s 1 --overlap 0 -o out $SRC/n2x3.tif"
    echo "carvell dz-s9-o8 --quiet --layout dz -s 9 --overlap 8 -o out $SRC/n255x257.tif"
    echo "carvell dz-s8192 --quiet --layout dz -s 8192 -o out $SRC/n4095x4097.tif"
    echo "carvell dz-name --quiet --layout dz --name other -o out $base"
    echo "carvell iiif-s100 --quiet --layout iiif -s 100 --base-url http://h/x -o out $base"
    echo "carvell iiif-s1024 --quiet --layout iiif -s 1024 --base-url https://h:8443/x/y -o out $SRC/n4095x4097.tif"
    echo "carvell iiif3-name --quiet --layout iiif3 --name pic --base-url http://h -o out $base"
    echo "carvell iiif3-s255 --quiet --layout iiif3 -s 255 --base-url http://h/x/ -o out $SRC/n1025x1025.tif"
    echo "carvell zoomify-s100 --quiet --layout zoomify -s 100 -o out $SRC/n1025x1025.tif"
    echo "carvell zoomify-q30 --quiet --layout zoomify -q 30 -o out $base"
    echo "carvell zoomify-groups --quiet --layout zoomify -s 64 -o out $SRC/n4095x4097.tif"
    echo "carvell own-cyl --quiet -p cylindrical --horizon 250 -o out $SRC/n2000x600.tif"
    echo "carvell own-cyl-case --quiet -p CYLINDRICAL -o out $SRC/n2000x600.tif"
    echo "carvell own-sph --quiet -p spherical -o out $SRC/n2000x1000.tif"
    echo "carvell own-sph-horizon --quiet -p Spherical --horizon 400 -s 128 -o out $SRC/n2000x1000.tif"
    echo "carvell own-sph-png --quiet -p spherical -o out $SRC/sphere.png"
    echo "carvell own-planar --quiet -p planar -o out $base"
    echo "carvell own-web --quiet --web -o out $base"
    echo "carvell own-web-sph --quiet --web -p spherical -o out $SRC/n2000x1000.tif"
    echo "carvell own-web-cyl --quiet --web -p cylindrical --horizon 100 -s 512 -o out $SRC/n2000x600.tif"
    echo "carvell dz-web --quiet --web --layout dz -o out $base"
    echo "carvell own-progress -o out $SRC/n1025x1025.tif"
    echo "carvell dz-progress --layout dz -o out $SRC/n1025x1025.tif"
    if command -v script >/dev/null; then
        echo "carvell@tty own-terminal -o out $SRC/n1025x1025.tif"
        echo "carvell@tty iiif-terminal --layout iiif --base-url http://h -o out $SRC/n1025x1025.tif"
        echo "carvell@tty bad-terminal -o out $SRC/truncated.tif"
    fi
    for source in c-lzw.tif c-deflate.tif c-packbits.tif c-jpeg.tif strip1.tif strip7.tif stripall.tif \
        p-deflate.tif p-lzw.tif p-tiled.tif p.png p.jpg p-progressive.jpg p-444.jpg grey.tif grey.png \
        grey.jpg rgba.tif rgba.png palette.png w16.tif w16.png g16.tif; do
        echo "carvell own-$source --quiet -o out $SRC/$source"
        echo "carvell dz-$source --quiet --layout dz -o out $SRC/$source"
    done
    for source in gradient.tif gradient.png gradient.jpg gradient-lzw.tif; do
        echo "carvell own-$source --quiet -o out $SRC/$source"
        echo "carvell dz-$source --quiet --layout dz --overlap 2 -o out $SRC/$source"
        echo "carvell zoomify-$source --quiet --layout zoomify -q 90 -o out $SRC/$source"
        echo "carvell iiif3-$source --quiet --layout iiif3 --base-url http://h -o out $SRC/$source"
    done
    echo "carvell own-gradient-s64 --quiet -s 64 -q 10 -o out $SRC/gradient.tif"
    # A second cut over the first, same or other settings.
    echo "carvell*2 twice-own --quiet -o out $base"
    echo "carvell*2 twice-dz --quiet --layout dz -o out $base"
    echo "carvell*2 twice-iiif --quiet --layout iiif --base-url http://h -o out $base"
    echo "carvell*2 twice-zoomify --quiet --layout zoomify -o out $base"
    echo "carvell*2 twice-web --quiet --web -o out $base"
    # Refusals: the message, the exit status and what is left on disk.
    for source in truncated.tif truncated.png truncated.jpg empty.tif text.tif header-only.tif missing.tif; do
        echo "carvell bad-$source --quiet -o out $SRC/$source"
        echo "carvell bad-dz-$source --quiet --layout dz -o out $SRC/$source"
    done
    echo "carvell bad-dir --quiet -o out $SRC"
    echo "carvell bad-size --quiet -s 7 -o out $base"
    echo "carvell bad-size0 --quiet --layout dz -s 0 -o out $base"
    echo "carvell bad-size-big --quiet --layout dz -s 8193 -o out $base"
    echo "carvell bad-quality --quiet -q 101 -o out $base"
    echo "carvell bad-quality-word --quiet -q high -o out $base"
    echo "carvell bad-layout --quiet --layout tms -o out $base"
    echo "carvell bad-overlap-side --quiet --layout dz -s 1 -o out $SRC/n2x3.tif"
    echo "carvell bad-overlap --quiet --layout dz --overlap 9 -o out $base"
    echo "carvell bad-no-base --quiet --layout iiif -o out $base"
    echo "carvell bad-base-scheme --quiet --layout iiif3 --base-url ftp://h/x -o out $base"
    echo "carvell bad-projection --quiet -p conical -o out $base"
    echo "carvell bad-horizon --quiet -p cylindrical --horizon 5000 -o out $SRC/n2000x600.tif"
    echo "carvell bad-option --quiet --bogus -o out $base"
    echo "carvell bad-no-source --quiet -o out"
    echo "carvell bad-two-sources --quiet -o out $base $base"
    echo "carvell bad-missing-value --quiet -o out $base -s"
    if [[ -n $web ]]; then
        echo "carvell http-iiif --quiet --layout iiif --base-url $web/ref/http-iiif/out -o out $base"
        echo "carvell http-iiif3 --quiet --layout iiif3 --name pic --base-url $web/ref/http-iiif3/out -o out $base"
    fi
    echo "carvell help --help"
    echo "carvell version --version"
} >"$cuts"

# vips dzsave's pyramids of the formats the viewer reads, made once for both viewers
# (its IIIF id is the base it appends the pyramid's name to).
(
    cd "$SCRATCH/vips"
    vips dzsave "$base" dz &
    vips dzsave "$base" dz0 --overlap 0 --tile-size 200 &
    vips dzsave "$base" iiif --layout iiif --id "${web:-http://127.0.0.1}/vips" &
    vips dzsave "$base" iiif3 --layout iiif3 --id "${web:-http://127.0.0.1}/vips" &
    vips dzsave "$base" zoomify --layout zoomify &
    vips dzsave "$SRC/n2000x1000.tif" sph-dz &
    vips dzsave "$SRC/n2000x1000.tif" sph-iiif3 --layout iiif3 --id "${web:-http://127.0.0.1}/vips" &
    wait
) >/dev/null
runCases "$cuts"

# --- Frames -------------------------------------------------------------------------
# Both viewers render the same views of the same pyramids (the reference cutter's).
frames=$SCRATCH/frames.txt
cut=$SCRATCH/ref
planarViews=("" "--view 320x200 --scale 0.25 --centre 10,10" "--view 300x500 --scale 0.7 --centre 500,500 --refine"
    "--view 640x380 --scale 9" "--scale 3.3 --centre 990,1000 --refine" "--view 1x1 --scale 1 --centre 0,0")
cylinderViews=("" "--view 640x380 --scale 1.5 --centre 1990,300 --refine" "--scale 4 --centre 3,590"
    "--view 200x600 --scale 0.4 --centre 1000,250 --refine")
sphereViews=("" "--view 640x380 --scale 1.5 --centre 1990,500 --refine" "--view-projection stereographic --scale 4"
    "--view-projection fisheye --scale 6 --centre 1000,100" "--view-projection pannini --scale 3 --refine"
    "--view 400x400 --scale 0.5 --centre 5,995")
{
    n=0
    addRenders() { # NAME PANO VIEWS...
        local name=$1 pano=$2 view
        shift 2
        for view in "$@"; do
            n=$((n + 1))
            echo "vistrane frame-$name-$n --render frame.png $view $pano"
        done
    }
    addRenders own "$cut/own-997x1009/out/pano.txt" "${planarViews[@]}"
    addRenders own-1x1 "$cut/own-1x1/out/pano.txt" "" "--scale 0.01 --refine"
    addRenders own-thin "$cut/own-100000x3/out/pano.txt" "" "--scale 0.1 --centre 50000,1"
    addRenders own-tall "$cut/own-3x20000/out/pano.txt" "" "--scale 0.2 --refine --centre 1,19999"
    addRenders own-s64 "$cut/own-s64/out/pano.txt" "" "--scale 0.3 --refine"
    addRenders own-big "$cut/own-4095x4097/out/pano.txt" "" "--scale 2.5 --refine --centre 4000,100"
    addRenders own-cyl "$cut/own-cyl/out/pano.txt" "${cylinderViews[@]}"
    addRenders own-cyl-fisheye "$cut/own-cyl/out/pano.txt" "--view-projection fisheye"
    addRenders own-sph "$cut/own-sph/out/pano.txt" "${sphereViews[@]}"
    # The bent views pick faster arithmetic by their field: narrow to whole-sphere fields.
    for bend in stereographic fisheye pannini; do
        addRenders "own-sph-$bend" "$cut/own-sph/out/pano.txt" "--view-projection $bend --scale 0.3" \
            "--view-projection $bend --scale 1 --centre 1500,700" "--view-projection $bend --scale 3 --refine" \
            "--view-projection $bend --scale 8 --centre 0,0" "--view-projection $bend --scale 20 --refine"
    done
    addRenders own-sph-horizon "$cut/own-sph-horizon/out/pano.txt" "" "--scale 2 --refine"
    addRenders own-as-sph "$cut/own-997x1009/out/pano.txt" "--projection spherical" "--projection cylindrical --horizon 300 --refine"
    addRenders dz "$cut/dz-997x1009/out/n997x1009.dzi" "${planarViews[@]}"
    addRenders dz-o0 "$cut/dz-o0-s100/out/n997x1009.dzi" "" "--scale 0.6 --refine"
    addRenders dz-o8 "$cut/dz-o8/out/n997x1009.dzi" "" "--scale 0.6 --refine"
    addRenders dz-s1 "$cut/dz-s1/out/n2x3.dzi" "" "--scale 0.1 --refine"
    addRenders dz-s9 "$cut/dz-s9-o8/out/n255x257.dzi" "" "--scale 0.3 --refine"
    addRenders dz-png "$cut/dz-rgba.png/out/rgba.dzi" "" "--refine"
    addRenders dz-grey "$cut/dz-grey.tif/out/grey.dzi" "" "--scale 0.5"
    addRenders iiif "$cut/iiif-997x1009/out/n997x1009/info.json" "${planarViews[@]}"
    addRenders iiif-s100 "$cut/iiif-s100/out/n997x1009/info.json" "" "--scale 0.4 --refine"
    addRenders iiif3 "$cut/iiif3-997x1009/out/n997x1009/info.json" "${planarViews[@]}"
    addRenders iiif3-s255 "$cut/iiif3-s255/out/n1025x1025/info.json" "" "--scale 0.8 --refine"
    addRenders zoomify "$cut/zoomify-997x1009/out/n997x1009/ImageProperties.xml" "${planarViews[@]}"
    addRenders zoomify-groups "$cut/zoomify-groups/out/n4095x4097/ImageProperties.xml" "" "--scale 0.9 --refine --centre 3000,3000"
    addRenders dz-sph "$cut/dz-2000x1000/out/n2000x1000.dzi" "--projection spherical" \
        "--projection spherical --view-projection fisheye --scale 5 --refine"
    addRenders iiif-cyl "$cut/iiif-2000x600/out/n2000x600/info.json" "--projection cylindrical" \
        "--projection cylindrical --horizon 100 --scale 2 --refine"
    addRenders zoomify-sph "$cut/zoomify-2000x1000/out/n2000x1000/ImageProperties.xml" \
        "--projection spherical --view-projection stereographic --scale 3"
    addRenders vips-dz "$SCRATCH/vips/dz.dzi" "${planarViews[@]}"
    addRenders vips-dz0 "$SCRATCH/vips/dz0.dzi" "" "--scale 0.45 --refine"
    addRenders vips-iiif "$SCRATCH/vips/iiif/info.json" "${planarViews[@]}"
    addRenders vips-iiif3 "$SCRATCH/vips/iiif3/info.json" "${planarViews[@]}"
    addRenders vips-zoomify "$SCRATCH/vips/zoomify/ImageProperties.xml" "${planarViews[@]}"
    addRenders vips-sph-dz "$SCRATCH/vips/sph-dz.dzi" "--projection spherical" "--projection spherical --scale 2 --refine --centre 10,500"
    addRenders vips-sph-iiif3 "$SCRATCH/vips/sph-iiif3/info.json" "--projection cylindrical --horizon 600 --refine"
    addRenders own-gradient "$cut/own-gradient.tif/out/pano.txt" "" "--scale 0.3 --refine --centre 700,400" "--scale 5 --refine"
    addRenders dz-gradient "$cut/dz-gradient.jpg/out/gradient.dzi" "" "--scale 0.3 --refine --centre 1500,10"
    addRenders zoomify-gradient "$cut/zoomify-gradient.png/out/gradient/ImageProperties.xml" "--scale 0.7 --refine"
    addRenders iiif3-gradient "$cut/iiif3-gradient-lzw.tif/out/gradient-lzw/info.json" "--scale 1.1"
    addRenders own-gradient-sph "$cut/own-gradient.tif/out/pano.txt" "--projection spherical --view-projection fisheye --scale 3 --refine"
    # A tile budget far below the frame's tiles.
    addRenders cache "$cut/own-4095x4097/out/pano.txt" "--cache-mb 1 --scale 0.9 --refine" "--cache-mb 1 --view 1600x1200 --scale 1.3"
    addRenders cache-sph "$cut/own-sph/out/pano.txt" "--cache-mb 1 --view-projection pannini --scale 0.7 --refine"
    # Notes and links drawn over the frame: points and areas, across the sphere's seam.
    # The last, an area past the right edge, is refused.
    for annotated in own-sph:1800 own-997x1009:600 own-997x1009:900; do
        pyramid=${annotated%:*} x=${annotated#*:}
        cp -r "$cut/$pyramid/out" "$SCRATCH/annotated-$x"
        cat >"$SCRATCH/annotated-$x/annotations.json" <<EOF
{
  "@context": "http://www.w3.org/ns/anno.jsonld",
  "type": "AnnotationPage",
  "items": [
    {"id": "#1", "type": "Annotation", "motivation": "commenting",
     "body": {"type": "TextualBody", "value": "A point", "format": "text/plain"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector",
       "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=500,400,0,0"}}},
    {"id": "#2", "type": "Annotation", "motivation": "commenting",
     "body": {"type": "TextualBody", "value": "An area", "format": "text/plain"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector",
       "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=300,200,400,300"}}},
    {"id": "#3", "type": "Annotation", "motivation": "linking",
     "body": {"id": "https://example.org/a.html", "type": "Text"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector",
       "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=$x,100,190,150"}}},
    {"id": "#4", "type": "Annotation", "motivation": "linking",
     "body": {"id": "../other/pano.txt", "label": "Elsewhere"},
     "target": {"source": "pano.txt", "selector": {"type": "FragmentSelector",
       "conformsTo": "http://www.w3.org/TR/media-frags/", "value": "xywh=5,900,0,0"}}}
  ]
}
EOF
    done
    addRenders annotated-sph "--annotations $SCRATCH/annotated-1800/pano.txt" "" "--scale 0.5 --centre 1950,150 --refine" \
        "--view-projection stereographic --scale 3 --centre 10,800" "--view-projection fisheye --scale 2 --centre 500,400"
    addRenders annotated-planar "--annotations $SCRATCH/annotated-600/pano.txt" "" "--scale 0.6 --centre 500,350 --refine"
    echo "vistrane bad-render-annotation-outside --render frame.png --annotations $SCRATCH/annotated-900/pano.txt"
    # Refusals of the viewer.
    echo "vistrane bad-render-missing --render frame.png $SCRATCH/missing/pano.txt"
    echo "vistrane bad-render-source --render frame.png $base"
    echo "vistrane bad-render-empty --render frame.png $SRC/empty.tif"
    echo "vistrane bad-render-view --render frame.png --view 0x10 $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-scale --render frame.png --scale -1 $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-horizon --render frame.png --horizon 3 $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-projection --render frame.png --projection conical $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-option --render frame.png --bogus $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-no-pano --render frame.png"
    echo "vistrane bad-render-out-dir --render no/such/folder/frame.png $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-annotations --render frame.png --annotations $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-cache --render frame.png --cache-mb 0 $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-timeout --render frame.png --timeout x $cut/own-997x1009/out/pano.txt"
    echo "vistrane bad-render-centre --render frame.png --centre 1 $cut/own-997x1009/out/pano.txt"
    echo "vistrane help --help"
    echo "vistrane version --version"
} >"$frames"

# Damaged pyramids: a tile missing, a description cut short.
damaged=$SCRATCH/damaged
cp -r "$cut/own-997x1009/out" "$damaged-own"
rm -f "$damaged-own/layer00/square0.jpg"
cp -r "$cut/dz-997x1009/out" "$damaged-dz"
head -c 60 "$damaged-dz/n997x1009.dzi" >"$damaged-dz/cut.dzi"
{
    echo "vistrane frame-damaged-tile --render frame.png --scale 1 --centre 100,100 $damaged-own/pano.txt"
    echo "vistrane bad-render-dzi --render frame.png $damaged-dz/cut.dzi"
} >>"$frames"
if [[ -n $web ]]; then
    {
        echo "vistrane frame-http-own --render frame.png --scale 0.8 --refine $web/ref/own-997x1009/out/pano.txt"
        echo "vistrane frame-http-sph --render frame.png --view-projection fisheye --scale 4 $web/ref/own-sph/out/pano.txt"
        echo "vistrane frame-http-dz --render frame.png --scale 0.6 $web/ref/dz-997x1009/out/n997x1009.dzi"
        echo "vistrane frame-http-iiif --render frame.png $web/ref/http-iiif/out/n997x1009/info.json"
        echo "vistrane frame-http-iiif3 --render frame.png --scale 0.5 --refine $web/ref/http-iiif3/out/pic/info.json"
        echo "vistrane frame-http-vips-iiif3 --render frame.png --refine $web/vips/iiif3/info.json"
        echo "vistrane frame-http-vips-zoomify --render frame.png --scale 0.3 $web/vips/zoomify/ImageProperties.xml"
        echo "vistrane frame-http-missing --render frame.png --timeout 5 $web/ref/missing/pano.txt"
        echo "vistrane frame-http-damaged-tile --render frame.png --scale 1 --centre 100,100 $web/damaged-own/pano.txt"
    } >>"$frames"
fi
runCases "$frames"

# --- Verdict ------------------------------------------------------------------------
same=0
different=0
for file in "$cuts" "$frames"; do
    while read -r _ id _; do
        if [[ ! -f $SCRATCH/verdicts/$id ]]; then
            echo "DIFFERENT  $id: the comparison itself failed (a fault of this script)" >"$SCRATCH/verdicts/$id"
        fi
        cat "$SCRATCH/verdicts/$id"
        if [[ $(head -c 4 "$SCRATCH/verdicts/$id") == same ]]; then
            same=$((same + 1))
        else
            different=$((different + 1))
        fi
    done <"$file"
done
# Side by side on every core the times are a hint of a slowdown, not a benchmark.
read -r refTime newTime < <(cat "$SCRATCH"/verdicts/*.time | awk '{ r += $1; n += $2 } END { printf "%.1f %.1f\n", r, n }')
echo "time in the programs: ref ${refTime} s, new ${newTime} s"
echo "$same same, $different different ($((SECONDS - started)) s)"
[[ $different -eq 0 ]]
