// A child process stopped in the middle of a write: it runs `work` (which
// makes its temporary files and leaves them open), says so through a pipe
// and waits there until it is killed, as a save the user kills with -9.
// With `stop_past` the work is a whole write that does not stop by itself:
// the child's files may not grow past that many bytes, and the write that
// would grow one further is where it says so and waits. Work that stops at
// a point of its own calls park() there.
#pragma once

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

class ParkedWriter {
public:
    explicit ParkedWriter(const std::function<void()>& work, std::optional<rlim_t> stop_past = std::nullopt)
    {
        int ends[2];
        if (::pipe(ends) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ends[0]);
            ready_fd_ = ends[1];
            char ok = 1;
            if (stop_past) {
                struct sigaction stop {};
                stop.sa_handler = &parked_in_write;
                ::sigaction(SIGXFSZ, &stop, nullptr);
                const rlimit limit{*stop_past, *stop_past};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            try {
                work();
                ok = !stop_past;  // the write never reached the limit
            } catch (...) {
                ok = 0;
            }
            (void)!::write(ends[1], &ok, 1);
            for (;;)
                ::pause();
        }
        ::close(ends[1]);
        char ok = 0;
        ready_ = pid_ > 0 && ::read(ends[0], &ok, 1) == 1 && ok == 1;
        ::close(ends[0]);
        EXPECT_TRUE(ready_) << "the writer did not reach its write";
    }
    ~ParkedWriter() { kill(); }
    ParkedWriter(const ParkedWriter&) = delete;
    ParkedWriter& operator=(const ParkedWriter&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }
    // SIGKILL, and the process reaped: its locks are gone when this returns.
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // In the child's work: says it is there and stays until it is killed.
    static void park()
    {
        const char ok = 1;
        (void)!::write(ready_fd_, &ok, 1);
        for (;;)
            ::pause();
    }

private:
    // The write past the limit.
    static void parked_in_write(int) { park(); }
    static inline int ready_fd_ = -1;

    pid_t pid_ = -1;
    bool ready_ = false;
};
