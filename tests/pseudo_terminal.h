// A pseudo-terminal standing in for a serial line: the program opens the
// slave by its name, the test reads and writes the master.
#pragma once

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

class Pty {
public:
    Pty()
    {
        char name[128] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) == 0) {
            name_ = name;
            ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
        }
    }
    ~Pty()
    {
        close_master();
        if (slave_ >= 0)
            ::close(slave_);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return !name_.empty(); }
    // The slave's name, such as /dev/pts/3.
    const std::string& name() const { return name_; }
    // What the program wrote since the last call.
    std::string read()
    {
        std::string out;
        char buffer[4096];
        ssize_t n;
        while (master_ >= 0 && (n = ::read(master_, buffer, sizeof buffer)) > 0)
            out.append(buffer, static_cast<std::size_t>(n));
        return out;
    }
    // Bytes for the program to read.
    void write(const std::string& bytes)
    {
        if (master_ >= 0)
            [[maybe_unused]] auto n = ::write(master_, bytes.data(), bytes.size());
    }
    // The far end goes away, as an adapter pulled out.
    void close_master()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;  // held so the line stays up between the program's opens
    std::string name_;
};
