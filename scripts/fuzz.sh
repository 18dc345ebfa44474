#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the fuzz targets (the fuzz preset: clang, libFuzzer, AddressSanitizer
# and UndefinedBehaviorSanitizer) and runs each for SECONDS seconds (default
# 60), two at once (FUZZ_JOBS=N for another number). Each starts from its stored inputs
# in tests/fuzz/corpus/<target> (the netlist reader from examples/ too), with
# the dictionary tests/fuzz/<target>.dict where there is one; new
# inputs go to build/fuzz/corpus/<target>, findings to
# build/fuzz/findings/<target>/. Exits non-zero when a target found anything:
# copy the finding into tests/fuzz/corpus/<target>, where the ordinary test
# build replays it from then on.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
case "$seconds" in
    ''|*[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
cmake --preset fuzz
cmake --build --preset fuzz -j "$(nproc)"

targets=(netlist entry_points engine maths transient)
out=build/fuzz
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run() {
    local t=$1 seeds=(tests/fuzz/corpus/"$1") options=()
    [ "$t" = netlist ] && seeds+=(examples)
    [ -f tests/fuzz/"$t".dict ] && options+=(-dict=tests/fuzz/"$t".dict)
    mkdir -p "$out/corpus/$t" "$out/findings/$t"
    "$out/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        "${options[@]}" -artifact_prefix="$out/findings/$t/" "$out/corpus/$t" "${seeds[@]}" >"$out/$t.log" 2>&1
}

jobs=${FUZZ_JOBS:-2}
pids=()
status=0
for t in "${targets[@]}"; do
    run "$t" &
    pids+=($!)
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || status=1
        pids=("${pids[@]:1}")
    fi
done
for p in "${pids[@]}"; do wait "$p" || status=1; done

for t in "${targets[@]}"; do
    done_line=$(grep -E '^Done [0-9]+ runs in [0-9]+ second' "$out/$t.log" | tail -1)
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$out/$t.log" | tail -1)
    took=$(echo "$done_line" | sed -n 's/.* in \([0-9]*\) second.*/\1/p')
    found=$(find "$out/findings/$t" -type f | wc -l)
    echo "fuzz_$t: ${execs:-?} executions in ${took:-?} s, ${found} findings (log: $out/$t.log)"
    [ "$found" -eq 0 ] || status=1
done
exit "$status"
