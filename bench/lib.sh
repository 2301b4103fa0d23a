# Shared by the benchmark scripts (sourced, from the repository's root): timing, medians,
# ratios, dropping the page cache, and the generated trees.

# Milliseconds of wall time of one run of a command, its output thrown away. It runs in
# $BENCH_CWD when that is set (a scratch folder, for tools that leave files behind).
millis() {
  local start end
  start=$(date +%s%N)
  (cd "${BENCH_CWD:-.}" && "$@" >/dev/null 2>&1) || true
  end=$(date +%s%N)
  echo $(((end - start) / 1000000))
}

# The median, in seconds, of the milliseconds on standard input.
median() { tr ' ' '\n' | grep . | sort -n | awk '{ v[NR] = $1 } END { printf "%.3f", v[int((NR + 1) / 2)] / 1000 }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# Empties the page cache (needs root); fails quietly without the right to.
drop_cache() { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null

# make_trees GENERATOR DIR TREE...: each tree made once under DIR by bench/dupes_tree_gen.cpp.
make_trees() {
  local gen=$1 dir=$2 tree
  shift 2
  for tree in "$@"; do
    if [[ ! -e "$dir/$tree.complete" ]]; then
      echo "making the $tree tree under $dir/$tree (once) ..." >&2
      rm -rf "${dir:?}/$tree"
      "$gen" "$tree" "$dir/$tree"
    fi
  done
}
