// Diagnostic lines: written to standard output in a developer run (the
// environment holds OSTRELA_DEV) or when OSTRELADEBUG is set, else dropped.
#pragma once

#include "base/file_access.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace debug {

// Name of the environment variable that marks a run from a development setup.
inline constexpr const char* developer_run_marker = "OSTRELA_DEV";

// Whether the developer-run marker was in this process's environment at start.
bool in_debugger();
// Whether OSTRELADEBUG was in this process's environment at start.
bool in_debug_mode();
// in_debugger() or in_debug_mode(); fixed for the life of the process.
bool enable_debug_output();

// Decides the flags again from the environment as it is now: the start of a
// process that begins as a fork of another (a forked worker) instead of an exec.
void take_start_environment();

// Writes `message` and a line end to standard output when debug output is on.
void debug_print(std::string_view message);

// The standard error stream the program was started with, for the few lines
// meant for whoever started it from a shell (a log file that cannot be
// written, no display). `main` keeps a copy of it here before it replaces the
// standard streams; until then, and without a copy, it is descriptor 2.
void keep_console_error(int fd);
// Writes `line` and a line end to that stream (nothing when it is closed).
void console_error(std::string_view line);

// The standard output the program was started with, kept the same way, for
// what a user asks to see there (--help, --version, the documents a batch
// import wrote).
void keep_console_output(int fd);
// Writes `text` as it is to that stream (nothing when it is closed).
void console_output(std::string_view text);

// Sets of log files kept in the folder of debug logs: this instance's and
// those of the instances before it.
inline constexpr std::size_t kept_log_sets = 10;

// The log files of one instance in diagnosis mode: a folder of its own,
// "<UTC start yyyymmdd-HHMMSS>-<pid>", in the folder of debug logs, locked
// (flock) for the life of the process, so no other instance writes there or
// takes it away while it runs.
class LogSet {
public:
    // Makes `logs` private (0700) when it is missing and the set's folder in
    // it, neither through a link nor in a folder of another user; then
    // removes the sets of ended instances beyond the `keep` newest (this one
    // among them). A set another running instance holds stays. Throws
    // std::system_error naming the folder and, where something else stands
    // at its name (a link, a FIFO, a file), what that is.
    LogSet(const std::filesystem::path& logs, std::size_t keep);

    const std::filesystem::path& path() const { return path_; }
    // A new private (0600) file `name` in the set, open for writing. Throws
    // std::system_error naming it.
    file_access::Fd create(const std::string& name) const;

private:
    std::filesystem::path path_;
    file_access::Fd folder_;
};

} // namespace debug
