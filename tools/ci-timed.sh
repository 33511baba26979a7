#!/usr/bin/env bash
# Times one CI run as a newcomer's machine meets it: a fresh clone of a
# commit, an empty compiler cache, `.ci/run` pinned to two processors. Prints
# how long the build and the tests took, the load average at the start, and
# how many tests ran against the count `ctest -N` gives.
#   tools/ci-timed.sh [COMMIT [CPUS [WORKDIR]]]
#     COMMIT   what to clone (default HEAD of this checkout)
#     CPUS     the processors to pin to, as taskset -c takes them (default 0,1)
#     WORKDIR  where the clone, its compiler cache and the log go (default a
#              new folder under /tmp); kept afterwards, so remove it by hand
# Several runs side by side each take processors of their own, e.g.
#   tools/ci-timed.sh main 0,1 & tools/ci-timed.sh main 2,3 & wait
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$here" rev-parse "${1:-HEAD}")
cpus=${2:-0,1}
work=${3:-$(mktemp -d /tmp/ci-timed.XXXXXX)}
mkdir -p "$work"
src=$work/src
log=$work/ci.log

git clone -q --no-checkout "$here" "$src"
git -C "$src" checkout -q --detach "$commit"
mkdir -p "$work/ccache"
[ -z "$(ls -A "$work/ccache")" ] || { echo "$work/ccache is not empty" >&2; exit 1; }

load=$(cut -d' ' -f1-3 /proc/loadavg)
echo "commit $commit, processors $cpus, load average $load at the start; log in $log"
start=$(date +%s)
# Each line with the seconds since the start: the build ends where ctest's
# first "Test project" line stands.
set +e
(cd "$src" && CCACHE_DIR=$work/ccache taskset -c "$cpus" .ci/run) 2>&1 |
  while IFS= read -r line; do printf '%d %s\n' "$(($(date +%s) - start))" "$line"; done >"$log"
status=${PIPESTATUS[0]}
set -e
end=$(date +%s)

build_s=$(awk '$2 == "Test" && $3 == "project" { print $1; exit }' "$log")
build_s=${build_s:-$((end - start))}
ran=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
failed=$(sed -n 's/.*, \([0-9]*\) tests failed out of [0-9]*$/\1/p' "$log" | awk '{ n += $1 } END { print n + 0 }')
listed=$(cd "$src/build-asan" 2>/dev/null && ctest -N | sed -n 's/^Total Tests: //p')
fmt() { awk -v s="$1" 'BEGIN { printf "%.1f", s / 60 }'; }
echo "build $(fmt "$build_s") min, tests $(fmt $((end - start - build_s))) min, total $(fmt $((end - start))) min"
echo "tests run ${ran:-0} of ${listed:-?} listed by ctest -N, ${failed:-?} failed; .ci/run exit status $status"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
exit "$status"
