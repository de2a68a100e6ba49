// Program entry: the windowed program, the batch importer and every worker
// process start here.
#include "base/debug.h"
#include "base/error_report.h"
#include "base/osapi_directories.h"
#include "app/ostrelaMain.h"
#include "runtime/process_context.h"
#include "runtime/runtime_shutdown.h"
#include "native/ostrela_lib.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace {

// Substitute for one of the six standard streams: slots 1 to 3 are standard
// input, output and error (descriptors 0 to 2, which carry C stdio, iostreams
// and Qt's output alike); slots 4 to 6 stand for the streams as the process
// was started, which have no objects of their own here, so their log files
// are made and stay empty. Without diagnosis everything is discarded.
class DummyStream {
public:
    static inline bool diagnosis = false;

    explicit DummyStream(int index)
    {
        if (!diagnosis)
            return;
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("ostrelalog" + std::to_string(index) + ".txt");
        const std::string line = "diag enabled " + path.string() + "\n";
        std::fflush(stdout);
        debug::write_all(STDOUT_FILENO, line);
        file = open_log(path);
    }

    int file = -1; // the log file in diagnosis mode

private:
    // Opened without following a link, owned by us and private, emptied.
    static int open_log(const std::filesystem::path& path)
    {
        const int fd = osapi_directories::open_temp_file(path, O_WRONLY | O_CREAT, 0600);
        if (fd < 0)
            throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
        struct stat st {};
        if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
            ::close(fd);
            throw std::runtime_error("log file " + path.string() + " is not a file of this user");
        }
        if (fchmod(fd, 0600) != 0 || ftruncate(fd, 0) != 0) {
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "cannot empty " + path.string());
        }
        return fd;
    }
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
    DummyStream::diagnosis = std::getenv("OSTRELADEBUG") != nullptr;
    static std::vector<DummyStream> streams; // open for the whole run
    streams.reserve(6);
    for (int index = 1; index <= 6; ++index) {
        streams.emplace_back(index);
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
