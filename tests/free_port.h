// A TCP port of the loopback interface for a program a test starts to
// listen on. A port the kernel picks for a bind to 0 comes from the range it
// also gives outgoing connections, so any connection on the machine may
// take it before the program binds it; these lie below that range, nothing
// listens on them when they are picked, and each is claimed in a folder all
// tests of the machine share (tests/browser/real_program.mjs claims the
// same way), for as long as the claiming process lives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_ports {

// Claims live in /tmp/ostrela-test-ports/<port>/pid.
inline std::filesystem::path claims_folder() { return std::filesystem::temp_directory_path() / "ostrela-test-ports"; }

// The first port of the range the kernel gives outgoing connections.
inline int ephemeral_low()
{
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    return low;
}

inline bool nothing_listens(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

// The ports this process has claimed, given back at its end (never
// destroyed: the hand-back runs among the static destructors).
struct Claims {
    std::mutex lock;
    std::vector<std::filesystem::path> folders;
    static Claims& instance()
    {
        static Claims& claims = [] () -> Claims& {
            auto* made = new Claims;
            std::atexit([] {
                std::error_code ignored;
                for (const auto& folder : instance().folders)
                    std::filesystem::remove_all(folder, ignored);
            });
            return *made;
        }();
        return claims;
    }
};

// Takes the claim of `port` for this process: made anew, or taken over from
// a process that has ended (renamed aside first, so of two that find it
// stale one takes it).
inline bool claim(int port)
{
    namespace fs = std::filesystem;
    const fs::path folder = claims_folder() / std::to_string(port);
    for (int tries = 0; tries < 2; ++tries) {
        if (::mkdir(folder.c_str(), 0777) == 0) {
            std::ofstream(folder / "pid") << ::getpid();
            std::lock_guard guard(Claims::instance().lock);
            Claims::instance().folders.push_back(folder);
            return true;
        }
        if (errno != EEXIST)
            return false;
        int owner = 0;
        std::ifstream(folder / "pid") >> owner;
        // an owner still writing its pid, or alive: taken
        if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH)
            return false;
        const fs::path aside = folder.string() + ".stale." + std::to_string(::getpid());
        if (::rename(folder.c_str(), aside.c_str()) != 0)
            return false;
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    return false;
}

} // namespace test_ports

inline int free_port()
{
    namespace tp = test_ports;
    std::error_code ignored;
    std::filesystem::create_directories(tp::claims_folder(), ignored);
    ::chmod(tp::claims_folder().c_str(), 01777);
    const int low = 20000, high = std::max(low + 1000, tp::ephemeral_low());
    static std::mt19937 random(std::random_device{}());
    const int first = std::uniform_int_distribution<int>(low, high - 1)(random);
    for (int i = 0; i < high - low; ++i) {
        const int port = low + (first - low + i) % (high - low);
        if (tp::nothing_listens(port) && tp::claim(port)) {
            if (tp::nothing_listens(port))
                return port;
        }
    }
    throw std::runtime_error("no free loopback port below the ephemeral range");
}
