#!/usr/bin/env bash
# Measures the cutter against `vips dzsave` on large noise pictures: median wall
# time and peak memory of each over alternate runs, checked against the targets
# (carvell at most 0.20 x vips' wall time; carvell's peak memory at most its strip
# buffer, 256 rows x width x 3 bytes, plus 64 MiB).
#
# Usage: bench/cut_bench.sh [CARVELL [MAKE_SAMPLE_TIFF]]
#   defaults: build/bin/carvell and build/bin/make_sample_tiff
# Environment:
#   BENCH_RUNS    measured runs of each program per picture (default 5)
#   BENCH_DIR     where the pictures are cached and the pyramids written
#                 (default: bench-data beside carvell's bin folder)
#   BENCH_SIZES   pictures to cut, WIDTHxHEIGHT or WIDTHxHEIGHT:RUNS (default
#                 "20000x2400 16384x8192 80384x4000:3 80385x4000:3"; a picture one
#                 column wider than another cut too has its time printed beside it;
#                 empty for none)
#   BENCH_STRICT  1: exit with status 1 when a target is missed
#   BENCH_KEEP    0: delete each picture once it is measured (default 1: keep it)
#   BENCH_LAYOUTS the layouts the web's viewers read to cut as well, each beside
#                 `vips dzsave --layout L` with the same settings (each layout's
#                 defaults, quality 80), on BENCH_LAYOUT_SIZE (default 16384x8192);
#                 target carvell at most 0.25 x vips' wall time, and the own
#                 layout's memory bound (default
#                 "dz zoomify iiif iiif3"; empty for none)
# The pictures are made once and kept until make_sample_tiff is rebuilt.
set -euo pipefail

repo=$(cd "$(dirname "$0")/.." && pwd)
carvell=${1:-$repo/build/bin/carvell}
make_sample_tiff=${2:-$repo/build/bin/make_sample_tiff}
runs=${BENCH_RUNS:-5}
# 80385 = 2 x 256 x 157 + 1: layer 0 ends in a column of tiles one pixel wide that no
# tile of layer 1 takes, beside the same picture without it.
sizes=${BENCH_SIZES-"20000x2400 16384x8192 80384x4000:3 80385x4000:3"}
if [ -z "${BENCH_DIR:-}" ]; then
  bin_dir=$(dirname "$carvell")
  if [ "$(basename "$bin_dir")" = bin ]; then
    BENCH_DIR=$(dirname "$bin_dir")/bench-data
  else
    BENCH_DIR=$repo/build/bench-data
  fi
fi
gnu_time=/usr/bin/time

fail() { echo "cut_bench: $*" >&2; exit 1; }

[[ "$runs" =~ ^[1-9][0-9]*$ ]] || fail "BENCH_RUNS must be a positive whole number, not '$runs'"
[ -x "$carvell" ] || fail "no carvell at $carvell (build it first, or pass its path)"
[ -x "$make_sample_tiff" ] || fail "no make_sample_tiff at $make_sample_tiff (build it first, or pass its path)"
command -v vips >/dev/null || fail "vips not found (Debian package libvips-tools)"
[ -x "$gnu_time" ] || fail "GNU time not found at $gnu_time (Debian package time)"

mkdir -p "$BENCH_DIR"
carvell_out=$BENCH_DIR/out-carvell
vips_out=$BENCH_DIR/out-vips
measure_file=$BENCH_DIR/measure.txt
log_file=$BENCH_DIR/last-run.log

# Runs a command under GNU time with no output folder left from a previous run,
# and prints "wall_seconds peak_rss_kib".
measure() {
  local out_dir=$1
  shift
  rm -rf "$out_dir"
  mkdir -p "$out_dir"
  if ! "$gnu_time" -f '%e %M' -o "$measure_file" "$@" >"$log_file" 2>&1; then
    echo "cut_bench: this command failed:" >&2
    echo "  $*" >&2
    sed 's/^/  | /' "$log_file" >&2
    exit 1
  fi
  tail -n 1 "$measure_file"
}

run_carvell() { measure "$carvell_out" "$carvell" --quiet -s 256 -q 80 -p planar -o "$carvell_out" "$1"; }
run_vips() { measure "$vips_out" vips dzsave "$1" "$vips_out/x" --tile-size 256 --overlap 0 --suffix '.jpg[Q=80]' --depth onetile; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
maximum() { sort -g | tail -n 1; }
mib() { awk -v kib="$1" 'BEGIN { printf "%.1f MiB", kib / 1024 }'; }
verdict() { awk -v a="$1" -v b="$2" 'BEGIN { print (a <= b) ? "PASS" : "MISS" }'; }

echo "cut_bench: $runs measured runs of each program per picture (or the count it names), alternating, after one warm-up run each"
echo "  carvell: $carvell"
echo "  vips:    $(vips --version) (VIPS_CONCURRENCY=${VIPS_CONCURRENCY:-default}), $(nproc) cores"
echo "  wall time is the median of the runs; peak memory is the largest peak RSS of the runs"

misses=0
declare -A carvell_time_of
for size in $sizes; do
  [[ "$size" =~ ^([1-9][0-9]*)x([1-9][0-9]*)(:([1-9][0-9]*))?$ ]] ||
    fail "BENCH_SIZES entry '$size' is not WIDTHxHEIGHT or WIDTHxHEIGHT:RUNS"
  width=${BASH_REMATCH[1]}
  height=${BASH_REMATCH[2]}
  size_runs=${BASH_REMATCH[4]:-$runs}
  source=$BENCH_DIR/noise-${width}x${height}.tif
  # Remade whenever make_sample_tiff is rebuilt, since its pictures may have changed.
  if [ ! -f "$source" ] || [ "$make_sample_tiff" -nt "$source" ]; then
    echo
    echo "making $source"
    # Written aside and renamed, so that an interrupted run leaves no half picture in the cache.
    "$make_sample_tiff" "$source.partial" --noise "$width" "$height" --pattern 1 >/dev/null
    mv "$source.partial" "$source"
  fi

  # Warm-up: brings the source into the page cache for both programs alike.
  run_carvell "$source" >/dev/null
  run_vips "$source" >/dev/null

  carvell_times=() carvell_peaks=() vips_times=() vips_peaks=()
  for ((i = 0; i < size_runs; i++)); do
    result=$(run_carvell "$source")
    read -r seconds kib <<<"$result"
    carvell_times+=("$seconds") carvell_peaks+=("$kib")
    result=$(run_vips "$source")
    read -r seconds kib <<<"$result"
    vips_times+=("$seconds") vips_peaks+=("$kib")
  done
  rm -rf "$carvell_out" "$vips_out"
  [ "${BENCH_KEEP:-1}" != 0 ] || rm -f "$source"

  carvell_time=$(printf '%s\n' "${carvell_times[@]}" | median)
  vips_time=$(printf '%s\n' "${vips_times[@]}" | median)
  carvell_peak=$(printf '%s\n' "${carvell_peaks[@]}" | maximum)
  vips_peak=$(printf '%s\n' "${vips_peaks[@]}" | maximum)
  ratio=$(awk -v a="$carvell_time" -v b="$vips_time" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 1e9 }')
  strip_bytes=$((256 * width * 3))
  memory_limit_kib=$((strip_bytes / 1024 + 64 * 1024))
  time_verdict=$(verdict "$ratio" 0.20)
  memory_verdict=$(verdict "$carvell_peak" "$memory_limit_kib")
  [ "$time_verdict" = PASS ] || misses=$((misses + 1))
  [ "$memory_verdict" = PASS ] || misses=$((misses + 1))

  echo
  echo "$(basename "$source"): $width x $height"
  printf '  %-12s %10s s  %14s   (runs: %s)\n' carvell "$carvell_time" "$(mib "$carvell_peak")" "${carvell_times[*]}"
  printf '  %-12s %10s s  %14s   (runs: %s)\n' "vips dzsave" "$vips_time" "$(mib "$vips_peak")" "${vips_times[*]}"
  printf '  wall time carvell/vips: %s, target at most 0.20: %s\n' "$ratio" "$time_verdict"
  printf '  peak memory carvell: %s, target at most strip buffer %s (%d bytes) + 64 MiB = %s: %s\n' \
    "$(mib "$carvell_peak")" "$(mib $((strip_bytes / 1024)))" "$strip_bytes" "$(mib "$memory_limit_kib")" "$memory_verdict"
  carvell_time_of[${width}x${height}]=$carvell_time
  narrower=$((width - 1))x$height
  if [ -n "${carvell_time_of[$narrower]:-}" ]; then
    printf '  carvell at %s x %s against %s: %s s against %s s\n' "$width" "$height" "${narrower/x/ x }" \
      "$carvell_time" "${carvell_time_of[$narrower]}"
  fi
done

# The layouts the web's viewers read: the same picture cut by both in each layout.
layouts=${BENCH_LAYOUTS-"dz zoomify iiif iiif3"}
layout_size=${BENCH_LAYOUT_SIZE:-16384x8192}
if [ -n "$layouts" ]; then
  [[ "$layout_size" =~ ^([1-9][0-9]*)x([1-9][0-9]*)$ ]] || fail "BENCH_LAYOUT_SIZE '$layout_size' is not WIDTHxHEIGHT"
  layout_width=${BASH_REMATCH[1]}
  source=$BENCH_DIR/noise-$layout_size.tif
  if [ ! -f "$source" ] || [ "$make_sample_tiff" -nt "$source" ]; then
    echo
    echo "making $source"
    "$make_sample_tiff" "$source.partial" --noise "${BASH_REMATCH[1]}" "${BASH_REMATCH[2]}" --pattern 1 >/dev/null
    mv "$source.partial" "$source"
  fi
  for layout in $layouts; do
    base_url=()
    [[ "$layout" != iiif* ]] || base_url=(--base-url https://example.com/iiif)
    run_layout_carvell() { measure "$carvell_out" "$carvell" --quiet --layout "$layout" "${base_url[@]}" -q 80 -o "$carvell_out" "$source"; }
    run_layout_vips() { measure "$vips_out" vips dzsave "$source" "$vips_out/x" --layout "$layout" --suffix '.jpg[Q=80]'; }
    run_layout_carvell >/dev/null
    run_layout_vips >/dev/null
    carvell_times=() vips_times=() carvell_peaks=()
    for ((i = 0; i < runs; i++)); do
      read -r seconds kib <<<"$(run_layout_carvell)"
      carvell_times+=("$seconds") carvell_peaks+=("$kib")
      read -r seconds kib <<<"$(run_layout_vips)"
      vips_times+=("$seconds")
    done
    rm -rf "$carvell_out" "$vips_out"
    carvell_time=$(printf '%s\n' "${carvell_times[@]}" | median)
    vips_time=$(printf '%s\n' "${vips_times[@]}" | median)
    carvell_peak=$(printf '%s\n' "${carvell_peaks[@]}" | maximum)
    ratio=$(awk -v a="$carvell_time" -v b="$vips_time" 'BEGIN { printf "%.3f", (b > 0) ? a / b : 1e9 }')
    time_verdict=$(verdict "$ratio" 0.25)
    [ "$time_verdict" = PASS ] || misses=$((misses + 1))
    # The own layout's bound: its strip of 256 rows plus 64 MiB.
    strip_bytes=$((256 * layout_width * 3))
    memory_limit_kib=$((strip_bytes / 1024 + 64 * 1024))
    memory_verdict=$(verdict "$carvell_peak" "$memory_limit_kib")
    [ "$memory_verdict" = PASS ] || misses=$((misses + 1))
    echo
    echo "$(basename "$source") --layout $layout"
    printf '  %-12s %10s s  %14s   (runs: %s)\n' carvell "$carvell_time" "$(mib "$carvell_peak")" "${carvell_times[*]}"
    printf '  %-12s %10s s  %14s   (runs: %s)\n' "vips dzsave" "$vips_time" "" "${vips_times[*]}"
    printf '  wall time carvell/vips: %s, target at most 0.25: %s\n' "$ratio" "$time_verdict"
    printf '  peak memory carvell: %s, target at most the own layout'"'"'s strip buffer %s + 64 MiB = %s: %s\n' \
      "$(mib "$carvell_peak")" "$(mib $((strip_bytes / 1024)))" "$(mib "$memory_limit_kib")" "$memory_verdict"
  done
fi

echo
if [ "$misses" -eq 0 ]; then
  echo "cut_bench: every target met"
else
  echo "cut_bench: $misses target(s) missed"
  [ "${BENCH_STRICT:-0}" != 1 ] || exit 1
fi
