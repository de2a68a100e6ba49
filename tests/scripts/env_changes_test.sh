#!/usr/bin/env bash
# Tests give back what they change in the environment: they change it
# through ScopedEnv (tests/temp_dir.h), never with a bare setenv, unsetenv or
# putenv, which an early return of a failing assertion leaves in force for
# the tests after it in the same process. Allowed: the test mains and the
# fuzz scratch, which set up the whole process, and code that runs only in a
# child process of a test.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
allowed='^tests/(temp_dir\.h|test_main\.cpp|window/window_main\.cpp|fuzz/fuzz_support\.h|base/debug_perf_test\.cpp):'
found=$(cd "$root" && grep -rnE '(^|[^_[:alnum:]])(setenv|unsetenv|putenv|qputenv|qunsetenv)[[:space:]]*\(' tests \
          --include='*.cpp' --include='*.h' | grep -vE "$allowed")
if [ -n "$found" ]; then
  echo "environment changed outside ScopedEnv:"
  echo "$found"
  exit 1
fi
echo "ok"
