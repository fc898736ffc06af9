#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (the fuzz preset, in build/fuzz/) and runs each for a
# bounded time on a copy of its seed corpus in fuzz/corpus/, so a run never changes the
# checked-in seeds.
#
#   fuzz/run.sh [seconds] [target...]
#
# seconds: how long each target runs (default 60). target: run only these (default all).
# Prints each target's run count; exits non-zero when any target finds a crash, a leak,
# undefined behaviour, a hang or a broken check, and names the input that shows it.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
shift $(($# > 0 ? 1 : 0))
if ! [[ $seconds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: fuzz/run.sh [seconds] [target...]" >&2
  exit 2
fi
build=build/fuzz

# Inputs longer than these only repeat what shorter ones reach: the longest value (-T, 998
# characters) with a few more arguments; a drop file of 20 lines of up to two 131-character
# pieces; text over two of the reader's 64 KiB buffers, so that a line can end across a refill.
declare -A max_len=([command_line_fuzzer]=2048 [drop_file_fuzzer]=4096 [text_file_fuzzer]=140000)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(command_line_fuzzer drop_file_fuzzer text_file_fuzzer)
for target in "${targets[@]}"; do
  if [ -z "${max_len[$target]:-}" ]; then
    echo "unknown target: $target (targets: ${!max_len[*]})" >&2
    exit 2
  fi
done

echo "== building the fuzz targets in $build"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]}" >/dev/null

failed=()
for target in "${targets[@]}"; do
  work="$build/fuzz-runs/$target"
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp fuzz/corpus/"$target"/* "$work/corpus/"
  echo "== $target: ${seconds}s, inputs up to ${max_len[$target]} bytes"
  status=0
  # -timeout turns a hang into a finding; -error_exitcode makes every finding a failure here.
  "$build/fuzz/$target" -max_total_time="$seconds" -max_len="${max_len[$target]}" -timeout=10 \
    -rss_limit_mb=2048 -error_exitcode=77 -timeout_exitcode=77 -print_final_stats=1 \
    -artifact_prefix="$work/" "$work/corpus" >"$work/log" 2>&1 || status=$?
  grep -E '^#[0-9]+[[:space:]]+DONE|^Done [0-9]+ runs' "$work/log" || true
  if [ "$status" -ne 0 ]; then
    failed+=("$target")
    echo "FINDING in $target (exit status $status); the log is $work/log:" >&2
    grep -E 'ERROR|SUMMARY|fuzz check failed|Test unit written' "$work/log" >&2 || tail -n 20 "$work/log" >&2
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}" >&2
  exit 1
fi
echo "== fuzzing found nothing"
