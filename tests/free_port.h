// A TCP port of the loopback interface for a program a test starts to
// listen on. A port the kernel picks for a bind to 0 comes from the range it
// also gives outgoing connections, so any connection on the machine may
// take it before the program binds it; these lie below that range, nothing
// listens on them when they are picked, and each is claimed for as long as
// the claiming process lives by a machine-wide name of its own
// (machine_lock.h; tests/browser/real_program.mjs claims the same names), so
// that tests at once, in one suite or in two, never pick one port, and a
// claim leaves nothing behind when its process ends.
#pragma once

#include "machine_lock.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace test_ports {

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

// Takes the claim of `port` for this process, held until it ends.
inline bool claim(int port)
{
    static std::mutex lock;
    static auto* held = new std::vector<machine_lock::Lock>;  // never destroyed: held until the end
    machine_lock::Lock claimed = machine_lock::try_take("ostrela-test-port-" + std::to_string(port));
    if (!claimed)
        return false;
    std::lock_guard guard(lock);
    held->push_back(std::move(claimed));
    return true;
}

} // namespace test_ports

inline int free_port()
{
    namespace tp = test_ports;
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
