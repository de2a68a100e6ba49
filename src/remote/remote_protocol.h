// The Web Interface's wire protocol "ostrela-remote/2", free of the GUI and
// the engine: the JSON messages and their compact text form, the hello and
// welcome negotiation, RFC 7396 merge patches with the revisioned State, and
// the binary frames.
#pragma once

#include "base/json_value.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace remote_protocol {

using Json = json_value::Json;

// Identity and timing
inline constexpr const char* PROTOCOL = "ostrela-remote";
// 2: logbook.get and logbook.find answer each log's texts in cells of their own
inline constexpr int MAJOR = 2;
inline const std::vector<int> SUPPORTED_MAJORS{2};
inline constexpr int HELLO_TIMEOUT_SECONDS = 5;

// Error codes of a command's "error", in order.
inline const std::vector<std::string> ERROR_CODES{"unknown_command", "bad_args", "unavailable", "cancelled",
                                                  "internal"};
// Why the server ends a connection, in order.
inline const std::vector<std::string> SHUTDOWN_REASONS{"crash", "exit", "off"};

// WebSocket close codes
inline constexpr int CLOSE_BAD_HELLO = 4400;
inline constexpr int CLOSE_BAD_TOKEN = 4401;
inline constexpr int CLOSE_HELLO_TIMEOUT = 4408;
inline constexpr int CLOSE_NO_COMMON_VERSION = 4426;
inline constexpr int CLOSE_GOING_AWAY = 1001;
inline constexpr int CLOSE_CRASH = 1011;

// The areas of the protocol, in the server's order; the server offers all.
inline const std::vector<std::string> CAPABILITIES{"state", "overview", "player", "carrier_view", "audio.pcm16",
                                                   "live", "load", "panels", "log", "about", "player.settings",
                                                   "more", "ui"};
inline const std::vector<std::string> LAYOUT_SIDES{"left", "right"};
// The client's fixed-pitch font sizes: 8 to 32.
inline constexpr int MONO_FONT_SIZE_MIN = 8;
inline constexpr int MONO_FONT_SIZE_MAX = 32;
bool is_mono_font_size(const Json& value);

// Deepest nesting of arrays and objects that decode reads (a top-level object is 1).
inline constexpr int MAX_DEPTH = 64;

// A command that cannot be carried out; code is meant to be one of ERROR_CODES
// (not checked here: make_error checks it when the error is sent).
class CommandFailed : public std::runtime_error {
public:
    CommandFailed(std::string code, std::string message);
    const std::string code;
    const std::string message;
};

// A command's failure as its error tells it: a CommandFailed's code and
// message (internal for a code that is none of ERROR_CODES); a failure of
// the operating system (std::system_error: a write refused by a full,
// read-only or failing file system, ...) unavailable, its reason made a
// sentence ("Cannot write /x/logbook.json: Read-only file system.");
// anything else internal with its text. `unexpected` for the internal ones,
// which are faults of the program.
struct Failure {
    std::string code;
    std::string message;
    bool unexpected = false;
};
Failure failure_of(const std::exception& error);

// A text nested deeper than MAX_DEPTH; the id of the command it is, when
// it is one (an object of kind "cmd" with an id), to answer it under.
class NestingTooDeep : public std::runtime_error {
public:
    explicit NestingTooDeep(std::optional<Json> command_id = std::nullopt);
    std::optional<Json> command_id;
};

// Python's truth of a JSON value: false for null, false, 0, "", [] and {}.
bool truthy(const Json& value);

// A value as Python's str writes it: a text unchanged, 42, 1.5, True, None;
// arrays and objects as JSON text.
std::string text_form(const Json& value);

// The message as compact, pure-ASCII JSON. Throws std::invalid_argument for a
// value without a JSON form (NaN, Infinity, a text that is not UTF-8).
std::string encode(const Json& message);
// The message a text holds: a JSON object with a text "kind", else none.
// Throws NestingTooDeep for a text nested deeper than MAX_DEPTH.
std::optional<Json> decode(std::string_view text);
// Any strict JSON value (no NaN or Infinity), none when the text is not JSON;
// throws NestingTooDeep like decode.
std::optional<Json> parse_json(std::string_view text);

// Message makers; members in the protocol's order. An absent argument is null.
Json make_hello(const Json& client_name, const Json& client_version, const Json& credential = nullptr,
                const Json& versions = Json::array({MAJOR}), const Json& capabilities = nullptr);
Json make_cmd(const Json& cmd_id, const Json& name, const Json& args = nullptr);
// The result is taken over, not copied (a listing may be large).
Json make_ack(const Json& cmd_id, Json result = nullptr);
// The text of make_ack(cmd_id, result) for a result already encoded, made
// in the result's own text (no copy where it has room for the ack's head).
std::string encode_ack(const Json& cmd_id, std::string result);
// Throws std::invalid_argument when code is not among ERROR_CODES.
Json make_error(const Json& cmd_id, const std::string& code, const std::string& message);
// One choice: its label and the value that answers, none for the cancelling one.
using Choice = std::pair<Json, std::optional<Json>>;
Json make_question(const Json& key, const Json& title, const Json& text, const std::vector<Choice>& choices);
Json make_message(const Json& title, const Json& text);
// Throws std::invalid_argument when reason is not among SHUTDOWN_REASONS.
Json make_shutdown(const std::string& reason);
Json make_snapshot(std::uint64_t rev, const Json& state);
Json make_delta(std::uint64_t rev, const Json& changes);

// Hello and welcome
// The non-empty text "credential" of a hello object, else none.
std::optional<std::string> hello_credential(const Json& hello);

// A welcome (close_code 0) or the close code that refuses the hello.
struct Negotiation {
    std::optional<Json> welcome;
    int close_code = 0;
};
// `hello`: what decode made of the first message, null for none. `device`:
// the paired device (an object with "id" and "name") or null. `layout`: an
// object with "player", "buttons" and optionally "mono_font_size", or null.
// Throws std::invalid_argument for a device or layout without those members.
Negotiation negotiate(const Json& hello, const Json& device, const Json& server_version,
                      const std::vector<std::string>& capabilities = CAPABILITIES, const Json& layout = nullptr);

// Merge patch and revisioned state
// RFC 7396: patch applied to target (null for an absent target).
Json merge_patch(const Json& target, const Json& patch);

namespace detail {
// JSON value equality: numbers by value (1 equals 1.0, never true), objects
// whatever their member order.
bool json_equal(const Json& a, const Json& b);
// The merge patch that turns old_value into new_value; none when they are equal.
std::optional<Json> diff(const Json& old_value, const Json& new_value);
} // namespace detail

// The remote state with its revision. Every value handed in is copied and
// checked (NaN, Infinity and texts that are not UTF-8 are refused with
// std::invalid_argument, leaving state and revision as they were); object
// members that are null are dropped. Safe to use from any thread.
class State {
public:
    // Called with a message while the state's lock is held, so that what it
    // queues is in revision order with every other delivery. Must not wait.
    using Deliver = std::function<void(const Json& message)>;

    explicit State(Json initial);

    // {kind: "snapshot", rev, state}
    Json snapshot() const;
    Json snapshot(const Deliver& deliver) const;
    // The delta message, or none when nothing changed (no revision is used).
    std::optional<Json> update(Json changes);
    std::optional<Json> update(Json changes, const Deliver& deliver);
    std::optional<Json> replace(Json new_state);
    std::optional<Json> replace(Json new_state, const Deliver& deliver);

    std::uint64_t revision() const;

private:
    std::optional<Json> set(Json candidate, const Deliver* deliver);

    mutable std::mutex lock_;
    Json state_;
    std::uint64_t rev_ = 0;
};

// Binary frames
// Bytes of the little-endian header: frame_type u16, flags u16, stream u32,
// sequence u32, meta_len u32, pc_time f64.
inline constexpr std::size_t FRAME_HEADER = 24;
inline constexpr unsigned FRAME_FLAG_MARKER = 1;
inline constexpr unsigned FRAME_TYPES_AUDIO = 256;
inline constexpr unsigned FRAME_TYPES_IMAGE = 512;
inline constexpr unsigned FRAME_TYPES_PLAYER = 768;

struct Frame {
    std::uint16_t frame_type = 0;
    std::uint16_t flags = 0;
    std::uint32_t stream = 0;
    std::uint32_t sequence = 0;
    double pc_time = 0;
    Json meta;
    std::string payload;
};

// Header, compact meta ("{}" for null or an empty meta) and payload. pc_time
// defaults to the wall clock now. Throws std::invalid_argument for a field out
// of its range and for a meta without a JSON form.
std::string encode_frame(long long frame_type, long long stream, long long sequence, const Json& meta = nullptr,
                         std::string_view payload = {}, long long flags = 0,
                         std::optional<double> pc_time = std::nullopt);
// Throws std::invalid_argument for fewer than 24 bytes or meta that is not
// JSON; a meta_len past the end cuts the meta there.
Frame decode_frame(std::string_view data);

} // namespace remote_protocol
