// Worker kinds that stand in for the sound device listing's own (registered
// in sound_device_listing_test.cpp), and the workers still running, to see
// that the listing ends each of them.
#pragma once

#include "runtime/process_context.h"

#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace listing_workers {

// Never answers.
inline constexpr char HOLDS[] = "test.sound_listing.holds";
// Answers a main list of one entry named by its process id and an aux list
// of one whose name is no UTF-8, then lingers.
inline constexpr char LINGERS[] = "test.sound_listing.lingers";
// Ends without an answer.
inline constexpr char DIES[] = "test.sound_listing.dies";

// Whether the process runs (a zombie has ended).
inline bool runs(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line))
        return false;
    const auto state = line.find(") ");
    return state != std::string::npos && line[state + 2] != 'Z' && line[state + 2] != 'X';
}

// The workers of this process that run.
inline std::set<pid_t> running()
{
    const pid_t server = process_context::fork_server_pid();
    const pid_t parent = server > 0 ? server : ::getpid();
    std::set<pid_t> out;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(parent) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (pid_t pid = 0; children >> pid;)
            if (runs(pid))
                out.insert(pid);
    }
    return out;
}

// The workers that run beyond those of `before`.
inline std::set<pid_t> running_beyond(const std::set<pid_t>& before)
{
    std::set<pid_t> out;
    for (const pid_t pid : running())
        if (!before.contains(pid))
            out.insert(pid);
    return out;
}

// Waits until a worker beyond those of `before` runs; false when none does
// within a wait far beyond a worker's start.
inline bool wait_started(const std::set<pid_t>& before)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (running_beyond(before).empty()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

}  // namespace listing_workers
