#!/usr/bin/env bash
# Sets up this machine, builds everything and runs the whole test suite.
#   SANITIZE=1 tools/test.sh      build with address and undefined-behaviour sanitizers
#   BUILD_DIR=dir tools/test.sh   build somewhere else than build/ (build-asan/ with SANITIZE=1)
#   tools/test.sh -L unit         extra arguments go to ctest
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

tools/install-deps.sh

sanitize=OFF
default_dir=build
if [ "${SANITIZE:-0}" = 1 ]; then
  sanitize=ON
  default_dir=build-asan
fi
build=${BUILD_DIR:-$default_dir}
jobs=$(nproc)

cmake -S . -B "$build" -G Ninja -DSANITIZE=$sanitize -DBUILD_TESTING=ON
cmake --build "$build" -j "$jobs"

# A fresh build has no figures of its own yet: the slow tests' known times
# let ctest start them first rather than last.
costs=$build/Testing/Temporary/CTestCostData.txt
if [ ! -e "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  { grep -v '^#' tests/slow-tests.txt | awk 'NF == 2 { print $1, 1, $2 }'; echo ---; } >"$costs"
fi

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:detect_stack_use_after_return=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "$build"
# One test per processor: the longest tests (started first) each run a
# console and two display servers with their X servers, and those that read
# walls back in step with the console need the processors they ask for.
# A run that finds no tests (a label or name that matches nothing, a test
# list that was lost) fails rather than passes.
status=0
out=Testing/suite-output.log
mkdir -p Testing
: >"$out"
# Ctrl+C reaches ctest and its tests too: ctest ends the running tests and
# reports them, and the run stops there, without its remaining part.
stopped=""
trap 'stopped=INT' INT
# Runs ctest with the given arguments, its output also in the log; a ctest
# ended by a signal stops the run.
part() {
  [ -z "$stopped" ] || return 0
  set +e
  ctest --output-on-failure --no-tests=error --timeout 300 "$@" 2>&1 | tee -ai "$out"
  local code=${PIPESTATUS[0]}
  set -e
  if [ "$code" -gt 128 ] && [ -z "$stopped" ]; then stopped=$(kill -l "$code" 2>/dev/null || echo "$code"); fi
  if [ "$code" != 0 ]; then status=$code; fi
}
if [ $# -gt 0 ]; then
  part -j "$jobs" "$@"
else
  # The tests that hold a playing wall to the console's clock measure it on a
  # quiet machine: first, one at a time, with nothing beside them; then the
  # rest. Both parts run, whatever the first gives.
  timed=$(grep -v '^#' "$here/tests/timed-tests.txt" | sed '/^$/d; s/[].[*^$()+?{}|\\]/\\&/g; s/.*/^&$/' | paste -sd'|')
  part -j 1 -R "$timed"
  # The tests that play sound in real time for a minute mostly wait: they
  # run beside the rest rather than in one of its slots. Their output goes
  # to the log, and to the screen, once they have ended.
  beside=""
  if [ -z "$stopped" ]; then
    beside_out=Testing/realtime-output.log
    # A command started in the background would ignore INT: it gets the
    # default back, so that Ctrl+C ends it and its tests as it ends the rest.
    (trap - INT QUIT; exec ctest --output-on-failure --no-tests=error --timeout 300 -L unit-realtime) \
      >"$beside_out" 2>&1 </dev/null &
    beside=$!
  fi
  part -j "$jobs" -E "$timed" -LE unit-realtime
  if [ -n "$beside" ]; then
    code=0
    wait "$beside" || code=$?
    # A signal caught here cuts the wait short: the ctest, which got it
    # passed on, is waited for until it really ends.
    while [ "$code" -gt 128 ] && kill -0 "$beside" 2>/dev/null; do
      code=0
      wait "$beside" || code=$?
    done
    beside=""
    tee -a "$out" <"$beside_out"
    if [ "$code" -gt 128 ] && [ -z "$stopped" ]; then stopped=$(kill -l "$code" 2>/dev/null || echo "$code"); fi
    if [ "$code" != 0 ]; then status=$code; fi
  fi
fi
if [ "$status" != 0 ]; then
  # The summary is often all that is kept of a long run: repeat why each
  # failed test failed after it. A failed test's output stands right after
  # ctest's line for it and ends at ctest's next line; only that output is
  # read, so that the lines of tests that passed meanwhile stay out. From it:
  # the assertion and sanitizer lines and what follows each, and the X
  # display wrapper's own notes; an output with none of those (a time-out, a
  # crash) is shown by its last lines. Tests that a stop interrupted did not
  # fail.
  why=$(awk '
    function flush() {
      if (!inside) return
      if (!found) for (i = (n > 12 ? n - 12 : 0); i < n; i++) print tail[i % 12]
      inside = 0
    }
    /^ *Start +[0-9]+: / || /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / || /^[0-9]+% tests passed/ { flush() }
    /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: .*\*\*\*/ && !/\*\*\*Exception: Interrupt/ {
      print ""; print; inside = 1; found = 0; n = 0; more = 0; next
    }
    !inside { next }
    /^\[ +(OK|RUN) +\]/ { more = 0; next }
    /^\[  FAILED  \] [^ ]+\.[^ ]+ \(/ { found = 1; print; more = 0; next }
    /(: Failure$|media round on .* failed:|ERROR: AddressSanitizer|runtime error:|^xvfb-test: )/ {
      found = 1; more = 15
    }
    more > 0 { print; more--; next }
    { tail[n % 12] = $0; n++ }
    END { flush() }
  ' "$out" | head -n 200 || true)
  if [ -n "$why" ]; then
    echo
    echo "Why the failed tests failed ($build/$out holds their whole output):"
    echo "$why"
  fi
fi
if [ -n "$stopped" ]; then
  echo
  echo "tools/test.sh: stopped by SIG$stopped before the run's end; $build/$out holds what ran."
  signum=$(kill -l "$stopped" 2>/dev/null || echo 2)
  exit $((128 + signum))
fi
exit "$status"
