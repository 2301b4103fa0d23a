#!/usr/bin/env bash
# Times the digest cache: on each tree a duplicate search with an empty cache ("first"), the
# same search once the cache is filled ("second", which takes the outcome the search before left
# beside the cache), that search with the outcome removed first ("rerun": the pass runs, every
# file answered by the cache, as after a change to files that are no candidates), with the
# outcome and the copy of the entries removed ("nocopy": the first repeat after the cache
# changed), the search without the cache ("nocache") and a plain find of the same files without
# duplicates ("find"), interleaved, with a warm and then a cold page cache. Prints medians of the wall time
# and of the processor time (user and system, all threads), the ratios the cache is judged by,
# and the size of the cache file per 100,000 files. On a busy machine the wall times wander
# with what else runs; the processor times much less so.
#
#   bench/cache_bench.sh           (from anywhere; run scripts/build.sh release first)
#
# Environment:
#   BENCH_DIR     where the trees live (default /tmp/quelvane-bench); made once, then reused
#   BUILD_DIR     the build with quelvane-cli and dupes_tree_gen (default build/release)
#   RUNS          timed runs of each command (default 5), after one warm-up round
#   TREES         which trees (default "small big photos"; see bench/dupes_bench.sh)
#   COLD          1 (default): also the cold-cache rounds, the page cache dropped before every
#                 run (needs root; skipped with a message without it)
#   BASE_CLI      another build's quelvane-cli: its repeated search ("base", with a cache of its
#                 own) joins the same rounds, so that two builds compare against one plain find
set -euo pipefail
cd "$(dirname "$0")/.."

BENCH_DIR=${BENCH_DIR:-/tmp/quelvane-bench}
BUILD_DIR=${BUILD_DIR:-build/release}
RUNS=${RUNS:-5}
TREES=${TREES:-small big photos}
COLD=${COLD:-1}
CLI=$(realpath "$BUILD_DIR/quelvane-cli")
GEN=$(realpath "$BUILD_DIR/dupes_tree_gen")
EXTS=mp4,jpg,txt,doc,mp3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/lib.sh
make_trees "$GEN" "$BENCH_DIR" $TREES

run_find() { "$CLI" --ext "$EXTS" --quiet "$dir"; }
run_nocache() { "$CLI" --dupes --no-cache --ext "$EXTS" --quiet "$dir"; }
run_first() {
  rm -f "$work/first.sqlite3"*
  "$CLI" --dupes --cache "$work/first.sqlite3" --ext "$EXTS" --quiet "$dir"
}
run_second() { "$CLI" --dupes --cache "$work/second.sqlite3" --ext "$EXTS" --quiet "$dir"; }
# The same without the outcome the search before left: the pass runs, and the cache answers
# every file from the copy of its entries.
run_rerun() {
  rm -f "$work/rerun.sqlite3.outcome"
  "$CLI" --dupes --cache "$work/rerun.sqlite3" --ext "$EXTS" --quiet "$dir"
}
# The same without the copy of the entries either: the first repeat after the cache changed,
# which reads the entries from the file and writes the copy.
run_nocopy() {
  rm -f "$work/nocopy.sqlite3.image" "$work/nocopy.sqlite3.outcome"
  "$CLI" --dupes --cache "$work/nocopy.sqlite3" --ext "$EXTS" --quiet "$dir"
}
run_base() { "$BASE_CLI" --dupes --cache "$work/base.sqlite3" --ext "$EXTS" --quiet "$dir"; }

# Wall and processor milliseconds of one run of a command, its output thrown away.
wall_and_cpu() {
  local TIMEFORMAT='%R %U %S' line
  line=$({ time "$@" >/dev/null 2>&1; } 2>&1 | tail -1)
  awk -v l="$line" 'BEGIN { split(l, t, " "); printf "%d %d\n", t[1] * 1000, (t[2] + t[3]) * 1000 }'
}

names=(find nocache first second rerun nocopy)
if [[ -n ${BASE_CLI:-} ]]; then
  BASE_CLI=$(realpath "$BASE_CLI")
  names+=(base)
fi
printf '%-6s %-5s %-8s %9s %9s %9s %9s\n' tree cache command median/s "/find" cpu/s "/find"
verdicts=()
for tree in $TREES; do
  dir="$BENCH_DIR/$tree"
  rm -f "$work/second.sqlite3"* "$work/rerun.sqlite3"* "$work/nocopy.sqlite3"*
  run_second >/dev/null 2>&1  # fills the cache the "second" runs use
  cp "$work/second.sqlite3" "$work/rerun.sqlite3"
  cp "$work/second.sqlite3" "$work/nocopy.sqlite3"
  if [[ -n ${BASE_CLI:-} ]]; then
    rm -f "$work/base.sqlite3"*
    run_base >/dev/null 2>&1
  fi
  rows=$(("$("$CLI" --ext "$EXTS" --quiet "$dir" 2>/dev/null | wc -l)" - 1))  # less the header
  bytes=$(cat "$work/second.sqlite3"* | wc -c)
  echo "$tree   cache file and its journal: $bytes bytes for $rows files ($(awk -v b="$bytes" -v n="$rows" 'BEGIN { printf "%.1f", b / n * 100000 / 1e6 }') MB per 100,000 files)"
  modes=(warm)
  if ((COLD)); then
    if drop_cache; then modes+=(cold); else echo "$tree   cold rounds skipped: cannot drop the page cache"; fi
  fi
  for mode in "${modes[@]}"; do
    declare -A times=() cpus=() med=() cpu=()
    for round in $(seq 0 "$RUNS"); do
      for name in "${names[@]}"; do
        [[ $mode == cold ]] && drop_cache
        read -r t c < <(wall_and_cpu "run_$name")
        ((round > 0)) && times[$name]+="$t " && cpus[$name]+="$c "
      done
    done
    for name in "${names[@]}"; do
      med[$name]=$(median <<<"${times[$name]}")
      cpu[$name]=$(median <<<"${cpus[$name]}")
      printf '%-6s %-5s %-8s %9s %9s %9s %9s\n' "$tree" "$mode" "$name" "${med[$name]}" \
        "$(ratio "${med[$name]}" "${med[find]}")" "${cpu[$name]}" \
        "$(ratio "${cpu[$name]}" "${cpu[find]}")"
    done
    verdicts+=("$tree $mode: second pass $(ratio "${med[second]}" "${med[find]}") x plain find (budget 1.30; processor time $(ratio "${cpu[second]}" "${cpu[find]}") x); first pass $(ratio "${med[first]}" "${med[nocache]}") x --no-cache (budget 1.15; processor time $(ratio "${cpu[first]}" "${cpu[nocache]}") x)")
    verdicts+=("$tree $mode: second pass without the outcome beside the cache $(ratio "${med[rerun]}" "${med[find]}") x plain find (processor time $(ratio "${cpu[rerun]}" "${cpu[find]}") x)")
    verdicts+=("$tree $mode: second pass without the outcome and the copy beside the cache $(ratio "${med[nocopy]}" "${med[find]}") x plain find (processor time $(ratio "${cpu[nocopy]}" "${cpu[find]}") x)")
    if [[ -n ${BASE_CLI:-} ]]; then
      verdicts+=("$tree $mode: the base build's second pass $(ratio "${med[base]}" "${med[find]}") x plain find (processor time $(ratio "${cpu[base]}" "${cpu[find]}") x)")
    fi
    unset times cpus med cpu
  done
done
printf '%s\n' "${verdicts[@]}"
