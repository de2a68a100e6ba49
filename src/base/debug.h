// Diagnostic lines: written to standard output in a developer run (the
// environment holds OSTRELA_DEV) or when OSTRELADEBUG is set, else dropped.
#pragma once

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

// Writes all of `text` to the descriptor (again after EINTR); stops at an error.
void write_all(int fd, std::string_view text);

} // namespace debug
