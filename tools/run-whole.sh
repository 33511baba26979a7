#!/usr/bin/env bash
# Runs each test program whole: all of its cases in one process, under the
# same wrapper, environment and folder that ctest gives each single case.
# A program that passes case by case but fails here has a case that leaves
# state behind (a global, an X connection, a file, a namespace) for the next.
#   tools/run-whole.sh [BUILD_DIR] [REGEX] [PROGRAM ARGS...]
# REGEX picks programs by file name (e.g. 'kestrane_.*_qt'); further
# arguments go to every program (e.g. --gtest_shuffle). Programs run one
# after another. Each gets the sum of its cases' ctest time-outs; the output
# of a failed program is kept in BUILD_DIR/artefacts/whole/ (or $WHOLE_OUT).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$here/build}" && pwd)
regex=${2:-.}
shift $(($# < 2 ? $# : 2))
extra=("$@")
out=${WHOLE_OUT:-$build/artefacts/whole}
mkdir -p "$out"

# One line per program: time-out, working folder, environment (JSON), command
# (JSON) without the per-case --gtest_filter.
plan=$(cd "$build" && ctest --show-only=json-v1 | jq -r '
  [ .tests[]
    | select(any(.command[]; startswith("--gtest_filter=")))
    | { cmd: [ .command[] | select(startswith("--gtest_filter=") | not) ],
        props: ((.properties // []) | map({ (.name): .value }) | add // {}) } ]
  | group_by(.cmd)
  | .[]
  | [ (map(.props.TIMEOUT // 1500) | add),
      (.[0].props.WORKING_DIRECTORY // "."),
      (.[0].props.ENVIRONMENT // [] | tojson),
      (.[0].cmd | tojson) ]
  | @tsv')

failed=()
passed=0
while IFS=$'\t' read -r limit dir env cmd; do
  mapfile -t argv < <(jq -r '.[]' <<<"$cmd")
  mapfile -t envv < <(jq -r '.[]' <<<"$env")
  prog=""
  for a in "${argv[@]}"; do
    case $a in */bin/*) prog=$(basename "$a"); break ;; esac
  done
  [ -n "$prog" ] || prog=$(basename "${argv[0]}")
  [[ $prog =~ $regex ]] || continue
  log="$out/$prog.log"
  printf '%-40s ' "$prog"
  start=$SECONDS
  if (cd "$dir" && env "${envv[@]}" timeout -k 10 "${limit%.*}" "${argv[@]}" "${extra[@]}") </dev/null >"$log" 2>&1; then
    echo "ok ($((SECONDS - start)) s)"
    rm -f "$log"
    passed=$((passed + 1))
  else
    rc=$?
    echo "FAILED rc=$rc ($((SECONDS - start)) s), see $log"
    grep -E '^\[  FAILED  \] [^ ]+\.[^ ]+' "$log" | sed 's/ (.*//; s/^/    /' | sort -u || true
    failed+=("$prog")
  fi
done <<<"$plan"

echo "$passed passed whole, ${#failed[@]} failed: ${failed[*]:-none}"
# As ctest with --no-tests=error: a run of no program at all is no pass.
if [ "$passed" -eq 0 ] && [ ${#failed[@]} -eq 0 ]; then
  echo "no test program matched '$regex' in $build" >&2
  exit 1
fi
[ ${#failed[@]} -eq 0 ]
