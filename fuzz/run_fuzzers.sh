#!/usr/bin/env bash
# Runs every fuzz target for a fixed time, starting from the generated corpus, and
# fails when one of them finds a crash, a leak or a hang. Findings are kept in
# BUILD/fuzz-findings; each one belongs in the regression table of the tests.
# Usage: fuzz/run_fuzzers.sh BUILD_DIR SECONDS [TARGET...]
set -uo pipefail
build=$1
seconds=$2
shift 2
targets=("$@")
[ $# -gt 0 ] || targets=(description tile_decoder tiff_source jpeg_source png_source tile_completion retry_after pyramid_descriptor annotations)

"$build/bin/make_corpus" "$build/fuzz-corpus" || exit 1
mkdir -p "$build/fuzz-findings"
failed=0
for target in "${targets[@]}"; do
    echo "fuzz_$target: $seconds s"
    if ! "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$build/fuzz-findings/$target-" "$build/fuzz-corpus/$target" >"$build/fuzz-$target.log" 2>&1; then
        echo "fuzz_$target FOUND A FAULT: see $build/fuzz-$target.log and $build/fuzz-findings/"
        failed=1
    else
        grep -E "stat::number_of_executed_units|stat::peak_rss_mb" "$build/fuzz-$target.log" | sed 's/^/  /'
    fi
done
exit $failed
