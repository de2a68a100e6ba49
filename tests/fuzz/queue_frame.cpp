// What one writer sends on a queue's socket: the input is the bytes of its
// connection (frames back to back, or anything else), read by the queue's
// own reader. The reader takes the records of the frames that hold one, each
// of which a writer sends again as the same bytes, and ends the connection
// at the first frame that holds none, at a broken length or at the end.
#include "fuzz_support.h"

#include "runtime/process_context.h"
#include "runtime/process_context_detail.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

namespace detail = process_context::detail;

process_context::Queue& queue()
{
    static process_context::Queue q = process_context::get_context().make_queue();
    return q;
}

int connect_to(const std::string& name)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0)
        __builtin_trap();
    return fd;
}

// The record written again as a frame and read back gives the same frame.
void check_record(const process_context::Record& record)
{
    const std::vector<std::uint8_t> frame = detail::encode_frame(record);
    detail::Bytes body{std::make_unique<std::uint8_t[]>(frame.size() - detail::frame_header),
                       frame.size() - detail::frame_header};
    std::memcpy(body.data.get(), frame.data() + detail::frame_header, body.size);
    if (detail::encode_frame(detail::decode_frame(body)) != frame)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    detail::QueueCore& core = *process_context::QueueAccess::core(queue());
    const int fd = connect_to(core.name);
    core.listener_readable = true;  // accepted at the first pass
    std::size_t sent = 0;
    bool ended = false;
    // One thread: the writer sends what the socket takes, the reader reads it.
    while (!ended || !core.connections.empty()) {
        if (sent < size) {
            const ssize_t n = ::send(fd, data + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                sent = size;  // the reader has closed the connection
        } else if (!ended) {
            ::shutdown(fd, SHUT_WR);
            ended = true;
        }
        core.pump();
        for (; !core.ready.empty(); core.ready.pop_front())
            check_record(core.ready.front());
    }
    ::close(fd);
    return 0;
}
