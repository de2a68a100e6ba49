#!/usr/bin/env bash
# Runs one test command with a home, XDG folders and a temporary folder of
# its own, in a folder under the temporary folder it was given: what the test
# and the programs it starts write there (the program's data folder, browser
# profiles and the launchers they install, PulseAudio's and openbox's state,
# temporaries) never reaches the home or temporary folder of whoever runs
# the tests, and all of it goes when the test ends. Each folder is locked
# while its test runs, so the folder of a run that was killed goes at the
# start of a later one (the lock stays with this script: the test inherits
# no descriptor of it).
#   own_home.sh COMMAND [ARGUMENT...]
set -u
# And a /dev/shm of its own where the machine gives the test a mount
# namespace: what programs keep there per user, not per home (libjack's
# database, whose lock a client killed inside it leaves taken for every later
# client), never passes from one test to another or outlives its test.
if [ -z "${OSTRELA_OWN_SHM:-}" ] && unshare -m true 2>/dev/null; then
    export OSTRELA_OWN_SHM=1
    exec unshare -m sh -c 'mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs /dev/shm 2>/dev/null; exec bash "$0" "$@"' "$0" "$@"
fi
base=${TMPDIR:-/tmp}

for left in "$base"/ostrela-test.*; do
    [ -d "$left" ] && [ -O "$left" ] && [ -f "$left/lock" ] || continue
    # nobody holds its lock: its test and every process it started have ended
    if flock -n "$left/lock" true 2>/dev/null; then
        rm -rf "$left"
    fi
done

# made under a name the sweep passes over, and named once it is locked
new=$(mktemp -d "$base/.ostrela-test-new.XXXXXX") || exit 1
exec 9>"$new/lock"
flock -n 9 || { rm -rf "$new"; exit 1; }
own=$base/ostrela-test.${new##*.}
mv "$new" "$own" || { rm -rf "$new"; exit 1; }
trap 'rm -rf "$own"' EXIT
mkdir -m 700 "$own/home" "$own/run" "$own/tmp"

export HOME=$own/home
export XDG_CONFIG_HOME=$HOME/.config XDG_CACHE_HOME=$HOME/.cache XDG_DATA_HOME=$HOME/.local/share
export XDG_STATE_HOME=$HOME/.local/state XDG_RUNTIME_DIR=$own/run TMPDIR=$own/tmp
# a signal to the runner ends the test first, so the folder goes after it
"$@" 9>&- &
test_pid=$!
trap 'kill -TERM "$test_pid" 2>/dev/null' TERM INT HUP
status=0
wait "$test_pid" || status=$?
# a wait broken by a signal waits again for the test's end
while kill -0 "$test_pid" 2>/dev/null; do
    wait "$test_pid" || status=$?
done
exit "$status"
