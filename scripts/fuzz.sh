#!/usr/bin/env bash
# Builds the fuzz preset (Clang, libFuzzer, ASan+UBSan), replays the stored corpora, then runs
# every fuzz target for a bounded time. New inputs go to a scratch folder, not into the tree; an
# input that breaks a target is copied to fuzz/corpus/<target>/regress-<hash> (commit it with the
# fix) and the script fails.
#
#   scripts/fuzz.sh [--seconds N] [--jobs N] [--seeds] [TARGET...]
#     --seconds N  time per target (default $VX_FUZZ_SECONDS or 60)
#     --jobs N     targets run at once (default $VX_FUZZ_JOBS or 4)
#     --workers N  processes per target, each on its own core (default 1)
#     --seeds      rewrite the seed inputs (fuzz/corpus/*/seed-*) and stop
#   VX_FUZZ_WORK   scratch folder (default build/fuzz/work); VX_FUZZ_SKIP_BUILD=1 skips the build;
#   VX_JOBS        parallel build jobs (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

seconds=${VX_FUZZ_SECONDS:-60}
jobs=${VX_FUZZ_JOBS:-4}
workers=1
seeds=0
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --seeds) seeds=1; shift ;;
    -h|--help) sed -n '2,15p' "$0"; exit 0 ;;
    *) targets+=("$1"); shift ;;
  esac
done
bin=build/fuzz/bin
if [ "${VX_FUZZ_SKIP_BUILD:-0}" != 1 ]; then
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "${VX_JOBS:-$(nproc)}" >/dev/null
fi
# Every target the build made (fuzz/CMakeLists.txt declares them), so that a new one is never left out.
if [ ${#targets[@]} -eq 0 ]; then
  for program in "$bin"/*_fuzzer; do
    [ -x "$program" ] && targets+=("$(basename "$program" _fuzzer)")
  done
fi
if [ "$seeds" = 1 ]; then
  "$bin/fuzz_make_seeds" fuzz/corpus
  exit 0
fi

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

echo "=== fuzz: corpus replay"
ctest --preset fuzz -j "$jobs"

work=${VX_FUZZ_WORK:-$root/build/fuzz/work}
max_len() { case "$1" in recording_stream|repair|stream_reader|inspect|avi_layout) echo 16384 ;; *) echo 4096 ;; esac; }

# One target: its workers share the scratch corpus and merge what each finds.
run_target() {
  local t=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local pids=() w status=0
  for ((w = 0; w < workers; w++)); do
    "$bin/${t}_fuzzer" -max_total_time="$seconds" -max_len="$(max_len "$t")" -timeout=20 \
      -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" \
      "$dir/corpus" "fuzz/corpus/$t" >"$dir/log.$w" 2>&1 &
    pids+=($!)
  done
  for pid in "${pids[@]}"; do wait "$pid" || status=1; done
  local runs=0 n
  for ((w = 0; w < workers; w++)); do
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log.$w" | tail -1)
    runs=$((runs + ${n:-0}))
  done
  echo "$runs" >"$dir/runs"
  for a in "$dir"/artifacts/*; do
    [ -e "$a" ] || continue
    local name
    name=regress-$(sha1sum "$a" | cut -c1-16)
    cp "$a" "fuzz/corpus/$t/$name"
    echo "$t: input that breaks the target kept as fuzz/corpus/$t/$name" >&2
    status=1
  done
  if [ $status != 0 ]; then
    echo "--- $t failed; log:" >&2
    tail -n 60 "$dir/log.0" >&2
  fi
  return $status
}

echo "=== fuzz: ${#targets[@]} targets, ${seconds} s each, $jobs at once, $workers worker(s) each"
status=0
pids=()
names=()
for t in "${targets[@]}"; do
  [ -x "$bin/${t}_fuzzer" ] || { echo "no fuzz target $t" >&2; exit 2; }
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || status=1; done
  rm -rf "$work/$t/artifacts"
  run_target "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do wait "${pids[$i]}" || status=1; done
for t in "${targets[@]}"; do
  printf '%-22s %12s executions\n' "$t" "$(cat "$work/$t/runs" 2>/dev/null || echo '?')"
done
[ $status = 0 ] && echo "fuzz: no input broke a target" || echo "fuzz: FAILED" >&2
exit $status
