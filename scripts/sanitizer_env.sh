# Sourced: the environment the tests of the sanitizer build run in (scripts/test;
# by hand, `source scripts/sanitizer_env.sh REPORT_FOLDER` before running one).
#   sanitizer_env.sh REPORT_FOLDER
# A report ends the process that made it (-fno-sanitize-recover=all, ASan's
# halt on error) and is written to a file of its own in the report folder,
# so one from a process whose end a test survives, or whose standard error
# nobody reads, still fails the run. GCC's UBSan runtime sets ASan's report
# file from its own log_path, so both name the same one; its own reports
# reach that file through the hook tests/sanitizer_report.cpp. Faults that
# tests provoke on purpose end their process by the signal, as without the
# sanitizers. Leaks are ours to mend; the libraries' own are named, with
# their reasons, in tests/leak-suppressions.txt.
sanitizer_reports=$1
sanitizer_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
sanitizer_signals=handle_segv=0:handle_sigbus=0:handle_abort=0:handle_sigfpe=0:handle_sigill=0
# as without the sanitizers: malloc under an address-space limit returns
# null (a throwing new that fails is still reported), and a test may preload
# a library of failing calls before the runtime
sanitizer_as_libc=allocator_may_return_null=1:verify_asan_link_order=0
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:$sanitizer_signals:$sanitizer_as_libc:log_path=$sanitizer_reports/report
export LSAN_OPTIONS=suppressions=$sanitizer_root/tests/leak-suppressions.txt:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:log_path=$sanitizer_reports/report
# The sound tests' shutdown of ALSA unloads its a52 plug-in and the
# libraries it brought, libpixman among them, whose constructor's blocks are
# then pointed at by nothing but each other: loaded from the start it stays,
# and its own blocks stay reached. awk reads the whole list: one that left
# at its match would end ldconfig by SIGPIPE when the list is longer than a
# pipe holds. ldconfig lies in sbin, which a user's PATH may lack.
sanitizer_pixman=$(PATH=$PATH:/usr/sbin:/sbin ldconfig -p | awk '/libpixman-1\.so\.0 / && !found { print $NF; found = 1 }')
if [ -n "$sanitizer_pixman" ]; then
    export LD_PRELOAD=$sanitizer_pixman${LD_PRELOAD:+:$LD_PRELOAD}
fi
