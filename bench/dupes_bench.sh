#!/usr/bin/env bash
# Times duplicate finding on three trees (and, when asked for, a fourth of a million small
# files) against rdfind, jdupes, fdupes and rmlint, and against md5sum over the files that get a
# digest (the floor for MD5 on all cores); then "big" once more with a cold page cache,
# quelvane-cli against jdupes.
#
#   bench/dupes_bench.sh           (from anywhere; run scripts/build.sh release first)
#
# Environment:
#   BENCH_DIR     where the trees live (default /tmp/quelvane-bench); made once, then reused
#   BUILD_DIR     the build with quelvane-cli, dupes_tree_gen and dupes_engine
#                 (default build/release)
#   QUELVANE_CLI  the tool to time (default $BUILD_DIR/quelvane-cli)
#   RUNS          timed runs of each command (default 5), after one warm-up run each
#   TREES         which trees (default "small big photos"; "million" only when named)
#   COLD_RUNS     cold-cache runs of each command on "big" (default $RUNS; 0: none). The page
#                 cache is dropped before every one of them, which needs root; without it the
#                 cold runs are skipped with a message.
#   PEERS         which other peers to time (default "jdupes fdupes rmlint"; rmlint alone takes
#                 about half a minute a run on "small"). rdfind is timed whenever it is
#                 installed, whatever PEERS says: the closing lines compare against it.
#
# The trees (bench/dupes_tree_gen.cpp, the same bytes on every run):
#   small  100,000 files of 0-64 KiB in 2,000 folders, extensions mp4, jpg, txt, doc, mp3 in
#          turn; 20 % of them are copies of 2,000 originals
#   big    60 files of 1-24 MiB (.mp4) and one copy of each in another folder
#   photos 1,500 files of 0.5-4 MiB (.jpg) in 30 folders, a third of them copies (3.3 GiB)
#   million 1,000,000 files of 1 B - 6 KiB in about 3,300 folders, their sizes drawn from 320
#          values; a fifth are copies, one in 25 differs from its original only at its end
#          (2.2 GiB; making it takes a few minutes)
# Runs are interleaved (one of each command, then the next round), with a warm page cache and
# standard output to /dev/null. jdupes and rdfind leave out empty files; the others count them.
# rdfind runs as a dry run comparing MD5s, its results file being /dev/null.
# quelvane-cli gets --no-cache when its --help offers it, so that every run hashes afresh.
#
# Prints per tree the median wall time of each command, its ratio to jdupes, to rdfind and to
# the MD5 floor, and the peak resident memory of each command (taken in the warm-up round,
# which is not timed); then the cold-cache medians on "big" and closing lines per tree with
# quelvane's ratios to jdupes and rdfind.
set -euo pipefail
cd "$(dirname "$0")/.."

BENCH_DIR=${BENCH_DIR:-/tmp/quelvane-bench}
BUILD_DIR=${BUILD_DIR:-build/release}
QUELVANE_CLI=${QUELVANE_CLI:-$BUILD_DIR/quelvane-cli}
RUNS=${RUNS:-5}
TREES=${TREES:-small big photos}
COLD_RUNS=${COLD_RUNS:-$RUNS}
PEERS=${PEERS:-jdupes fdupes rmlint}
GEN="$BUILD_DIR/dupes_tree_gen"
ENGINE="$BUILD_DIR/dupes_engine"
EXTS=mp4,jpg,txt,doc,mp3

for tool in "$QUELVANE_CLI" "$GEN" "$ENGINE"; do
  if [[ ! -x "$tool" ]]; then
    echo "missing $tool: build it first (scripts/build.sh release)" >&2
    exit 1
  fi
done
# The commands run from a scratch folder (rmlint leaves files in the current one).
QUELVANE_CLI=$(realpath "$QUELVANE_CLI")
GEN=$(realpath "$GEN")
ENGINE=$(realpath "$ENGINE")
mkdir -p "$BENCH_DIR"
BENCH_DIR=$(realpath "$BENCH_DIR")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

source bench/lib.sh
BENCH_CWD=$work
make_trees "$GEN" "$BENCH_DIR" $TREES

# The files the pass hashed in full, split into one list per core with about equal bytes
# (largest first, each to the lighter list), for md5sum on every list at once.
split_hashed() {
  rm -f "$work"/part*
  "$ENGINE" --list-hashed "$work/hashed" "$1" 2>/dev/null
  tr '\0' '\n' <"$work/hashed" | xargs -r -d '\n' stat -c '%s %n' | sort -rn |
    awk -v n="$(nproc)" -v out="$work/part" '{
      best = 0
      for (i = 1; i < n; i++) if (load[i] < load[best]) best = i
      load[best] += $1
      sub(/^[0-9]+ /, "")
      print > (out best)
    }'
  hashed_count=$(tr -cd '\0' <"$work/hashed" | wc -c)
}

quelvane_args=(--dupes --ext "$EXTS" --quiet)
if "$QUELVANE_CLI" --help 2>/dev/null | grep -q -- '--no-cache'; then
  quelvane_args+=(--no-cache)
fi
# With rss_file set, a command runs under /usr/bin/time, which writes its peak RSS (KiB) there.
measured() {
  if [[ -n ${rss_file:-} ]]; then
    /usr/bin/time -f %M -o "$rss_file" "$@"
  else
    "$@"
  fi
}
run_quelvane() { measured "$QUELVANE_CLI" "${quelvane_args[@]}" "$dir"; }
run_rdfind() { measured rdfind -checksum md5 -dryrun true -outputname /dev/null "$dir"; }
run_jdupes() { measured jdupes -r -q "$dir"; }
run_fdupes() { measured fdupes -r -q "$dir"; }
# rmlint replaces the file its output goes to; as root, "fdupes:/dev/null" would put a regular
# file in place of /dev/null. Its standard output is thrown away by millis instead.
run_rmlint() { measured rmlint "$dir" -o fdupes:stdout; }
run_md5_floor() {
  local part
  for part in "$work"/part*; do xargs -r -d '\n' md5sum <"$part" & done
  wait
}

read -r -a peers <<<"$PEERS"
names=(quelvane rdfind)
for name in "${peers[@]}"; do [[ $name == rdfind ]] || names+=("$name"); done
names+=(md5_floor)
printf '%-7s %-10s %9s %9s %9s %9s\n' tree command median/s "/jdupes" "/rdfind" "/md5"
verdicts=()
for tree in $TREES; do
  dir="$BENCH_DIR/$tree"
  split_hashed "$dir"
  declare -A times=() rss=()
  for round in $(seq 0 "$RUNS"); do  # round 0 warms up (and fills the page cache)
    for name in "${names[@]}"; do
      [[ $name == md5_floor || $name == quelvane ]] || command -v "$name" >/dev/null || continue
      rss_file=
      if ((round == 0)) && [[ $name != md5_floor ]]; then
        rss_file="$work/rss.$name"
        rm -f "$rss_file"
      fi
      t=$(millis "run_$name")
      if ((round > 0)); then
        times[$name]+="$t "
      elif [[ -s ${rss_file:-} ]]; then
        rss[$name]=$(awk 'NF == 1 && $1 ~ /^[0-9]+$/ { v = $1 } END { printf "%.1f", v / 1024 }' \
          "$rss_file")
      fi
    done
  done
  rss_file=
  declare -A med=()
  for name in "${names[@]}"; do
    [[ -n ${times[$name]:-} ]] && med[$name]=$(median <<<"${times[$name]}")
  done
  for name in "${names[@]}"; do
    [[ -n ${med[$name]:-} ]] || continue
    printf '%-7s %-10s %9s %9s %9s %9s\n' "$tree" "$name" "${med[$name]}" \
      "$(ratio "${med[$name]}" "${med[jdupes]:-0}")" "$(ratio "${med[$name]}" "${med[rdfind]:-0}")" \
      "$(ratio "${med[$name]}" "${med[md5_floor]}")"
  done
  peaks=""
  for name in "${names[@]}"; do
    [[ -n ${rss[$name]:-} ]] || continue
    [[ -z $peaks ]] || peaks+=", "
    peaks+="${name/#quelvane/quelvane-cli} ${rss[$name]} MB"
  done
  echo "$tree peak RSS: $peaks"
  echo "$tree md5 floor over $hashed_count files hashed in full"
  quelvane_rss=${rss[quelvane]:--}
  versus="$(ratio "${med[quelvane]}" "${med[jdupes]:-0}") x jdupes, $(ratio "${med[quelvane]}" "${med[rdfind]:-0}") x rdfind"
  case $tree in
    small) verdicts+=("small: quelvane $versus (budget 0.60 x jdupes)") ;;
    big)
      verdicts+=("big: quelvane $versus")
      verdicts+=("big: quelvane $(ratio "${med[quelvane]}" "${med[md5_floor]}") x md5 floor (budget 1.10)")
      verdicts+=("big: peak RSS $quelvane_rss MB (budget 150)")
      ;;
    *) verdicts+=("$tree: quelvane $versus") ;;
  esac
  if [[ $tree == million ]]; then
    verdicts+=("million: peak RSS quelvane-cli $quelvane_rss MB, rdfind ${rss[rdfind]:--} MB, jdupes ${rss[jdupes]:--} MB")
  fi
  unset times med rss
done
# "big" with a cold page cache: dropped before every run of every command.
if [[ " $TREES " == *" big "* ]] && ((COLD_RUNS > 0)); then
  if ! drop_cache; then
    echo "big    cold cache skipped: cannot drop the page cache (needs root)"
  else
    dir="$BENCH_DIR/big"
    cold=(quelvane)
    command -v jdupes >/dev/null && cold+=(jdupes)
    declare -A times=() med=()
    for round in $(seq 1 "$COLD_RUNS"); do
      for name in "${cold[@]}"; do
        drop_cache
        times[$name]+="$(millis "run_$name") "
      done
    done
    for name in "${cold[@]}"; do med[$name]=$(median <<<"${times[$name]}"); done
    for name in "${cold[@]}"; do
      printf '%-7s %-10s %9s %9s %9s %9s\n' "big" "$name,cold" "${med[$name]}" \
        "$(ratio "${med[$name]}" "${med[jdupes]:-0}")" "-" "-"
    done
    verdicts+=("big, cold cache: quelvane $(ratio "${med[quelvane]}" "${med[jdupes]:-0}") x jdupes")
    unset times med
  fi
fi
printf '%s\n' "${verdicts[@]}"
