# Sourced by scripts/test: a ctest pass in which each test that failed runs
# once more on its own.
#   run_with_rerun CTEST_ARGUMENT...   (in the build folder; no -R among them)
# The rerun selects each failed test by its name, with the same arguments
# (the same filter), so it runs exactly that test. A test that fails again
# fails the pass; each that passed only then is added to `flaky`, to be named
# at the end: a fault of the test or of the program to be found.
# OSTRELA_JOBS gives ctest's parallel jobs (default: one per core).
flaky=()

# the name as a ctest regular expression that matches it alone
ctest_name_pattern() {
    local name=$1 quoted='' char i
    for ((i = 0; i < ${#name}; i++)); do
        char=${name:i:1}
        case $char in
            [][\\^\$.\|\(\)*+?]) quoted+="\\$char" ;;
            *) quoted+=$char ;;
        esac
    done
    printf '^%s$' "$quoted"
}

run_with_rerun() {
    local failed_log=$PWD/Testing/Temporary/LastTestsFailed.log status=0
    rm -f "$failed_log"
    ctest --output-on-failure -j"${OSTRELA_JOBS:-$(nproc)}" --timeout 600 "$@" || status=$?
    [ $status -eq 0 ] && return 0
    local failed=() name still=0
    [ -f "$failed_log" ] && mapfile -t failed < <(cut -d: -f2- "$failed_log")
    # no test failed: ctest's own error
    [ ${#failed[@]} -eq 0 ] && return $status
    echo "scripts/test: the failed tests once more, one at a time" >&2
    for name in "${failed[@]}"; do
        if ctest --output-on-failure --timeout 600 --no-tests=error "$@" -R "$(ctest_name_pattern "$name")"; then
            flaky+=("$name")
        else
            still=1
        fi
    done
    return $still
}

report_flaky() {
    local name
    for name in "${flaky[@]}"; do echo "flaky: $name"; done
}
