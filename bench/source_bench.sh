#!/usr/bin/env bash
# Measures the cutter against `vips dzsave` on each kind of source picture users bring,
# in each layout, and against the floor no cut of that source can go below: a table of
# median wall times over alternate runs, carvell/vips and carvell/floor, beside their
# targets.
#
# The sources are one 16384 x 8192 noise picture (make_sample_tiff --noise) written as
#   none           TIFF, uncompressed
#   lzw            TIFF, LZW with the horizontal predictor, 1 row a strip (tiffcp)
#   deflate        TIFF, Deflate with the horizontal predictor, 64 rows a strip (tiffcp)
#   jpeg-tiff      TIFF, JPEG-compressed (quality 90), 64 rows a strip (tiffcp)
#   tiled-deflate  TIFF, Deflate with the predictor in 256 x 256 tiles (tiffcp)
#   jpeg           baseline JPEG (quality 90) without restart markers (vips)
#   png            PNG at zlib level 1 (vips)
# made once and kept beside cut_bench.sh's pictures until make_sample_tiff is rebuilt.
#
# The floor of a source on the cores the bench runs on is the larger of
#   (a) its serial decoding time, where the format has a single decoder (a baseline
#       JPEG without restart markers, a PNG, a TIFF of one strip), and
#   (b) (decoding of the whole source + encoding of every tile of every level of the own
#       layout's grid at quality 80) / cores,
# both measured by source_floor on one thread, from memory, with the source libraries
# and the tiles' encoder. Every layout's row uses the own layout's encoding work.
#
# Targets: carvell at most 1.25 x the floor (a JPEG or PNG whose decoder is the floor:
# at most its decoder's time + 10 %). Against vips, the TIFF kinds: on more than 2 cores
# at most 0.10 (IIIF 0.20); on 2 cores uncompressed 0.20, JPEG-compressed 0.35, LZW and
# Deflate (strips or tiles) 0.45, IIIF 0.35. A missed target is marked MISS; the bench
# fails only with BENCH_STRICT=1. With BENCH_RUNS=3 the whole table took 5 minutes on 15
# cores of an AMD EPYC and 6 on 2 of them (vips dzsave there is nearly serial).
#
# Usage: bench/source_bench.sh [CARVELL [MAKE_SAMPLE_TIFF [SOURCE_FLOOR]]]
#   defaults: build/bin/carvell, build/bin/make_sample_tiff, build/bin/source_floor
# Environment:
#   BENCH_RUNS            measured runs of each program per row, alternating (default 3)
#   BENCH_DIR             where the sources are kept and the pyramids written (default:
#                         bench-data beside carvell's bin folder)
#   BENCH_SOURCE_KINDS    the kinds above to cut (default all of them)
#   BENCH_SOURCE_LAYOUTS  own, dz, zoomify, iiif (default all four)
#   BENCH_STRICT          1: exit with status 1 when a target is missed
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
carvell=${1:-$repo/build/bin/carvell}
make_sample_tiff=${2:-$repo/build/bin/make_sample_tiff}
source_floor=${3:-$repo/build/bin/source_floor}
runs=${BENCH_RUNS:-3}
kinds=${BENCH_SOURCE_KINDS-"none lzw deflate jpeg-tiff tiled-deflate jpeg png"}
layouts=${BENCH_SOURCE_LAYOUTS-"own dz zoomify iiif"}
if [ -z "${BENCH_DIR:-}" ]; then
  bin_dir=$(dirname "$carvell")
  if [ "$(basename "$bin_dir")" = bin ]; then
    BENCH_DIR=$(dirname "$bin_dir")/bench-data
  else
    BENCH_DIR=$repo/build/bench-data
  fi
fi
gnu_time=/usr/bin/time
width=16384
height=8192
quality=80

fail() { echo "source_bench: $*" >&2; exit 1; }

[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "BENCH_RUNS must be a positive whole number, not '$runs'"
[ -x "$carvell" ] || fail "no carvell at $carvell (build it first, or pass its path)"
[ -x "$make_sample_tiff" ] || fail "no make_sample_tiff at $make_sample_tiff (build it first, or pass its path)"
[ -x "$source_floor" ] || fail "no source_floor at $source_floor (build with -DPANO_BUILD_BENCH=ON, or pass its path)"
command -v vips >/dev/null || fail "vips not found (Debian package libvips-tools)"
command -v tiffcp >/dev/null || fail "tiffcp not found (Debian package libtiff-tools)"
[ -x "$gnu_time" ] || fail "GNU time not found at $gnu_time (Debian package time)"
for kind in $kinds; do
  case "$kind" in none | lzw | deflate | jpeg-tiff | tiled-deflate | jpeg | png) ;;
    *) fail "BENCH_SOURCE_KINDS entry '$kind' is none of none lzw deflate jpeg-tiff tiled-deflate jpeg png" ;;
  esac
done
for layout in $layouts; do
  case "$layout" in own | dz | zoomify | iiif) ;;
    *) fail "BENCH_SOURCE_LAYOUTS entry '$layout' is none of own dz zoomify iiif" ;;
  esac
done

mkdir -p "$BENCH_DIR"
carvell_out=$BENCH_DIR/out-carvell
vips_out=$BENCH_DIR/out-vips
measure_file=$BENCH_DIR/measure.txt
log_file=$BENCH_DIR/last-run.log
cores=$(nproc)

# Runs a command under GNU time with no output folder left from a previous run,
# and prints "wall_seconds peak_rss_kib".
measure() {
  local out_dir=$1
  shift
  rm -rf "$out_dir"
  mkdir -p "$out_dir"
  if ! "$gnu_time" -f '%e %M' -o "$measure_file" "$@" >"$log_file" 2>&1; then
    echo "source_bench: this command failed:" >&2
    echo "  $*" >&2
    sed 's/^/  | /' "$log_file" >&2
    exit 1
  fi
  tail -n 1 "$measure_file"
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "ok" : "MISS" }'; }
divide() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 1e9 }'; }

# The picture every source is made from: cut_bench.sh's, made the same way.
base=$BENCH_DIR/noise-${width}x${height}.tif
if [ ! -f "$base" ] || [ "$make_sample_tiff" -nt "$base" ]; then
  echo "making $base"
  "$make_sample_tiff" "$base.partial" --noise "$width" "$height" --pattern 1 >/dev/null
  mv "$base.partial" "$base"
fi

source_of() {
  case "$1" in
    none) echo "$base" ;;
    jpeg) echo "$BENCH_DIR/noise-${width}x${height}.jpg" ;;
    png) echo "$BENCH_DIR/noise-${width}x${height}.png" ;;
    *) echo "$BENCH_DIR/noise-${width}x${height}-$1.tif" ;;
  esac
}

# Made aside and renamed, so that an interrupted run leaves no half source behind;
# remade whenever the picture they come from is.
make_source() {
  local kind=$1 target
  target=$(source_of "$kind")
  [ "$kind" != none ] || return 0
  [ ! -f "$target" ] || [ "$base" -nt "$target" ] || return 0
  echo "making $target"
  local partial=$target.partial.${target##*.}
  rm -f "$partial"
  case "$kind" in
    lzw) tiffcp -m 0 -c lzw:2 -r 1 "$base" "$partial" ;;
    deflate) tiffcp -m 0 -c zip:2 -r 64 "$base" "$partial" ;;
    jpeg-tiff) tiffcp -m 0 -c jpeg:90 -r 64 "$base" "$partial" ;;
    tiled-deflate) tiffcp -m 0 -c zip:2 -t -w 256 -l 256 "$base" "$partial" ;;
    jpeg) vips copy "$base" "${partial}[Q=90]" ;;
    png) vips copy "$base" "${partial}[compression=1]" ;;
  esac
  mv "$partial" "$target"
}

# The same settings for both: each layout's defaults, quality 80; the own layout in
# 256-pixel tiles without overlap down to the level one tile holds, as cut_bench.sh cuts it.
run_carvell() {
  local layout=$1 source=$2
  case "$layout" in
    own) measure "$carvell_out" "$carvell" --quiet -s 256 -q "$quality" -p planar -o "$carvell_out" "$source" ;;
    iiif) measure "$carvell_out" "$carvell" --quiet --layout iiif --base-url https://example.com/iiif -q "$quality" \
      -o "$carvell_out" "$source" ;;
    *) measure "$carvell_out" "$carvell" --quiet --layout "$layout" -q "$quality" -o "$carvell_out" "$source" ;;
  esac
}
run_vips() {
  local layout=$1 source=$2
  case "$layout" in
    own) measure "$vips_out" vips dzsave "$source" "$vips_out/x" --tile-size 256 --overlap 0 \
      --suffix ".jpg[Q=$quality]" --depth onetile ;;
    *) measure "$vips_out" vips dzsave "$source" "$vips_out/x" --layout "$layout" --suffix ".jpg[Q=$quality]" ;;
  esac
}

# carvell/vips target of a TIFF kind in a layout on these cores; "-" for none.
vips_target() {
  local kind=$1 layout=$2
  case "$kind" in jpeg | png) echo - ; return ;; esac
  if [ "$cores" -gt 2 ]; then
    [ "$layout" = iiif ] && echo 0.20 || echo 0.10
  elif [ "$layout" = iiif ]; then
    echo 0.35
  else
    case "$kind" in none) echo 0.20 ;; jpeg-tiff) echo 0.35 ;; *) echo 0.45 ;; esac
  fi
}

echo "source_bench: $runs measured runs of each program per row, alternating, on $cores cores"
echo "  carvell: $carvell"
echo "  vips:    $(vips --version) (VIPS_CONCURRENCY=${VIPS_CONCURRENCY:-default})"
echo "  times are medians in seconds; MiB is carvell's largest peak RSS of the runs; the floor is"
echo "  max(serial decoding where the format has one decoder, (decoding + encoding of every tile) / $cores)"

for kind in $kinds; do make_source "$kind"; done

misses=0
printf '\n%-13s %-7s %7s %7s %6s %6s %6s %7s %6s %5s  %s\n' kind layout carvell vips c/vips target \
  floor c/floor target MiB "decode/encode on one thread"
for kind in $kinds; do
  source=$(source_of "$kind")
  # The floor's own measure reads the whole source: it is in the page cache for the cuts too.
  floor_report=$("$source_floor" "$source" "$runs" "$quality") || fail "source_floor failed on $source"
  decode=$(awk '$1 == "decode_seconds" { print $2 }' <<<"$floor_report")
  encode=$(awk '$1 == "encode_seconds" { print $2 }' <<<"$floor_report")
  single=$(awk '$1 == "single_decoder" { print $2 }' <<<"$floor_report")
  read -r floor floor_target < <(awk -v d="$decode" -v e="$encode" -v s="$single" -v n="$cores" 'BEGIN {
    shared = (d + e) / n
    # A format whose one decoder is the floor: its decoder'"'"'s time + 10 %.
    if (s == 1 && d >= shared) printf "%.3f 1.10\n", d; else printf "%.3f 1.25\n", shared }')
  for layout in $layouts; do
    carvell_times=() vips_times=() carvell_peaks=()
    for ((i = 0; i < runs; i++)); do
      read -r seconds kib <<<"$(run_carvell "$layout" "$source")"
      carvell_times+=("$seconds") carvell_peaks+=("$kib")
      read -r seconds kib <<<"$(run_vips "$layout" "$source")"
      vips_times+=("$seconds")
    done
    rm -rf "$carvell_out" "$vips_out"
    carvell_time=$(printf '%s\n' "${carvell_times[@]}" | median)
    vips_time=$(printf '%s\n' "${vips_times[@]}" | median)
    carvell_peak=$(printf '%s\n' "${carvell_peaks[@]}" | maximum)
    vips_ratio=$(divide "$carvell_time" "$vips_time")
    floor_ratio=$(divide "$carvell_time" "$floor")
    target=$(vips_target "$kind" "$layout")
    marks=""
    if [ "$target" != - ] && [ "$(verdict "$vips_ratio" "$target")" = MISS ]; then
      marks+=" MISS:vips"
      misses=$((misses + 1))
    fi
    if [ "$(verdict "$floor_ratio" "$floor_target")" = MISS ]; then
      marks+=" MISS:floor"
      misses=$((misses + 1))
    fi
    printf '%-13s %-7s %7s %7s %6s %6s %6s %7s %6s %5s  %s / %s%s\n' "$kind" "$layout" "$carvell_time" "$vips_time" \
      "$vips_ratio" "$target" "$floor" "$floor_ratio" "$floor_target" \
      "$(awk -v k="$carvell_peak" 'BEGIN { printf "%.0f", k / 1024 }')" "$decode" "$encode" \
      "$marks"
  done
done

echo
if [ "$misses" -eq 0 ]; then
  echo "source_bench: every target met on $cores cores"
else
  echo "source_bench: $misses target(s) missed on $cores cores"
  [ "${BENCH_STRICT:-0}" != 1 ] || exit 1
fi
