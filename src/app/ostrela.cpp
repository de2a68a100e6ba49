// Program entry: the windowed program, the batch importer and every worker
// process start here.
#include "base/debug.h"
#include "base/error_report.h"
#include "base/file_access.h"
#include "base/osapi_directories.h"
#include "app/ostrelaMain.h"
#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"
#include "native/ostrela_lib.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Substitute for one of the six standard streams: slots 1 to 3 are standard
// input, output and error (descriptors 0 to 2, which carry C stdio, iostreams
// and Qt's output alike); slots 4 to 6 stand for the streams as the process
// was started, which have no objects of their own here, so their log files
// are made and stay empty. Without diagnosis everything is discarded; with
// it each slot writes its file in this instance's set of debug logs.
class DummyStream {
public:
    DummyStream(int index, const debug::LogSet* logs)
    {
        if (!logs)
            return;
        const std::string name = "ostrelalog" + std::to_string(index) + ".txt";
        try {
            file = logs->create(name).release();
        } catch (const std::system_error& e) {
            debug::console_error(std::string("ostrela: no debug log ") + name + ": " + e.what());
            return;
        }
        const std::string line = "diag enabled " + (logs->path() / name).string() + "\n";
        std::fflush(stdout);
        file_access::write_all(STDOUT_FILENO, line);
    }

    int file = -1; // the log file in diagnosis mode
};

void install(const DummyStream& stream, int target)
{
    int fd = stream.file;
    if (fd < 0)
        fd = ::open("/dev/null", target == STDIN_FILENO ? O_RDONLY : O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::dup2(fd, target) < 0)
        throw std::system_error(errno, std::generic_category(), "cannot replace standard stream");
    if (fd != stream.file)
        ::close(fd);
}

// Replaces the six standard streams, in slot order.
void prep_win_standalone()
{
    // this instance's own set in the data folder, held for the whole run
    static std::optional<debug::LogSet> logs;
    if (std::getenv("OSTRELADEBUG") != nullptr) {
        try {
            logs.emplace(osapi_directories::get_debug_log_directory(), debug::kept_log_sets);
        } catch (const std::system_error& e) {
            // the program runs on, its streams discarded as without diagnosis
            debug::console_error(std::string("ostrela: no debug logs: ") + e.what());
        }
    }
    static std::vector<DummyStream> streams; // open for the whole run
    streams.reserve(6);
    for (int index = 1; index <= 6; ++index) {
        streams.emplace_back(index, logs ? &*logs : nullptr);
        if (index <= 3)
            install(streams.back(), index - 1);
    }
    // every write reaches its file at once
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
}

} // namespace

int main(int argc, char** argv)
{
    // a worker process runs its task here and ends there
    process_context::dispatch_worker(argc, argv);
    // a batch run without a window starts its workers soon: their server is
    // forked now, while this is the only thread, rather than spawned then,
    // with the native library already loaded so that no worker loads it again
    // (a library that fails to load is reported by the start below)
    if (std::any_of(argv + 1, argv + argc, [](const char* arg) { return std::strcmp(arg, "--nogui") == 0; })) {
        try {
            ostrela_lib::initialise();
        } catch (...) {
        }
        process_context::start_fork_server();
    }
    // the pool, the fork server and the workers left end before main returns
    const runtime_shutdown::AtEnd runtime;
    setenv("OPENBLAS_NUM_THREADS", "1", 0);
    try {
        const bool developer_run = std::getenv(debug::developer_run_marker) != nullptr;
        if (!developer_run) {
            // the few lines for whoever started the program still reach them
            debug::keep_console_error(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
            debug::keep_console_output(::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3));
            prep_win_standalone();
            // Qt keeps no configuration or log file of its own; its console
            // log is silenced.
            setenv("QT_LOGGING_RULES", "*=false", 1);
        }
        // A missing or refused native library ends the start here, with its
        // message on standard error, before any window exists.
        ostrela_lib::initialise();
        // The command line belongs to the main function: Qt is given the
        // program name only (see OstrelaApp).
        return ostrelaMain::main_func(std::vector<std::string>(argv, argv + argc));
    } catch (...) {
        const std::string report = error_report::format(std::current_exception());
        std::fputs(report.c_str(), stderr);
        return 1;
    }
}
