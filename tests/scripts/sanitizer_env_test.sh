#!/usr/bin/env bash
# The sanitizer pass's preload of libpixman is found in an `ldconfig -p`
# longer than a pipe holds, its line first (a lookup that leaves at its match
# ends ldconfig by SIGPIPE, and under pipefail the script with it).
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
{
    echo "2000 libs found in cache \`/etc/ld.so.cache'"
    printf '\tlibpixman-1.so.0 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libpixman-1.so.0\n'
    for i in $(seq 2000); do
        printf '\tlibfiller%04d.so.1 (libc6,x86-64) => /usr/lib/x86_64-linux-gnu/libfiller%04d.so.1\n' "$i" "$i"
    done
} >"$work/listing"
printf '#!/bin/sh\nexec cat "%s"\n' "$work/listing" >"$work/bin/ldconfig"
chmod +x "$work/bin/ldconfig"

out=$(PATH=$work/bin:$PATH bash -c 'set -euo pipefail
    source "$1/scripts/errexit_report.sh"
    source "$1/scripts/sanitizer_env.sh" "$2"
    echo "$LD_PRELOAD"' sourcing "$root" "$work/reports" 2>&1)
status=$?
expected=/usr/lib/x86_64-linux-gnu/libpixman-1.so.0
if [ $status -ne 0 ] || [ "$out" != "$expected" ]; then
    echo "FAIL: the listing of $(wc -c <"$work/listing") bytes gave status $status and '$out', not '$expected'"
    exit 1
fi
