#!/usr/bin/env bash
# scripts/test's rerun over a small ctest project run with a filter: the
# rerun runs exactly the tests that failed, a test that fails again fails
# the pass, and only one that passes on its rerun is named flaky.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }

# the tests the filter leaves out stand first in the whole list, where a
# rerun by the filtered list's numbers would find them
cat > "$work/CTestTestfile.cmake" <<'EOF'
add_test(Aaa.LeftOutByTheFilter sh -c "touch ran-left-out")
add_test(Aaa.LeftOutToo sh -c "touch ran-left-out")
add_test(Bbb.AlwaysFails false)
add_test(Ccc.FailsOnce/0 sh -c "test -e failed-once || { touch failed-once; exit 1; }")
add_test(Ddd.Passes true)
EOF
cd "$work" || exit 1
export OSTRELA_JOBS=2
source "$root/scripts/run_with_rerun.sh"

status=0
run_with_rerun -E '^Aaa\.' >"$work/out" 2>&1 || status=$?
[ $status -ne 0 ] || fail "a test that fails on its rerun too passed the pass"
[ "${flaky[*]}" = "Ccc.FailsOnce/0" ] || fail "flaky named '${flaky[*]}', not Ccc.FailsOnce/0 alone"
[ ! -e ran-left-out ] || fail "the rerun ran a test its filter leaves out"
[ "$(grep -c 'Test *#[0-9]*: Bbb\.AlwaysFails .*Failed' "$work/out")" = 2 ] ||
    fail "Bbb.AlwaysFails did not fail twice (once and on its rerun)"
[ "$(grep -c 'Test *#[0-9]*: Ddd\.Passes ' "$work/out")" = 1 ] || fail "a test that passed ran again"

rm -f failed-once
flaky=()
status=0
run_with_rerun -E '^(Aaa|Bbb)\.' >"$work/out" 2>&1 || status=$?
[ $status -eq 0 ] || fail "a pass whose only failure passed on its rerun failed"
[ "${flaky[*]}" = "Ccc.FailsOnce/0" ] || fail "flaky named '${flaky[*]}', not Ccc.FailsOnce/0"
[ "$(report_flaky)" = "flaky: Ccc.FailsOnce/0" ] || fail "report_flaky printed '$(report_flaky)'"

[ $failed -eq 0 ] || { echo "output of the last pass:"; cat "$work/out"; }
exit $((failed > 0))
