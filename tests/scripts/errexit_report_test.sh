#!/usr/bin/env bash
# A script CI runs that stops at a failing command names that command, its
# file and line and its status on standard error: scripts/test stopped in
# scripts/install-deps (a script it calls), and a command substitution that
# fails in a file scripts/test sources.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() { echo "FAIL $*"; failed=$((failed + 1)); }
mkdir "$work/bin"
fake() {  # fake <command> <script body>
    printf '#!/bin/sh\n%s\n' "$2" >"$work/bin/$1"
    chmod +x "$work/bin/$1"
}

# expects <case> <file> <text of its command> <status>: the output names the
# stop at a line of <file> that holds that command
expects() {
    local line number
    line=$(grep -F "stopped at $root/$2:" "$work/$1.err" | grep -F "$3" | grep -F "(status $4)")
    number=$(sed -n "s#.*stopped at $root/$2:\([0-9]*\): .*#\1#p" <<<"$line" | sed -n 1p)
    if [ -z "$number" ]; then
        fail "$1: no stop named at $2 ($3, status $4)"
    elif [[ $(sed -n "${number}p" "$root/$2") != *"$3"* ]]; then
        fail "$1: line $number of $2 does not hold $3"
    fi
}

# every package missing, and the install failing (and were it to go on, the
# build too, so the run ends there)
fake dpkg-query 'exit 1'
fake apt-get 'exit 100'
fake sudo 'exit 100'
fake cmake 'exit 101'
PATH=$work/bin:$PATH bash "$root/scripts/test" >"$work/install.out" 2>"$work/install.err"
status=$?
[ $status -eq 100 ] || fail "install: scripts/test ended with $status, not 100"
expects install scripts/install-deps 'apt-get update' 100
expects install scripts/test '/scripts/install-deps"' 100

fake ldconfig 'exit 3'
PATH=$work/bin:$PATH bash -c 'set -euo pipefail
    source "$1/scripts/errexit_report.sh"
    source "$1/scripts/sanitizer_env.sh" "$2"
    echo "went on"' sourcing "$root" "$work" >"$work/sourced.out" 2>"$work/sourced.err"
status=$?
[ $status -eq 3 ] || fail "sourced: ended with $status, not 3"
grep -q 'went on' "$work/sourced.out" && fail "sourced: went on past the failed lookup"
expects sourced scripts/sanitizer_env.sh 'ldconfig -p' 3

[ $failed -eq 0 ] || for out in "$work"/*.err; do echo "== $out"; cat "$out"; done
exit $((failed > 0))
