/*
 * Registers the small jobs that tests submit by name, and provides helpers that wait for results
 * and look up processes in /proc. Namespace-scope objects do the registering while the program
 * initialises its globals. The jobs echo, fail, end their process or report timing, and drain
 * combines the empty job with wait_ready.
 */
#include "pool_test_jobs.h"

#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

using multiprocessing_pool::JobRegistration;
using multiprocessing_pool::Record;

namespace {

// Seconds as a fraction, unaffected by changes of the wall clock: 5 s and 250000000 ns give 5.25.
double monotonic_seconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

const JobRegistration echo("test.pool.echo", +[](const Record& args) -> Record { return args; });
const JobRegistration noop("test.pool.noop", +[](const Record&) -> Record { return nullptr; });
const JobRegistration pid("test.pool.pid", +[](const Record&) -> Record { return ::getpid(); });
const JobRegistration fail("test.pool.throw", +[](const Record& args) -> Record {
    throw std::runtime_error(args.at("message").get<std::string>());
});
const JobRegistration die("test.pool.die", +[](const Record& args) -> Record {
    ::raise(args.at("signal").get<int>());
    // Reached only if the signal did not end the process.
    return nullptr;
});
// _Exit runs no destructors or exit handlers, so the process vanishes in the middle of its job
// with status 0.
const JobRegistration leave("test.pool.exit", +[](const Record&) -> Record { std::_Exit(0); });
const JobRegistration span("test.pool.span", +[](const Record& args) -> Record {
    const double start = monotonic_seconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(args.at("ms").get<int>()));
    return {{"pid", ::getpid()}, {"start", start}, {"end", monotonic_seconds()}};
});

}  // namespace

namespace pool_test {

bool wait_ready(const multiprocessing_pool::AsyncResult& result)
{
    const auto t0 = std::chrono::steady_clock::now();
    while (!result.ready()) {
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(20))
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

void drain(multiprocessing_pool::Pool& pool)
{
    if (!wait_ready(pool.submit({"test.pool.noop"})))
        throw std::runtime_error("pool did not drain");
}

std::vector<pid_t> children_of(pid_t parent)
{
    std::vector<pid_t> out;
    std::error_code ec;
    // With the error code, an unreadable /proc gives an empty range instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(e.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then skipped.
        if (!std::getline(stat, line))
            continue;
        // The command name stands in parentheses and may itself hold spaces or a closing one, so
        // the fields are counted from the last: "42 (a) b) S 7" gives state S and parent 7.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent && state != 'Z')
            out.push_back(std::stoi(name));
    }
    return out;
}

bool process_gone(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return true;
    const auto close = line.rfind(')');
    // The state letter follows the parenthesis and a space. A line without them counts as still
    // running.
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace pool_test
