#!/usr/bin/env bash
# Measures `vistrane --render` against a remapping tool that paints the same view from
# the source picture (Hugin's nona, Debian package hugin-tools): a 1920 x 1080 view
# at full resolution (Scale 1) straight ahead in an 8192 x 4096 spherical panorama.
# Prints the median wall time and peak memory of each over alternate runs, and the
# ratio (target: vistrane at most 0.25 x nona's wall time).
#
# Usage: bench/render_bench.sh VISTRANE CARVELL MAKE_SAMPLE_TIFF
# Environment:
#   BENCH_RUNS    measured runs of each program (default 5)
#   BENCH_DIR     where the picture and its pyramid are kept (default: bench-data
#                 beside vistrane's bin folder)
set -euo pipefail

vistrane=$1
carvell=$2
make_sample_tiff=$3
runs=${BENCH_RUNS:-5}
BENCH_DIR=${BENCH_DIR:-$(dirname "$(dirname "$vistrane")")/bench-data}
gnu_time=/usr/bin/time
width=8192 height=4096 view_w=1920 view_h=1080

fail() { echo "render_bench: $*" >&2; exit 1; }
command -v nona >/dev/null || fail "nona not found (Debian package hugin-tools)"
[ -x "$gnu_time" ] || fail "GNU time not found at $gnu_time (Debian package time)"

mkdir -p "$BENCH_DIR"
dir=$(cd "$BENCH_DIR" && pwd)/render
mkdir -p "$dir"
if [ ! -f "$dir/pano.txt" ] || [ "$make_sample_tiff" -nt "$dir/pano.txt" ] || [ "$carvell" -nt "$dir/pano.txt" ]; then
  rm -rf "$dir" && mkdir -p "$dir"
  "$make_sample_tiff" "$dir/source.tif" --noise $width $height >/dev/null
  "$carvell" --projection spherical "$dir/source.tif" >/dev/null
fi

# The view's horizontal field: the sphere's radius is height / pi layer-0 pixels, and
# at Scale 1 one screen pixel is one layer-0 pixel at the view's centre.
hfov=$(awk -v w=$view_w -v h=$height 'BEGIN { printf "%.10f", 2 * atan2(w / 2 * 3.14159265358979 / h, 1) * 180 / 3.14159265358979 }')
cat >"$dir/view.pto" <<PTO
p f0 w$view_w h$view_h v$hfov n"PNG"
m i0
i w$width h$height f4 v360 r0 p0 y0 n"$dir/source.tif"
PTO

measure() {
  "$gnu_time" -f '%e %M' -o "$dir/measure.txt" "$@" >"$dir/last-run.log" 2>&1 ||
    { sed 's/^/  | /' "$dir/last-run.log" >&2; fail "this command failed: $*"; }
  tail -n 1 "$dir/measure.txt"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$dir/vistrane.txt"
: >"$dir/nona.txt"
for _ in $(seq "$runs"); do
  measure "$vistrane" --render "$dir/vistrane.png" --view ${view_w}x$view_h --scale 1 --centre $((width / 2)),$((height / 2)) "$dir/pano.txt" >>"$dir/vistrane.txt"
  measure nona -o "$dir/nona.png" -m PNG "$dir/view.pto" >>"$dir/nona.txt"
done
v_time=$(cut -d' ' -f1 "$dir/vistrane.txt" | median)
v_mem=$(cut -d' ' -f2 "$dir/vistrane.txt" | median)
n_time=$(cut -d' ' -f1 "$dir/nona.txt" | median)
n_mem=$(cut -d' ' -f2 "$dir/nona.txt" | median)
ratio=$(awk -v a="$v_time" -v b="$n_time" 'BEGIN { printf "%.2f", a / b }')
printf '%-34s %8s s %8.0f MiB\n' "vistrane --render ${view_w}x$view_h" "$v_time" "$(awk -v k="$v_mem" 'BEGIN { print k / 1024 }')"
printf '%-34s %8s s %8.0f MiB\n' "nona, the same view" "$n_time" "$(awk -v k="$n_mem" 'BEGIN { print k / 1024 }')"
printf 'ratio %s (target at most 0.25), median of %s alternate runs\n' "$ratio" "$runs"
