#!/usr/bin/env bash
# A test's /dev/shm is its own where the machine gives it a mount namespace:
# what one test leaves there (libjack keeps its database there per user, its
# lock taken for good by a client killed inside it) is never seen by a test
# beside it, nor by whoever runs the tests once the test has ended.
set -uo pipefail
own_home=$(cd "$(dirname "$0")" && pwd)/own_home.sh
unset OSTRELA_OWN_SHM
unshare -m true 2>/dev/null || { echo "no mount namespace here"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
name=jack_db-own-home-test-$$

# the first test leaves a folder in its /dev/shm and stays until told
mkfifo "$work/go"
bash "$own_home" sh -c "mkdir /dev/shm/$name && touch $work/made && cat $work/go >/dev/null" &
first=$!
for _ in $(seq 1 6000); do
    [ -e "$work/made" ] && break
    kill -0 "$first" 2>/dev/null || break
    sleep 0.01
done
[ -e "$work/made" ] || fail "the first test made nothing in its /dev/shm"
# a test beside it, and the runner, see none of it
bash "$own_home" sh -c "test ! -e /dev/shm/$name" || fail "a test beside it sees its /dev/shm"
[ ! -e "/dev/shm/$name" ] || fail "the runner sees the test's /dev/shm"
echo >"$work/go"
wait "$first" || fail "the first test ended with $?"
[ ! -e "/dev/shm/$name" ] || { rm -rf "/dev/shm/$name"; fail "the test's /dev/shm outlived it"; }
# a test still gets its arguments and its status through it
bash "$own_home" sh -c 'exit "$1"' sh 3
[ $? -eq 3 ] || fail "a test's status is not passed on"
[ $failed -eq 0 ] && echo "PASS"
exit $((failed > 0))
