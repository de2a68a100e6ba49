// What one writer sends on a queue's socket: the input is the bytes of its
// connection (frames back to back, or anything else), read by the queue's
// own reader. An input that opens with a hello of sixteen zero bytes speaks
// for a writer that holds the queue: its token goes in their place. So does
// one whose hello carries that token itself (a campaign learns it from the
// reader's comparison), sent as it stands. The
// reader takes the records of such a writer's frames that hold one, each of
// which a writer sends again as the same bytes, and ends the connection at
// the first frame that holds none, at a broken length or hello, or at the
// end. Of any other writer it takes nothing.
//
// The count: a writer that did not open with the token changes it in no way;
// one that did has each frame that left its connection taken off, so the
// count falls by the records handed out, and by one more when the connection
// ended inside a frame or at one that could not be read.
#include "fuzz_support.h"

#include "runtime/process_context.h"
#include "runtime/process_context_detail.h"
#include "runtime/queue_frame.h"

#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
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
    const std::vector<std::uint8_t> frame = queue_frame::encode(record);
    const std::span<const std::uint8_t> body(frame.data() + queue_frame::header, frame.size() - queue_frame::header);
    if (queue_frame::encode(queue_frame::decode(body)) != frame)
        __builtin_trap();
}

// The input, with the queue's token in a hello of zero bytes; `counting`
// when it opens with a hello of zero bytes or of the token.
std::vector<std::uint8_t> sent_bytes(const std::uint8_t* data, std::size_t size, const detail::Counter& counter,
                                     bool& counting)
{
    std::vector<std::uint8_t> bytes(data, data + size);
    const bool hello = size >= queue_frame::hello_size && queue_frame::read_length(data) == queue_frame::hello_mark;
    const queue_frame::Token token = hello ? queue_frame::read_token(data + queue_frame::header) : queue_frame::Token{};
    counting = hello && (token == queue_frame::Token{} || token == counter.token());
    if (counting)
        std::copy(counter.token().begin(), counter.token().end(), bytes.begin() + queue_frame::header);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    detail::QueueCore& core = *process_context::QueueAccess::core(queue());
    bool counting = false;
    const std::vector<std::uint8_t> bytes = sent_bytes(data, size, *core.counter, counting);
    // a counting writer counts at least as many records as it sends frames
    const auto counted = static_cast<std::int64_t>(size / queue_frame::header + 1);
    if (counting)
        core.counter->count_put(counted);
    const int fd = connect_to(core.name);
    core.listener_readable = true;  // accepted at the first pass
    std::size_t sent = 0;
    bool ended = false;
    std::int64_t handed_out = 0;
    // One thread: the writer sends what the socket takes, the reader reads it.
    while (!ended || !core.connections.empty()) {
        if (sent < size) {
            const ssize_t n = ::send(fd, bytes.data() + sent, size - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (errno != EAGAIN && errno != EINTR)
                sent = size;  // the reader has closed the connection
        } else if (!ended) {
            ::shutdown(fd, SHUT_WR);
            ended = true;
        }
        core.pump();
        for (; !core.ready.empty(); core.ready.pop_front(), ++handed_out)
            check_record(core.ready.front().record);
    }
    ::close(fd);
    const std::int64_t left = core.counter->load();
    if (!counting && (left != 0 || handed_out != 0))
        __builtin_trap();
    if (counting) {
        const std::int64_t taken_off = counted - left;
        if (taken_off < handed_out || taken_off > handed_out + 1)
            __builtin_trap();
        core.counter->take_back_unsent(left);  // the rest it never sent
    }
    return 0;
}
