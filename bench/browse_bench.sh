#!/usr/bin/env bash
# The scripted browse of browse_bench.cpp over the 16384 x 8192 benchmark pyramid: the
# noise picture of cut_bench.sh, cut by carvell into 256-pixel tiles once and kept.
#
# Usage: bench/browse_bench.sh BUILD_DIR [CACHE_MB]
#   BENCH_DIR   where the picture and the pyramid are kept (default BUILD_DIR/bench-data)
set -euo pipefail

build=${1:?usage: browse_bench.sh BUILD_DIR [CACHE_MB]}
cache_mb=${2:-64}
BENCH_DIR=${BENCH_DIR:-$build/bench-data}
source=$BENCH_DIR/noise-16384x8192.tif
pyramid=$BENCH_DIR/browse-pyramid

mkdir -p "$BENCH_DIR"
if [ ! -f "$source" ] || [ "$build/bin/make_sample_tiff" -nt "$source" ]; then
  "$build/bin/make_sample_tiff" "$source.partial" --noise 16384 8192 --pattern 1 >/dev/null
  mv "$source.partial" "$source"
fi
# Cut again whenever the picture or the cutter is newer than the pyramid.
if [ ! -f "$pyramid/pano.txt" ] || [ "$source" -nt "$pyramid/pano.txt" ] || [ "$build/bin/carvell" -nt "$pyramid/pano.txt" ]; then
  rm -rf "$pyramid"
  mkdir -p "$pyramid"
  "$build/bin/carvell" --quiet -s 256 -q 80 -p planar -o "$pyramid" "$source"
fi
"$build/bin/browse_bench" "$pyramid" "$cache_mb"
