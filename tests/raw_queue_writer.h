// A writer on a queue's socket that is none of the queue's own: it holds
// neither the queue's count nor its token, as any process of the user that
// connects to the socket's name, unless it sends as_own_writer's bytes; and
// frames of the queue's wire form built byte by byte (records no writer of
// the queue would send).
#pragma once

#include "runtime/process_context_detail.h"
#include "runtime/queue_frame.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

// MessagePack of `depth` nested one-element arrays (or one-member maps)
// around nil.
inline std::vector<std::uint8_t> nested_msgpack(std::size_t depth, bool maps)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i < depth; ++i) {
        if (maps)
            bytes.insert(bytes.end(), {0x81, 0xa1, 'k'});
        else
            bytes.push_back(0x91);
    }
    bytes.push_back(0xc0);
    return bytes;
}

template <class T>
inline void append_le(std::vector<std::uint8_t>& out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * i)));
}

// A frame of the queue's wire form: length, blob count, blob lengths,
// skeleton length, skeleton, blobs (`blob_lengths` as they are claimed).
inline std::vector<std::uint8_t> frame_of(const std::vector<std::uint8_t>& skeleton,
                                          const std::vector<std::uint64_t>& blob_lengths = {},
                                          const std::vector<std::uint8_t>& blobs = {})
{
    std::vector<std::uint8_t> body;
    append_le<std::uint32_t>(body, static_cast<std::uint32_t>(blob_lengths.size()));
    for (const std::uint64_t n : blob_lengths)
        append_le<std::uint64_t>(body, n);
    append_le<std::uint64_t>(body, skeleton.size());
    body.insert(body.end(), skeleton.begin(), skeleton.end());
    body.insert(body.end(), blobs.begin(), blobs.end());
    std::vector<std::uint8_t> frame;
    append_le<std::uint64_t>(frame, body.size());
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

// `frame` as one of the queue's own writers sends it (as the program's
// children do): counted, after a hello with the queue's token.
inline std::vector<std::uint8_t> as_own_writer(const process_context::Queue& q, const std::vector<std::uint8_t>& frame)
{
    process_context::detail::Counter& counter = *process_context::QueueAccess::core(q)->counter;
    std::vector<std::uint8_t> bytes;
    queue_frame::append_hello(counter.token(), bytes);
    bytes.insert(bytes.end(), frame.begin(), frame.end());
    counter.count_put(1);
    return bytes;
}

// A writer connected to the queue named `queue_name`.
class RawWriter {
public:
    explicit RawWriter(const std::string& queue_name) : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, queue_name.data(), queue_name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + queue_name.size());
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    }
    ~RawWriter() { ::close(fd_); }
    RawWriter(const RawWriter&) = delete;
    RawWriter& operator=(const RawWriter&) = delete;

    bool send(const std::vector<std::uint8_t>& bytes) const
    {
        std::size_t sent = 0;
        while (connected_ && sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<std::size_t>(n);
        }
        return connected_;
    }
    int fd() const { return fd_; }
    // The reader has closed the connection (it sends nothing): an end, or a
    // reset where it left bytes unread.
    bool closed_by_reader() const
    {
        char byte;
        const ssize_t n = ::recv(fd_, &byte, 1, MSG_DONTWAIT);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    int fd_;
    bool connected_ = false;
};

// Bytes sent on a writer from a thread of its own, beside the reader (a frame
// larger than the socket takes waits for it); a send still waiting when the
// object goes is ended with the connection.
class Sending {
public:
    // With `then_end` the writer ends its side once every byte went.
    Sending(const RawWriter& writer, const std::vector<std::uint8_t>& bytes, bool then_end = false)
        : writer_(writer), thread_([this, &bytes, then_end] {
              sent_ = writer_.send(bytes);
              if (sent_ && then_end)
                  ::shutdown(writer_.fd(), SHUT_WR);
          })
    {
    }
    ~Sending()
    {
        if (thread_.joinable()) {
            ::shutdown(writer_.fd(), SHUT_RDWR);
            thread_.join();
        }
    }
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;

    // Waits for the send to end: true once every byte went.
    bool sent()
    {
        thread_.join();
        return sent_;
    }

private:
    const RawWriter& writer_;
    bool sent_ = false;
    std::thread thread_;
};
