// remote_cli: a developer client of the Web Interface. It pairs with the
// pairing token (or uses a stored credential), connects over WSS, keeps the
// state from the snapshot and deltas, runs a script of JSON lines and writes
// what it receives into OUTDIR:
//   credential.txt        the credential of a new pairing
//   replies.jsonl         every text message received, one a line, in order
//   frames/NNNNNN-TYPE.json  header and meta of each binary frame
//   frames/NNNNNN-TYPE.png   its payload (.bin for frames other than pictures)
//   state.json            the state at the end
#include "remote/remote_protocol.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = remote_protocol::Json;

const char* const USAGE = R"(usage: remote_cli --port PORT --ca CA_FILE --out OUTDIR (--token TOKEN | --credential CREDENTIAL)
                  [--host HOST] [--address ADDRESS] [--name DEVICE_NAME] [--timeout SECONDS] [SCRIPT]

Pairs with TOKEN (or uses CREDENTIAL), connects to wss://HOST:PORT/ws trusting
CA_FILE (HOST, default localhost, is the name the certificate is checked for;
ADDRESS, default 127.0.0.1, where to connect), then runs SCRIPT (standard input
when absent or "-"), one JSON object a line:
  {"name": "overview.get_tiles", "args": {...}}  a command; waits for its answer
  {"wait_state": "overview/id"}                  waits until the state holds that path
  {"wait_state": "player/playing", "equals": true}  ... holds that value there
  {"sleep": 0.5}                                 receives for that long
Any text "${state:PATH}" in a command's args is replaced by the state's value
at PATH ("/"-separated), e.g. {"id": "${state:overview/id}"}, and any text
"${reply:PATH}" by the last answer's (ack or error), e.g.
{"id": "${reply:result/id}"}. Empty lines and
lines starting with # are skipped. Replies, frames and the last state go to
OUTDIR. Exit status: 0 done, 1 a failure (its reason on standard error),
2 usage.
)";

// Empty strings and port 0 stand for "not given"; parse refuses them where a value is needed. The
// script "-" is standard input.
struct Options {
    std::string host = "localhost";
    std::string address = "127.0.0.1";
    int port = 0;
    std::string ca;
    fs::path out;
    std::string token;
    std::string credential;
    std::string name = "remote_cli";
    double timeout = 60;
    std::string script = "-";
};

// Since this never returns, parse can call it in the middle of a check and go on as if the check
// had passed.
[[noreturn]] void usage(const std::string& why)
{
    std::cerr << "remote_cli: " << why << "\n" << USAGE;
    std::exit(2);
}

Options parse(int argc, char** argv)
{
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i onto the value, so the loop does not read it again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                usage(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::cout << USAGE;
            std::exit(0);
        } else if (a == "--host") {
            o.host = value();
        } else if (a == "--address") {
            o.address = value();
        } else if (a == "--port") {
            // A missing value ends the program inside value(), so the catch sees only text that
            // std::stoi cannot convert or that does not fit an int.
            try {
                o.port = std::stoi(value());
            } catch (const std::exception&) {
                usage("--port needs a number");
            }
        } else if (a == "--ca") {
            o.ca = value();
        } else if (a == "--out") {
            o.out = value();
        } else if (a == "--token") {
            o.token = value();
        } else if (a == "--credential") {
            o.credential = value();
        } else if (a == "--name") {
            o.name = value();
        } else if (a == "--timeout") {
            try {
                o.timeout = std::stod(value());
            } catch (const std::exception&) {
                usage("--timeout needs a number of seconds");
            }
        } else if (!a.empty() && a[0] == '-' && a != "-") {
            usage("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }
    if (positional.size() > 1)
        usage("one script at most");
    if (!positional.empty())
        o.script = positional[0];
    if (o.port <= 0 || o.port > 65535 || o.ca.empty() || o.out.empty())
        usage("--port, --ca and --out are needed");
    // Equal emptiness means that both or neither were given, and exactly one is wanted.
    if (o.token.empty() == o.credential.empty())
        usage("either --token or --credential is needed");
    return o;
}

// A file written whole beside its name, then renamed over it.
void write_file(const fs::path& path, const std::string& bytes)
{
    const fs::path part = path.string() + ".part";
    {
        // The stream lives in a block of its own so that it is flushed and closed before the
        // rename. A reader of the final name then does not meet a half-written file.
        std::ofstream out(part, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out)
            throw std::runtime_error("cannot write " + part.string());
    }
    fs::rename(part, path);
}

net::ssl::context tls_context(const Options& o)
{
    // The system's own certificate stores are not loaded, so only CA_FILE can vouch for the
    // server, and verify_peer makes the handshake fail when it does not.
    net::ssl::context ctx(net::ssl::context::tls_client);
    ctx.load_verify_file(o.ca);
    ctx.set_verify_mode(net::ssl::verify_peer);
    return ctx;
}

template <class Stream>
void tls_connect(Stream& stream, net::io_context& ioc, const Options& o)
{
    tcp::resolver resolver(ioc);
    const auto endpoints = resolver.resolve(o.address, std::to_string(o.port));
    // The two callers differ in their lowest layer: pair has a beast::tcp_stream, which brings its
    // own connect for a list of endpoints, while Connection has a plain socket, for which
    // net::connect tries them in turn.
    if constexpr (std::is_same_v<beast::lowest_layer_type<Stream>, tcp::socket>)
        net::connect(beast::get_lowest_layer(stream), endpoints);
    else
        beast::get_lowest_layer(stream).connect(endpoints);
    // Name and callback must be set before the handshake: the name travels in its first message,
    // and the callback runs while the certificate is checked.
    SSL_set_tlsext_host_name(stream.native_handle(), o.host.c_str());
    stream.set_verify_callback(net::ssl::host_name_verification(o.host));
    stream.handshake(net::ssl::stream_base::client);
}

// Trades the pairing token for a credential with one GET of /pair on a connection of its own.
// Connection later presents that credential in its hello.
std::string pair(const Options& o)
{
    net::io_context ioc;
    auto ctx = tls_context(o);
    beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
    beast::get_lowest_layer(stream).expires_after(std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::duration<double>(o.timeout)));
    tls_connect(stream, ioc, o);
    http::request<http::empty_body> request{http::verb::get, "/pair", 11};
    request.set(http::field::host, o.host + ":" + std::to_string(o.port));
    request.set(http::field::authorization, "Bearer " + o.token);
    request.set("X-Device-Name", o.name);
    http::write(stream, request);
    beast::flat_buffer buffer;
    http::response<http::string_body> response;
    http::read(stream, buffer, response);
    // With exceptions off, a body that is no JSON gives a discarded value, which is no object.
    // Such an answer therefore ends in the error below, with its status and raw text.
    const Json body = Json::parse(response.body(), nullptr, false);
    if (response.result() != http::status::ok || !body.is_object() || !body.contains("credential") ||
        !body["credential"].is_string())
        throw std::runtime_error("pairing refused: " + std::to_string(response.result_int()) + " " + response.body());
    return body["credential"].get<std::string>();
}

// The value at a "/"-separated path of the state, or none.
std::optional<Json> at_path(const Json& state, const std::string& path)
{
    // Walks by pointer, so that only the value found is copied and not each level above it.
    const Json* here = &state;
    std::stringstream parts(path);
    for (std::string part; std::getline(parts, part, '/');) {
        // Empty parts are skipped: "/a//b" means "a/b", and an empty path gives the whole value.
        if (part.empty())
            continue;
        // An object takes the part as a key even when it is all digits; only in an array is it an
        // index. So "list/1" gives the second element of an array but the member "1" of an object.
        if (here->is_object() && here->contains(part))
            here = &(*here)[part];
        else if (here->is_array() && !part.empty() && part.find_first_not_of("0123456789") == std::string::npos &&
                 std::stoul(part) < here->size())
            here = &(*here)[std::stoul(part)];
        else
            return std::nullopt;
    }
    return *here;
}

// One WebSocket session and all that is learned from it. Every message passes through receive,
// which logs texts, writes frames out and updates state_, so commands, waits and sleeps alike keep
// the state current. All of it runs on the caller's thread, and the io_context advances only
// inside receive.
class Connection {
public:
    Connection(const Options& o, const std::string& credential)
        : options_(o), ctx_(tls_context(o)), ws_(ioc_, ctx_), frames_(o.out / "frames")
    {
        // Folder and log must exist before the first message is read, since receive already logs
        // the welcome.
        fs::create_directories(frames_);
        replies_.open(o.out / "replies.jsonl", std::ios::trunc);
        tls_connect(ws_.next_layer(), ioc_, o);
        // 0 lifts the library's limit on message size, which a large snapshot or frame could
        // otherwise exceed.
        ws_.read_message_max(0);
        ws_.handshake(o.host + ":" + std::to_string(o.port), "/ws");
        // The hello goes first, and the first text message back must be the welcome; frames before
        // it are only stored.
        send(remote_protocol::make_hello("remote_cli", "1", credential));
        const Json welcome = next_text();
        if (welcome.value("kind", "") != "welcome")
            throw std::runtime_error("no welcome: " + welcome.dump());
    }

    void send(const Json& message)
    {
        // Marks the message as text; the codec's string is written whole before the call returns.
        ws_.text(true);
        ws_.write(net::buffer(remote_protocol::encode(message)));
    }

    // Receives until a text message comes; frames on the way are written out.
    Json next_text(double seconds = -1)
    {
        for (;;) {
            // A negative time stands for the --timeout value. The limit applies to each receive.
            auto message = receive(seconds < 0 ? options_.timeout : seconds);
            if (!message)
                return nullptr;
            if (!message->is_null())
                return *message;
        }
    }

    // One message: its JSON, null for a frame, none when the time ran out.
    // A read the time ran out on stays pending for the next call: cancelling
    // it would break the stream.
    std::optional<Json> receive(double seconds)
    {
        // A read left pending by an earlier call still owns buffer_, so the buffer is emptied and
        // a new read started only when none is under way.
        if (!reading_) {
            buffer_.consume(buffer_.size());
            read_done_ = false;
            reading_ = true;
            // The handler only notes the outcome in members. It may run during a later call than
            // the one that started the read, so it must not refer to this call's locals.
            ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
                read_error_ = ec;
                read_done_ = true;
            });
        }
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!read_done_ && std::chrono::steady_clock::now() < end) {
            // After a finished read the context has run out of work and counts as stopped; without
            // restart, run_for would return at once and the loop would spin until the time was up.
            // The 10 ms slices let the loop look at the clock.
            ioc_.restart();
            ioc_.run_for(std::chrono::milliseconds(10));
        }
        if (!read_done_)
            return std::nullopt;
        // The result is being taken now, so the next call may start a new read.
        reading_ = false;
        if (read_error_)
            throw std::runtime_error("connection ended: " + read_error_.message() + " " +
                                     std::to_string(ws_.reason().code) + " " + std::string(ws_.reason().reason.c_str()));
        const std::string data = beast::buffers_to_string(buffer_.data());
        if (ws_.got_binary()) {
            write_frame(data);
            return Json(nullptr);
        }
        // Logged before decoding and flushed at once, so the file also holds a message that is
        // then refused as no JSON.
        replies_ << data << "\n" << std::flush;
        auto message = remote_protocol::decode(data);
        if (!message)
            throw std::runtime_error("not JSON: " + data);
        // Updated before the message is handed back, so callers may ignore the return value and
        // look at state_ instead.
        keep_state(*message);
        return *message;
    }

    // Sends a command and receives until its answer.
    void command(Json line)
    {
        // An id in the script line is used as it is; otherwise the counter supplies 1, 2, 3 and so
        // on.
        const Json id = line.contains("id") ? line["id"] : Json(++next_id_);
        // References are resolved at this moment, from the state and the answer held before the
        // command goes out.
        Json args = line.contains("args") ? substituted(line["args"]) : Json::object();
        send(remote_protocol::make_cmd(id, line["name"], args));
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.timeout);
        while (std::chrono::steady_clock::now() < end) {
            const Json m = next_text(std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count());
            // Only an answer with the same id ends the wait. Other texts, such as deltas, are
            // passed over here, but receive has already logged and applied them.
            if ((m.value("kind", "") == "ack" || m.value("kind", "") == "error") && m["id"] == id) {
                // An error counts as an answer too: it is kept for "${reply:...}" and the script
                // goes on.
                reply_ = m;
                return;
            }
        }
        throw std::runtime_error("no answer to " + line.dump());
    }

    // Until the state holds the path (with that value, when one is given).
    void wait_state(const std::string& path, const std::optional<Json>& equals)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(options_.timeout);
        // Looks the path up afresh each time, since a snapshot or delta may have replaced state_.
        // Without equals it is enough that the path exists.
        const auto holds = [&] {
            const auto found = at_path(state_, path);
            return found && (!equals || *found == *equals);
        };
        // Tested before anything is received, so a state that already fits returns at once without
        // waiting for a message.
        while (!holds()) {
            if (std::chrono::steady_clock::now() >= end)
                throw std::runtime_error("the state never held " + path + (equals ? " = " + equals->dump() : ""));
            next_text(std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count());
        }
    }

    void sleep(double seconds)
    {
        // Keeps reading instead of blocking the thread, so state, log and frames go on being
        // recorded. A read still open at the end is taken up by the next step.
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < end)
            receive(std::chrono::duration<double>(end - std::chrono::steady_clock::now()).count());
    }

    const Json& state() const { return state_; }

private:
    void keep_state(const Json& m)
    {
        const std::string kind = m.value("kind", "");
        // A snapshot replaces the state whatever its revision. A delta counts only when it is
        // newer: at revision 7 a delta of 7 is dropped and one of 8 is merged. Gaps are not
        // checked, so 10 after 8 is merged too.
        if (kind == "snapshot" && m["rev"].is_number()) {
            state_ = m["state"];
            rev_ = m["rev"].get<long long>();
        } else if (kind == "delta" && m["rev"].is_number() && m["rev"].get<long long>() > rev_) {
            state_ = remote_protocol::merge_patch(state_, m["changes"]);
            rev_ = m["rev"].get<long long>();
        }
    }

    // Goes through objects and arrays recursively and replaces values, not keys. What a reference
    // yields is not searched for further references.
    Json substituted(const Json& value) const
    {
        if (value.is_string()) {
            const std::string text = value.get<std::string>();
            for (const auto& [prefix, source, what] : {std::tuple{"${state:", &state_, "the state"},
                                                        std::tuple{"${reply:", &reply_, "the last answer"}}) {
                const std::size_t n = std::char_traits<char>::length(prefix);
                // The reference must be the whole text; "id ${state:a}" stays as it is. For
                // "${state:overview/id}" n is 8 and the length 20, so substr takes the 11
                // characters of "overview/id". Asking for more than n characters keeps that count
                // from going below zero.
                if (text.size() > n && text.compare(0, n, prefix) == 0 && text.back() == '}') {
                    const auto found = at_path(*source, text.substr(n, text.size() - n - 1));
                    if (!found)
                        throw std::runtime_error(std::string(what) + " has no " + text);
                    // Returns the value with its own JSON type: an id of 7 goes out as the number
                    // 7, not as the text "7".
                    return *found;
                }
            }
            return value;
        }
        Json out = value;
        if (value.is_object() || value.is_array())
            for (auto it = out.begin(); it != out.end(); ++it)
                *it = substituted(*it);
        return out;
    }

    void write_frame(const std::string& data)
    {
        const auto frame = remote_protocol::decode_frame(data);
        char stem[32];
        // The count rises before use, so the first frame of type 513 becomes 000001-513, and the
        // zeros keep the files in order of arrival.
        std::snprintf(stem, sizeof stem, "%06d-%u", ++frame_count_, static_cast<unsigned>(frame.frame_type));
        // The payload is written unchanged in either case; the type decides only the ending of the
        // name.
        const bool picture = frame.frame_type == 513 || frame.frame_type == 514;
        const Json header = {{"frame_type", frame.frame_type}, {"flags", frame.flags}, {"stream", frame.stream},
                             {"sequence", frame.sequence},     {"pc_time", frame.pc_time}, {"meta", frame.meta}};
        write_file(frames_ / (std::string(stem) + ".json"), header.dump() + "\n");
        write_file(frames_ / (std::string(stem) + (picture ? ".png" : ".bin")), frame.payload);
    }

    // A reference, so the Options must outlive the connection, as the one in main does.
    const Options& options_;
    // The context and the TLS settings are declared before ws_ because it is built from them, and
    // members are destroyed in reverse order.
    net::io_context ioc_;
    net::ssl::context ctx_;
    websocket::stream<beast::ssl_stream<tcp::socket>> ws_;
    beast::flat_buffer buffer_;
    // True from the start of a read until receive takes its result; read_done_ tells whether its
    // handler has run. Both can be true only within receive.
    bool reading_ = false;
    bool read_done_ = false;
    beast::error_code read_error_;
    fs::path frames_;
    std::ofstream replies_;
    // An empty object, so that paths can be looked up before the first snapshot; they are simply
    // not found.
    Json state_ = Json::object();
    Json reply_ = Json::object();
    // Below any revision from 0 up, so a first delta numbered 0 would still count as newer.
    long long rev_ = -1;
    long long next_id_ = 0;
    int frame_count_ = 0;
};

} // namespace

int main(int argc, char** argv)
{
    // Outside the try because parse reports a bad command line itself and exits with status 2.
    const Options o = parse(argc, argv);
    try {
        fs::create_directories(o.out);
        std::string credential = o.credential;
        // The new credential is saved before connecting, so it is kept even when the connection or
        // the script fails.
        if (!o.token.empty()) {
            credential = pair(o);
            write_file(o.out / "credential.txt", credential + "\n");
        }
        Connection connection(o, credential);
        std::ifstream file;
        if (o.script != "-") {
            file.open(o.script);
            if (!file)
                throw std::runtime_error("cannot read " + o.script);
        }
        std::istream& in = o.script == "-" ? std::cin : file;
        int number = 0;
        for (std::string line; std::getline(in, line);) {
            // Counts skipped lines too, so the number in an error matches the line in the script.
            ++number;
            // The carriage return is among the blanks, so an empty line with Windows line ends is
            // skipped as well. The first test also ensures that the index in the second one
            // exists.
            if (line.find_first_not_of(" \t\r") == std::string::npos || line[line.find_first_not_of(" \t")] == '#')
                continue;
            const Json step = Json::parse(line, nullptr, false);
            if (!step.is_object())
                throw std::runtime_error("script line " + std::to_string(number) + " is no JSON object");
            // The first kind that fits wins: an object with both "wait_state" and "name" is a
            // wait, and its command is not sent.
            if (step.contains("wait_state") && step["wait_state"].is_string())
                connection.wait_state(step["wait_state"].get<std::string>(),
                                      step.contains("equals") ? std::optional<Json>(step["equals"]) : std::nullopt);
            else if (step.contains("sleep") && step["sleep"].is_number())
                connection.sleep(step["sleep"].get<double>());
            else if (step.contains("name") && step["name"].is_string())
                connection.command(step);
            else
                throw std::runtime_error("script line " + std::to_string(number) + " is no command, wait or sleep");
        }
        // Reached only when every step has succeeded; after a failure no state.json is written,
        // while the replies and frames received so far remain.
        write_file(o.out / "state.json", connection.state().dump(2) + "\n");
    } catch (const std::exception& e) {
        std::cerr << "remote_cli: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
