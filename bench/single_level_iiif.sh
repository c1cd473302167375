#!/bin/sh
# Peak memory of one --render frame of a IIIF level 0 service with no coarser level than
# the picture itself (scaleFactors [1]) in 8192-pixel tiles, against --cache-mb: the
# frame must keep its decoded tiles within the budget whatever the picture's size.
# Usage: single_level_iiif.sh VISTRANE SIDE [CACHE_MB [PNG]]  (SIDE a multiple of 8192;
# PNG keeps the frame)
set -eu
vistrane=$1
side=$2
cache=${3:-64}
png=${4:-}
tile=8192
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
vips sines "$dir/tile.v" $tile $tile --hfreq 3 --vfreq 2
vips linear "$dir/tile.v" "$dir/grey.v" 100 128 --uchar && vips bandjoin "$dir/grey.v $dir/grey.v $dir/grey.v" "$dir/tile.jpg[Q=80]"
cat >"$dir/info.json" <<JSON
{"@context": "http://iiif.io/api/image/2/context.json", "@id": "http://localhost/single",
 "protocol": "http://iiif.io/api/image", "width": $side, "height": $side,
 "profile": ["http://iiif.io/api/image/2/level0.json"],
 "tiles": [{"width": $tile, "height": $tile, "scaleFactors": [1]}]}
JSON
y=0
while [ $y -lt "$side" ]; do
    x=0
    while [ $x -lt "$side" ]; do
        mkdir -p "$dir/$x,$y,$tile,$tile/$tile,/0"
        cp "$dir/tile.jpg" "$dir/$x,$y,$tile,$tile/$tile,/0/default.jpg"
        x=$((x + tile))
    done
    y=$((y + tile))
done
/usr/bin/time -f "%M" -o "$dir/peak" "$vistrane" --render "$dir/out.png" --cache-mb "$cache" "$dir/info.json"
[ -z "$png" ] || cp "$dir/out.png" "$png"
echo "$side x $side, --cache-mb $cache: peak RSS $(($(cat "$dir/peak") / 1024)) MiB"
