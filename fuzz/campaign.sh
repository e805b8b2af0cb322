#!/usr/bin/env bash
# A long fuzz campaign: every target of a KELVO_FUZZ build for HOURS in all, from a corpus kept
# outside the tree, which is minimised (-merge=1) at the end, and a table of what it reached.
#
#   fuzz/campaign.sh HOURS [TARGET...]          HOURS may be a fraction (0.5)
#
#   KELVO_FUZZ_BUILD    the build (default build-fuzz)
#   KELVO_FUZZ_CORPUS   the campaign's folder (default ~/.cache/kelvo-fuzz): <target>/ holds the
#                       corpus, findings/<target>/ what was found, logs/ the fuzzer's output
#   KELVO_FUZZ_JOBS     targets at the same time (default: all); with fewer, the targets run in
#                       rounds that share the HOURS
#
# A target that finds something starts again from its corpus (up to 5 times); the table counts
# the executions of all its runs. Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]*\.?[0-9]+$ ]]; then
  sed -n '2,15p' "$0" >&2
  exit 2
fi
hours=$1
shift
build=${KELVO_FUZZ_BUILD:-build-fuzz}
root=${KELVO_FUZZ_CORPUS:-$HOME/.cache/kelvo-fuzz}
list="$build/fuzz/targets.txt"
if [ ! -f "$list" ]; then
  echo "campaign: $list missing: configure $build with -DKELVO_FUZZ=ON and build fuzz_all" >&2
  exit 2
fi
case "$(realpath -m "$root")/" in
  "$(realpath "$PWD")"/*) echo "campaign: $root lies inside the tree; choose a folder outside it" >&2; exit 2 ;;
esac
mapfile -t rows < <(if [ $# -gt 0 ]; then grep -E "^($(IFS='|'; echo "$*")) " "$list"; else cat "$list"; fi)
if [ ${#rows[@]} -eq 0 ]; then
  echo "campaign: no such target in $list: $*" >&2
  exit 2
fi
jobs=${KELVO_FUZZ_JOBS:-${#rows[@]}}
[ "$jobs" -gt ${#rows[@]} ] && jobs=${#rows[@]}
rounds=$(( (${#rows[@]} + jobs - 1) / jobs ))
seconds=$(awk -v h="$hours" -v r="$rounds" 'BEGIN { s = int(h * 3600 / r); print (s < 10 ? 10 : s) }')
export ASAN_OPTIONS=${ASAN_OPTIONS:-malloc_context_size=0:quarantine_size_mb=16}
mkdir -p "$root/logs"
echo "campaign: ${#rows[@]} targets, $jobs at a time, ${seconds} s each, corpus in $root"

run_target() {
  local name=$1 exe=$2 seeds=$3 dict=$4 maxlen=$5
  local corpus="$root/$name" found="$root/findings/$name" log="$root/logs/$name"
  local regressions="tests/fuzz_regressions/$name" end=$(( $(date +%s) + seconds )) runs=0 left status
  mkdir -p "$corpus" "$found"
  rm -f "$log".run*.log
  local args=(-max_len="$maxlen" -rss_limit_mb=2048 -timeout=10 -print_final_stats=1 -artifact_prefix="$found/")
  [ "$dict" != "-" ] && args+=(-dict="$dict")
  local dirs=("$corpus" "$seeds")
  [ -d "$regressions" ] && dirs+=("$regressions")
  while left=$(( end - $(date +%s) )) && [ "$left" -gt 5 ] && [ "$runs" -lt 6 ]; do
    runs=$((runs + 1))
    status=0
    "$exe" "${args[@]}" -max_total_time="$left" "${dirs[@]}" >"$log.run$runs.log" 2>&1 || status=$?
    [ "$status" = 0 ] && break
  done
  # The corpus minimised: what covers the same with fewer inputs replaces it.
  rm -rf "$corpus.merged"
  mkdir -p "$corpus.merged"
  if "$exe" -merge=1 -max_len="$maxlen" -rss_limit_mb=2048 -timeout=10 "$corpus.merged" "${dirs[@]}" \
      >"$log.merge.log" 2>&1; then
    rm -rf "$corpus"
    mv "$corpus.merged" "$corpus"
  else
    rm -rf "$corpus.merged"
  fi
}

for row in "${rows[@]}"; do
  read -r name exe seeds dict maxlen <<<"$row"
  run_target "$name" "$exe" "$seeds" "$dict" "$maxlen" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
done
wait

failed=0
printf '%-26s %7s %12s %8s %6s %6s %7s %8s\n' target seconds executions exec/s cov ft corpus findings
for row in "${rows[@]}"; do
  read -r name _ <<<"$row"
  log="$root/logs/$name"
  total=$(cat "$log".run*.log 2>/dev/null | sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' |
    awk '{ s += $1 } END { print s + 0 }')
  last=$(cat "$log".run*.log 2>/dev/null | grep -E '^#[0-9]+' | tail -1 || true)
  cov=$(sed -nE 's/.* cov: ([0-9]+).*/\1/p' <<<"$last")
  ft=$(sed -nE 's/.* ft: ([0-9]+).*/\1/p' <<<"$last")
  inputs=$(find "$root/$name" -type f | wc -l)
  findings=$(find "$root/findings/$name" -type f | wc -l)
  [ "$findings" -gt 0 ] && failed=1
  printf '%-26s %7s %12s %8s %6s %6s %7s %8s\n' "$name" "$seconds" "$total" "$((total / seconds))" "${cov:--}" \
    "${ft:--}" "$inputs" "$findings"
done
[ $failed -eq 0 ] || echo "campaign: findings in $root/findings/ (see README: fuzz findings)" >&2
exit $failed
