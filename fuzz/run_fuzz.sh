#!/usr/bin/env bash
# Runs the fuzz targets of a KELVO_FUZZ build for a while each, from their seed corpus and the
# fixed crashers of tests/fuzz_regressions/, and prints executions per second and coverage.
#
#   fuzz/run_fuzz.sh BUILD_DIR SECONDS [TARGET...]      (all targets of BUILD_DIR by default)
#
# New inputs collect in BUILD_DIR/fuzz/work/<target>/, findings in
# BUILD_DIR/fuzz/artifacts/<target>/, the fuzzer's output in BUILD_DIR/fuzz/logs/<target>.log.
# KELVO_FUZZ_JOBS targets run at the same time (default: all of them, at most the cores).
# Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 2 ]; then
  sed -n '2,10p' "$0" >&2
  exit 2
fi
build=$1
seconds=$2
shift 2
list="$build/fuzz/targets.txt"
if [ ! -f "$list" ]; then
  echo "run_fuzz: $list missing: configure $build with -DKELVO_FUZZ=ON and build fuzz_all" >&2
  exit 2
fi

mapfile -t rows < <(if [ $# -gt 0 ]; then grep -E "^($(IFS='|'; echo "$*")) " "$list"; else cat "$list"; fi)
if [ ${#rows[@]} -eq 0 ]; then
  echo "run_fuzz: no such target in $list: $*" >&2
  exit 2
fi
jobs=${KELVO_FUZZ_JOBS:-$(nproc)}
[ "$jobs" -gt ${#rows[@]} ] && jobs=${#rows[@]}

# Inputs longer than libFuzzer's default bound, for targets whose records reach 64 KiB.
declare -A max_len=([fuzz_picture_listener]=65536)

run_one() {
  local name=$1 exe=$2 corpus=$3 dict=$4
  local work="$build/fuzz/work/$name" art="$build/fuzz/artifacts/$name" log="$build/fuzz/logs/$name.log"
  local regressions="tests/fuzz_regressions/$name"
  mkdir -p "$work" "$art" "$(dirname "$log")"
  local args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1
              -artifact_prefix="$art/")
  [ "$dict" != "-" ] && args+=(-dict="$dict")
  [ -n "${max_len[$name]:-}" ] && args+=(-max_len="${max_len[$name]}")
  local dirs=("$work" "$corpus")
  [ -d "$regressions" ] && dirs+=("$regressions")
  # The replay of a regression input is a test of every build; here it is corpus.
  if "$exe" "${args[@]}" "${dirs[@]}" >"$log" 2>&1; then
    echo 0 >"$log.status"
  else
    echo $? >"$log.status"
  fi
}

pids=()
for row in "${rows[@]}"; do
  read -r name exe corpus dict <<<"$row"
  run_one "$name" "$exe" "$corpus" "$dict" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
done
for p in "${pids[@]}"; do
  wait "$p" || true
done

failed=0
printf '%-24s %8s %10s %8s %8s %8s  %s\n' target seconds exec/s cov ft corpus result
for row in "${rows[@]}"; do
  read -r name _ _ _ <<<"$row"
  log="$build/fuzz/logs/$name.log"
  status=$(cat "$log.status" 2>/dev/null || echo 1)
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  corp=$(sed -nE 's/.* corp: ([0-9]+\/[0-9a-zA-Z]+).*/\1/p' <<<"$last")
  execs=$(sed -nE 's/^stat::average_exec_per_sec: *([0-9]+).*/\1/p' "$log")
  if [ "$status" = 0 ]; then
    result=clean
  else
    result="FINDING (exit $status), see $log and $build/fuzz/artifacts/$name/"
    failed=1
  fi
  printf '%-24s %8s %10s %8s %8s %8s  %s\n' "$name" "$seconds" "${execs:--}" "${cov:--}" "${ft:--}" \
    "${corp:--}" "$result"
done
if [ $failed -ne 0 ]; then
  for row in "${rows[@]}"; do
    read -r name _ _ _ <<<"$row"
    log="$build/fuzz/logs/$name.log"
    if [ "$(cat "$log.status" 2>/dev/null || echo 1)" != 0 ]; then
      echo "---- $name: end of the fuzzer's output" >&2
      tail -40 "$log" >&2
    fi
  done
fi
exit $failed
