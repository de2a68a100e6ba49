// Workers forked by the program's fork server: parentage, what they take
// from the program at their start, descriptors, death with the program, and
// spawned workers once the server has gone.
#include "runtime/process_context.h"

#include "../child_run.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace process_context;

Context& ctx()
{
    return get_context();
}

std::string link_of(const std::string& path)
{
    std::error_code ec;
    return std::filesystem::read_symlink(path, ec).string();
}

// the parent, the environment, directory and standard output, every descriptor
const WorkerRegistration probe("test.fork_probe", +[](WorkerStart& s) {
    Record fds = Record::array();
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        fds.push_back(link_of(e.path().string()));
    const char* value = std::getenv("OSTRELA_FORK_PROBE");
    std::printf("written by the worker\n");
    std::fflush(stdout);
    s.queues[0].put({{"parent", ::getppid()},
                     {"env", value ? value : ""},
                     {"cwd", std::filesystem::current_path().string()},
                     {"fds", fds}});
    return 0;
});

const WorkerRegistration nap("test.fork_nap", +[](WorkerStart&) {
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
});

// reports its parent, then dies of a native fault, past every crash wrapper
const WorkerRegistration crasher("test.fork_crash", +[](WorkerStart& s) {
    s.queues[0].put({{"parent", ::getppid()}});
    process_context::flush_queues();
    ::raise(SIGSEGV);
    return 0;
});

pid_t parent_of(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos)
        return -1;
    char state = 0;
    int ppid = -1;
    std::istringstream(line.substr(close + 2)) >> state >> ppid;
    return ppid;
}

bool gone_within(pid_t pid, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        std::getline(stat, line);
        const auto close = line.rfind(')');
        if (!stat || (close != std::string::npos && line[close + 2] == 'Z'))
            return true;
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

TEST(ForkServer, WorkersAreForkedByOneServerThatIsAChildOfTheProgram)
{
    Queue q = ctx().make_queue();
    auto a = ctx().start_worker("test.fork_probe", {}, {q});
    auto b = ctx().start_worker("test.fork_probe", {}, {q});
    const auto ra = q.get(10), rb = q.get(10);
    ASSERT_TRUE(ra && rb);
    const pid_t server = fork_server_pid();
    ASSERT_GT(server, 0);
    EXPECT_EQ(parent_of(server), ::getpid());
    EXPECT_EQ((*ra)["parent"], server);
    EXPECT_EQ((*rb)["parent"], server);
    ASSERT_TRUE(a.join(10) && b.join(10));
    EXPECT_EQ(a.exit_code(), 0);
    EXPECT_EQ(b.exit_code(), 0);
}

// The owner learns of a forked worker's native crash from its exit code.
TEST(ForkServer, AForkedWorkerKilledByASignalReportsIt)
{
    Queue q = ctx().make_queue();
    auto w = ctx().start_worker("test.fork_crash", {}, {q});
    const auto r = q.get(10);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["parent"], fork_server_pid());
    ASSERT_TRUE(w.join(10));
    EXPECT_EQ(w.exit_code(), -SIGSEGV);
    EXPECT_FALSE(w.is_alive());
}

// What a spawned worker would inherit at its start, not what the server had
// when it started: environment, working directory, standard streams.
TEST(ForkServer, AWorkerTakesTheProgramsEnvironmentDirectoryAndStreamsOfItsStart)
{
    Queue q = ctx().make_queue();
    ctx().start_worker("test.fork_probe", {}, {q}).join(10);  // the server exists before the changes
    ASSERT_TRUE(q.get(10));

    const auto dir = std::filesystem::temp_directory_path() / ("fork_probe_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto old_dir = std::filesystem::current_path();
    std::optional<ScopedEnv> probe;
    probe.emplace("OSTRELA_FORK_PROBE", "changed after the start");
    std::filesystem::current_path(dir);
    std::fflush(stdout);
    const int saved_out = ::dup(STDOUT_FILENO);
    const int file = ::open((dir / "out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);

    auto w = ctx().start_worker("test.fork_probe", {}, {q});
    ::dup2(saved_out, STDOUT_FILENO);
    ::close(saved_out);
    std::filesystem::current_path(old_dir);
    probe.reset();
    const auto r = q.get(10);
    ASSERT_TRUE(w.join(10));
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["env"], "changed after the start");
    EXPECT_EQ((*r)["cwd"], std::filesystem::canonical(dir).string());
    std::ifstream in(dir / "out.txt");
    std::string line;
    std::getline(in, line);
    EXPECT_EQ(line, "written by the worker");
    std::filesystem::remove_all(dir);
}

// Nothing of the server's (its socket to the program) reaches a worker: the
// worker holds its standard streams, its queue's two handles and the
// directory it lists.
TEST(ForkServer, AWorkerHoldsNoDescriptorOfTheServer)
{
    Queue q = ctx().make_queue();
    auto w = ctx().start_worker("test.fork_probe", {}, {q});
    const auto r = q.get(10);
    ASSERT_TRUE(r);
    ASSERT_TRUE(w.join(10));
    const pid_t server = fork_server_pid();
    ASSERT_GT(server, 0);
    std::vector<std::string> server_fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/" + std::to_string(server) + "/fd"))
        server_fds.push_back(link_of(e.path().string()));
    const auto& fds = (*r)["fds"];
    EXPECT_EQ(fds.size(), 6u) << fds.dump();
    for (const auto& fd : fds) {
        const std::string target = fd.get<std::string>();
        if (target.rfind("socket:", 0) == 0) {
            EXPECT_EQ(std::count(server_fds.begin(), server_fds.end(), target), 0) << target << " is the server's";
        }
    }
}

std::string cmdline_of(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Started while the process has one thread (a fresh child running only this
// test): the server is a fork of the program, not a fresh start of it, and
// serves the workers.
TEST(ForkServer, AServerStartedFirstIsAForkOfTheProgramThatServesWorkers)
{
    if (std::getenv("OSTRELA_FORK_FIRST")) {
        start_fork_server();
        const pid_t server = fork_server_pid();
        ASSERT_GT(server, 0);
        EXPECT_EQ(parent_of(server), ::getpid());
        EXPECT_EQ(cmdline_of(server), cmdline_of(::getpid()));
        start_fork_server();  // a second call keeps the server
        EXPECT_EQ(fork_server_pid(), server);
        Queue q = ctx().make_queue();
        auto w = ctx().start_worker("test.fork_probe", {}, {q});
        const auto r = q.get(10);
        ASSERT_TRUE(r);
        EXPECT_EQ((*r)["parent"], server);
        EXPECT_EQ((*r)["fds"].size(), 6u) << (*r)["fds"].dump();
        ASSERT_TRUE(w.join(10));
        EXPECT_EQ(w.exit_code(), 0);
        return;
    }
    const ChildResult child = run_test_in_child(current_test_name(), {"OSTRELA_FORK_FIRST=1"});
    EXPECT_EQ(child.exit_code, 0) << child.out;
}

// The program killed without a chance to end anything: its server and the
// server's workers end with it.
TEST(ForkServer, WorkersAndServerDieWithTheProgram)
{
    if (const char* out = std::getenv("OSTRELA_FORK_DEATH_OUT")) {
        auto w = ctx().start_worker("test.fork_nap");
        std::ofstream(out) << w.pid() << " " << fork_server_pid() << "\n";
        std::fflush(stdout);
        ::raise(SIGKILL);
    }
    const auto out = std::filesystem::temp_directory_path() / ("fork_death_" + std::to_string(::getpid()));
    run_test_in_child(current_test_name(), {QString::fromStdString("OSTRELA_FORK_DEATH_OUT=" + out.string())});
    std::ifstream in(out);
    pid_t worker = -1, server = -1;
    in >> worker >> server;
    std::filesystem::remove(out);
    ASSERT_GT(worker, 0);
    ASSERT_GT(server, 0);
    EXPECT_TRUE(gone_within(server, 10));
    EXPECT_TRUE(gone_within(worker, 10));
}

// A server that has gone takes its workers with it (reported as killed);
// the program spawns its workers from then on.
TEST(ForkServer, AfterTheServerHasGoneWorkersAreSpawned)
{
    auto napping = ctx().start_worker("test.fork_nap");
    const pid_t server = fork_server_pid();
    ASSERT_GT(server, 0);
    ::kill(server, SIGKILL);
    ASSERT_TRUE(napping.join(10));
    EXPECT_EQ(napping.exit_code(), -SIGKILL);
    EXPECT_EQ(fork_server_pid(), -1);

    Queue q = ctx().make_queue();
    auto w = ctx().start_worker("test.fork_probe", {}, {q});
    const auto r = q.get(10);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)["parent"], ::getpid());
    ASSERT_TRUE(w.join(10));
    EXPECT_EQ(w.exit_code(), 0);
}
