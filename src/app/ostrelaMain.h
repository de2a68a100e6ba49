// The program's main function: toolkit configuration, display density, beta
// flags, the command line, and the run of the application with its crash path.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ostrelaMain {

// What the command line asks for.
struct CommandLine {
    enum class Outcome {
        run,     // open the main window
        batch,   // batch import of batch_arguments, then end
        help,    // print the options, end with 0
        version, // print the version, end with 0
        error,   // unknown option or missing file: `error` on standard error, end with 2
    };
    Outcome outcome = Outcome::run;
    bool option_nogui = false;
    std::optional<std::string> option_logfile_path;
    bool option_nostart = false;
    std::optional<std::string> load_file_path;             // a document to open
    std::optional<std::vector<std::string>> option_import; // recordings to offer
    std::vector<std::string> batch_arguments;               // operands, as typed
    std::string error;                                      // the line for Outcome::error
};

// Reads args (the program's own path first): options, then operands. A
// document and recording operands must name existing regular files.
CommandLine read_command_line(const std::vector<std::string>& args);

// What --help prints: usage, the options, the batch import's task words.
std::string help_text();

// Runs the program for args and answers the exit status (a batch import
// answers 1 when a task was refused, failed or was cancelled). Every handled
// end returns normally; an error before the application runs, or within the
// crash path, leaves as itself.
int main_func(const std::vector<std::string>& args);

} // namespace ostrelaMain
