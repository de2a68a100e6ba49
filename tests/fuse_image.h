// A FAT or exFAT image of one test's own, mounted through FUSE in a folder
// of that test (fusefat on the image itself; exfat-fuse on a loop device,
// as it takes only a block device when run as root) and unmounted when the
// object goes, also after a failure. Where nothing can be mounted here (not
// root, no /dev/fuse, a tool missing, the mount refused) it says why, for
// the test to skip.
#pragma once

#include <fcntl.h>
#include <linux/loop.h>
#include <sched.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "test_deadline.h"

extern char** environ;

enum class FuseKind { fat, exfat };

class FuseImage {
public:
    // The image and its mount point in `folder`; `bytes` of room (sparse).
    FuseImage(FuseKind kind, const std::filesystem::path& folder, std::uint64_t bytes = 64u << 20)
        : kind_(kind), image_(folder / "image"), root_(folder / "mounted"), log_(folder / "mount.log")
    {
        if (::geteuid() != 0) {
            why_not_ = "mounting an image through FUSE here needs root";
            return;
        }
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why_not_ = "no /dev/fuse: " + std::string(std::strerror(errno));
            return;
        }
        std::error_code ec;
        std::filesystem::create_directories(root_, ec);
        std::ofstream(image_).close();
        std::filesystem::resize_file(image_, bytes, ec);
        if (ec) {
            why_not_ = "cannot make the image: " + ec.message();
            return;
        }
        if (kind_ == FuseKind::fat) {
            if (!run({"mkfs.vfat", image_.string()}) || !run({"fusefat", "-o", "rw+", image_.string(), root_.string()}))
                return;
        } else {
            std::string loop;
            if (!run({"mkfs.exfat", image_.string()}) || !run({"losetup", "-f", "--show", image_.string()}, &loop))
                return;
            loop_ = loop.substr(0, loop.find('\n'));
            if (!run({"mount.exfat-fuse", loop_, root_.string()}))
                return;
        }
        mounted_ = true;
        struct statfs found {};
        constexpr long fuse_magic = 0x65735546;
        if (::statfs(root_.c_str(), &found) != 0 || found.f_type != fuse_magic)
            why_not_ = "the mount left no FUSE file system at " + root_.string();
    }
    // Unmounted (lazily where a file there is still open) and the loop
    // device let go of (the kernel lets go of one still busy once it is
    // closed), by the system calls themselves: no tool can be missing here.
    ~FuseImage()
    {
        if (mounted_ && ::umount2(root_.c_str(), 0) != 0)
            ::umount2(root_.c_str(), MNT_DETACH);
        if (!loop_.empty()) {
            const int loop = ::open(loop_.c_str(), O_RDONLY | O_CLOEXEC);
            if (loop >= 0) {
                ::ioctl(loop, LOOP_CLR_FD, 0);
                ::close(loop);
            }
        }
    }
    FuseImage(const FuseImage&) = delete;
    FuseImage& operator=(const FuseImage&) = delete;

    // Why nothing is mounted; empty when the image is.
    const std::string& why_not() const { return why_not_; }
    // The mounted file system's root folder.
    const std::filesystem::path& root() const { return root_; }

    static const char* name(FuseKind kind) { return kind == FuseKind::fat ? "FAT (fusefat)" : "exFAT (exfat-fuse)"; }

    // The file system's daemon killed with -9, as its crash leaves the
    // drive: what it held and had not written to the image is lost, and the
    // mount answers no more. False, with why_not() set, where no daemon
    // was found.
    bool kill_daemon()
    {
        const pid_t daemon = daemon_pid();
        if (daemon <= 0) {
            why_not_ = "no FUSE daemon found for " + root_.string();
            return false;
        }
        ::kill(daemon, SIGKILL);
        // its connection ends with it
        for (struct statfs found {}; ::statfs(root_.c_str(), &found) == 0;)
            ::sched_yield();
        ::umount2(root_.c_str(), MNT_DETACH);
        mounted_ = false;
        return true;
    }
    // The image mounted again by a new daemon once the files open on the
    // dead mount are closed; false, with why_not() set, where the mount
    // failed or left no live file system.
    bool mount_again()
    {
        if (kind_ == FuseKind::exfat && !drive_let_go())
            return false;
        mounted_ = kind_ == FuseKind::fat ? run({"fusefat", "-o", "rw+", image_.string(), root_.string()})
                                          : run({"mount.exfat-fuse", loop_, root_.string()});
        if (!mounted_)
            return false;
        struct statfs found {};
        if (::statfs(root_.c_str(), &found) == 0)
            return true;
        why_not_ = "the image mounted again answers no statfs: " + std::string(std::strerror(errno));
        return false;
    }

private:
    // Runs the command, its output into the log; `out` gets its output.
    // False, with why_not() set, when it did not end with status 0.
    bool run(const std::vector<std::string>& command, std::string* out = nullptr)
    {
        std::vector<char*> argv;
        for (const std::string& word : command)
            argv.push_back(const_cast<char*>(word.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        pid_t pid = -1;
        int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        // the system's tools, also where the search path leaves them out
        for (const char* folder : {"/usr/sbin/", "/usr/bin/", "/sbin/", "/bin/"}) {
            if (error != ENOENT)
                break;
            error = ::posix_spawn(&pid, (folder + command[0]).c_str(), &actions, nullptr, argv.data(), environ);
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = -1;
        const bool ran = error == 0 && ::waitpid(pid, &status, 0) == pid;
        std::ifstream in(log_);
        const std::string output{std::istreambuf_iterator<char>(in), {}};
        if (out)
            *out = output;
        if (ran && WIFEXITED(status) && WEXITSTATUS(status) == 0)
            return true;
        if (why_not_.empty())
            why_not_ = error == ENOENT ? command[0] + " is not installed"
                                       : command[0] + " failed: " + (error ? std::strerror(error) : output);
        return false;
    }

    // Waits until the dead file system has let go of the loop device, which
    // it holds as long as anything keeps it, also a moment after the last
    // file open there was closed: mounted again before, the device would
    // get that dead file system back (the kernel keeps one file system a
    // block device), whose daemon is gone. False, with why_not() set, when
    // the test's time is up first.
    bool drive_let_go()
    {
        for (;;) {
            const int held = ::open(loop_.c_str(), O_RDONLY | O_EXCL | O_CLOEXEC);
            if (held >= 0) {
                ::close(held);
                return true;
            }
            if (errno != EBUSY || test_deadline::passed()) {
                why_not_ = "the dead file system never let go of " + loop_ + ": " + std::strerror(errno);
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    // The process with the mount point among its arguments: the daemon.
    pid_t daemon_pid() const
    {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::ifstream in(entry.path() / "cmdline");
            for (std::string argument; std::getline(in, argument, '\0');)
                if (argument == root_.string())
                    return static_cast<pid_t>(std::stol(pid));
        }
        return 0;
    }

    FuseKind kind_;
    std::filesystem::path image_, root_, log_;
    std::string loop_;
    bool mounted_ = false;
    std::string why_not_;
};

// The kind as a test's parameter is shown.
inline void PrintTo(FuseKind kind, std::ostream* out) { *out << FuseImage::name(kind); }
