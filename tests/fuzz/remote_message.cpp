// Remote protocol messages as a client sends them: decode, the credential,
// the negotiation with and without a paired device, the compact text form
// read back, and the message as a merge patch and a state.
#include "fuzz_support.h"

#include "remote/remote_protocol.h"

namespace rp = remote_protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text = fuzz::text(data, size);
    std::optional<rp::Json> message;
    try {
        message = rp::decode(text);
    } catch (const rp::NestingTooDeep&) {
        return 0;
    }
    const rp::Json hello = message ? *message : rp::Json(nullptr);
    rp::hello_credential(hello);
    const rp::Json device = {{"id", "0123456789abcdef"}, {"name", "Tab"}};
    const rp::Json layout = {{"player", "right"}, {"buttons", "left"}};
    for (const rp::Json& d : {device, rp::Json(nullptr)}) {
        const rp::Negotiation n = rp::negotiate(hello, d, 1, rp::CAPABILITIES, layout);
        if (n.welcome.has_value() == (n.close_code != 0))
            std::abort();
        if (n.welcome)
            rp::encode(*n.welcome);
    }
    if (!message)
        return 0;
    // What decode reads, encode writes, and it reads back the same.
    const std::optional<rp::Json> again = rp::decode(rp::encode(*message));
    if (!again || !rp::detail::json_equal(*again, *message))
        std::abort();
    // As a state: a null-free copy; no change against itself; the diff to
    // the empty state applies back.
    rp::State state(*message);
    const rp::Json held = state.snapshot()["state"];
    if (state.replace(held) || !rp::detail::json_equal(rp::merge_patch(rp::Json::object(), *message), held))
        std::abort();
    const std::optional<rp::Json> patch = rp::detail::diff(rp::Json::object(), held);
    if (patch && !rp::detail::json_equal(rp::merge_patch(rp::Json::object(), *patch), held))
        std::abort();
    return 0;
}
