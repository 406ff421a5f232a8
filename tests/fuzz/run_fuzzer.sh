#!/usr/bin/env bash
# Runs one libFuzzer target for a bounded time, as a CTest entry:
#   run_fuzzer.sh <fuzzer binary> <work folder> <seconds> <seed folder>...
# New inputs go into <work folder>/corpus (libFuzzer writes only to its first
# corpus folder), so the checked-in seed and regression folders stay as they
# are. Any crash, leak, time-out, out-of-memory or failed check fails the run;
# the offending input is saved in <work folder>/artifacts. What the run
# reached (executions, rate, memory) goes to <work folder>/stats.txt and is
# appended to <work folder>/../fuzz-stats.log.
set -uo pipefail

fuzzer=$1 work=$2 seconds=$3
shift 3
name=$(basename "$fuzzer")

mkdir -p "$work/corpus" "$work/artifacts"
rm -f "$work/stats.txt"
log=$work/last-run.log

seeds=()
for dir in "$@"; do
    [ -d "$dir" ] && seeds+=("$dir")
done

# 2 GB of memory and 25 s per input are far beyond anything a state block or
# an audio file of the seed corpus needs.
# A fixed seed and a fixed number of executions per target, so that a run is
# the same run on every machine (the time limit only caps a slow one): CI
# replays inputs that were checked here, and new ground is explored on
# purpose (other seeds, more executions: VI1_FUZZ_SEED, VI1_FUZZ_RUNS).
case "$name" in
    fuzz_state_restore) runs=20000 ;;
    fuzz_wav_reader) runs=60000 ;;
    fuzz_service_answer) runs=8000 ;;
    fuzz_lv2_host) runs=3000 ;;
    *) runs=500000 ;;
esac
runs=${VI1_FUZZ_RUNS:-$runs}
seed=${VI1_FUZZ_SEED:-1}

started=$SECONDS
UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$fuzzer" -seed="$seed" -runs="$runs" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=25 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "${seeds[@]}" >"$log" 2>&1
status=$?
elapsed=$((SECONDS - started))

executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
corpus=$(find "$work/corpus" -type f | wc -l)
line="$name: ${executions:-?} executions (${rate:-?}/s) in ${elapsed} s, ${corpus} new corpus files, peak ${rss:-?} MB, exit ${status}"
echo "$line" >"$work/stats.txt"
echo "$(date -u +%FT%TZ) $line" >>"$work/../fuzz-stats.log"

if [ "$status" -ne 0 ]; then
    # The end of the log holds the report and the name of the saved input.
    tail -n 60 "$log"
    echo "$line"
    exit 1
fi
echo "$line"
