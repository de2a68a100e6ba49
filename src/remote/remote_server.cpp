/*
 * Answers the HTTPS requests of the Web Interface and queues messages for its connected clients.
 * process_request checks Host, target and Origin, then passes the request to pairing, offered
 * downloads, static files or the WebSocket upgrade. Each Client has a queue under its own lock_:
 * senders add items and wake the link, and take_next hands the items out until the queue is empty.
 * The link is called only after that lock is released. The server's lock_ guards its clients,
 * streams and downloads, and token_lock_ guards the pairing token.
 */
#include "remote/remote_server.h"

#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "remote/remote_secrets.h"
#include "remote/remote_text.h"
#include "remote/remote_theme.h"

#include <arpa/inet.h>

#include <algorithm>
#include <chrono>

namespace remote_server {

using remote_http::Answer;
using remote_http::Request;
namespace rp = remote_protocol;

const fs::path CLIENT_DIR = osapi_directories::get_installation_directory() / "remote_client";
const fs::path API_DIR = osapi_directories::get_installation_directory() / "remote_api";
const fs::path HELP_DIR = osapi_directories::get_help_path();
const fs::path LICENSE_PATH = osapi_directories::get_resources_path() / "license.txt";

// read refuses a file whose extension is missing here, so a new kind of client file needs an
// entry. Keys are lower case and include the dot, as extension_of returns them. Offered downloads
// fall back to this table after DOWNLOAD_TYPES.
const std::map<std::string, std::string> CONTENT_TYPES{
    {".html", "text/html; charset=utf-8"},
    {".js", "text/javascript; charset=utf-8"},
    {".css", "text/css; charset=utf-8"},
    {".json", "application/json; charset=utf-8"},
    {".md", "text/markdown; charset=utf-8"},
    {".png", "image/png"},
    {".svg", "image/svg+xml"},
    {".ico", "image/x-icon"},
    {".ttf", "font/ttf"},
    {".txt", "text/plain; charset=utf-8"},
    {".jpg", "image/jpeg"},
    {".gif", "image/gif"},
};

// Used for offered downloads only; an extension found in neither table goes out as
// application/octet-stream.
const std::map<std::string, std::string> DOWNLOAD_TYPES{
    {".csv", "text/csv; charset=utf-8"},
    {".ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {".wav", "audio/wav"},
    {".mp3", "audio/mpeg"},
    {".flac", "audio/flac"},
};

// The keys are the reasons in the protocol's SHUTDOWN_REASONS; keep the two in step.
const std::map<std::string, std::string> CLOSE_TEXTS{
    {"crash", "Ostrela crashed"},
    {"exit", "Ostrela closed"},
    {"off", "Web Interface switched off"},
};

// howto_page fills in {fp} and {https}; the latter stands twice, as the link and as its text. The
// braces of the style rules stay, since only these exact texts are replaced.
const std::string HOWTO = R"(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Ostrela certificate</title>
<style>
body { background: #3c3c3c; color: #fff; font: 16px Roboto, Arial, sans-serif; margin: 16px; }
a { color: #33b5e5; }
li { margin: 6px 0; }
code { word-break: break-all; }
</style>
</head>
<body>
<h2>Trust this Ostrela PC</h2>
<p>Do this once per tablet. Ostrela encrypts the connection with a certificate
of its own, which the tablet has to know.</p>
<p><a href="/ca.crt">Download the Ostrela certificate</a><br>
fingerprint (SHA-256): <code>{fp}</code></p>
<h3>iPad</h3>
<ol>
<li>Tap the link above in <b>Safari</b> and allow the profile download.</li>
<li>Settings &rarr; Profile Downloaded &rarr; Install.</li>
<li>Settings &rarr; General &rarr; About &rarr; Certificate Trust Settings &rarr; switch on the Ostrela CA.</li>
</ol>
<h3>Android</h3>
<ol>
<li>Tap the link above to download it.</li>
<li>Settings &rarr; Security &amp; privacy &rarr; More security settings &rarr; Encryption &amp; credentials
&rarr; Install a certificate &rarr; CA certificate, pick the downloaded file.</li>
</ol>
<p>Then scan the pairing code in Ostrela, Setup &rarr; Web Interface, or open
<a href="{https}">{https}</a></p>
</body>
</html>
)";

namespace {

// The extension of a file name's last component, lower case: from its last
// dot on, unless only dots stand before that dot.
std::string extension_of(const std::string& name)
{
    const auto slash = name.find_last_of('/');
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    const auto dot = base.find_last_of('.');
    // "x/Song.MP3" gives ".mp3", while ".profile" and "..a" give nothing: their first character
    // other than a dot comes after the last dot.
    if (dot == std::string::npos || base.find_first_not_of('.') >= dot)
        return "";
    return helpers::lower(base.substr(dot));
}

// Meant for 200 and 401, as any other status would also carry the reason "Unauthorized". no-store
// keeps a credential in the body out of caches.
Answer json_response(int status, const Json& body)
{
    Answer a;
    a.status = status;
    a.reason = status == 200 ? "OK" : "Unauthorized";
    a.body = json_writer::dumps(body);
    a.headers = {{"Content-Type", "application/json; charset=utf-8"},
                 {"Content-Length", std::to_string(a.body.size())},
                 {"Cache-Control", "no-store"}};
    return a;
}

// The cookie goes out with each successful answer of /pair and /device, so its lifetime starts
// anew each time. The body carries the credential only for a new pairing; HttpOnly hides the
// cookie from the page's scripts.
Answer device_response(const remote_devices::Device& device, const std::string& credential, bool is_new)
{
    Json body = {{"device", {{"id", device.id}, {"name", device.name}}}};
    if (is_new)
        body["credential"] = credential;
    Answer a = json_response(200, body);
    a.headers.emplace_back("Set-Cookie", std::string(DEVICE_COOKIE) + "=" + credential + "; Path=/; Max-Age="
                                             + std::to_string(DEVICE_COOKIE_SECONDS)
                                             + "; Secure; HttpOnly; SameSite=Strict");
    return a;
}

bool is_ascii(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The ASCII characters that Python's str.strip removes: space, tab to carriage return, and 0x1C to
// 0x1F, which C's isspace leaves out in the "C" locale.
bool is_python_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r') || (c >= '\x1c' && c <= '\x1f'); }

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Empty parts are kept, and an empty text gives one empty part. "/download/t/x" becomes "",
// "download", "t" and "x", which is why handle_download finds the token at index 2.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

void replace_all(std::string& text, const std::string& from, const std::string& to)
{
    // The search goes on behind the inserted text, so a replacement that contains from is not
    // replaced again. from must not be empty: an empty text is found at each position and the loop
    // would not end.
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

} // namespace

// Client

Client::Client(std::string address_, std::weak_ptr<detail::ClientLink> link, std::shared_ptr<detail::Gate> gate)
    : address(std::move(address_)), link_(std::move(link)), gate_(std::move(gate))
{
}

// Null means that the message had no JSON form and that the connection is already being closed, so
// the callers just skip the send. Must be called without lock_, which close takes.
std::shared_ptr<const std::string> Client::encoded(const Json& message)
{
    try {
        return std::make_shared<const std::string>(rp::encode(message));
    } catch (const std::exception&) {
        // As a send that failed: the connection goes.
        close(rp::CLOSE_CRASH);
        return nullptr;
    }
}

void Client::send(const Json& message)
{
    if (auto text = encoded(message))
        send_text(std::move(text));
}

void Client::send(Json&& message)
{
    std::shared_ptr<const std::string> text;
    {
        // The message is taken into this block so that its tree is freed before the text is
        // queued; a large message and its text then do not both stay in memory during the send.
        const Json taken = std::move(message);
        text = encoded(taken);
    }
    if (text)
        send_text(std::move(text));
}

void Client::send_text(std::shared_ptr<const std::string> text)
{
    Item item;
    item.data = std::move(text);
    enqueue(std::move(item));
}

void Client::send_binary(std::string bytes) { send_binary(std::make_shared<const std::string>(std::move(bytes))); }

void Client::send_binary(std::shared_ptr<const std::string> bytes)
{
    Item item;
    item.data = std::move(bytes);
    item.binary = true;
    enqueue(std::move(item));
}

void Client::enqueue(Item item)
{
    if (queue_item(std::move(item)))
        wake_writer();
}

// True tells the caller to call wake_writer, because the writer was idle. Before start_writer the
// items only collect, and a writer already at work comes to the new item by itself. The item must
// have data; close items enter the queue through queue_close instead.
bool Client::queue_item(Item item)
{
    bool wake = false;
    bool direct = false;
    {
        std::lock_guard guard(lock_);
        // After a close nothing more is sent, so nothing more is kept.
        if (writer_ == Writer::ended || closing_)
            return false;
        queued_bytes_ += item.data->size();
        queue_.push_back(std::move(item));
        // The new item is counted before the check, so a single item above the limit closes the
        // connection even when the queue was empty. queue_close then drops everything waiting,
        // this item included.
        if (queued_bytes_ > MAX_QUEUE_BYTES) {
            std::tie(direct, wake) = queue_close(rp::CLOSE_CRASH, QUEUE_FULL_TEXT, nullptr, false);
        } else if (writer_ == Writer::idle) {
            writer_ = Writer::writing;
            wake = true;
        }
    }
    // Done after the guard has gone, so that a link calling back into this client does not run
    // into a lock its own thread holds.
    if (direct)
        close_directly(rp::CLOSE_CRASH, QUEUE_FULL_TEXT);
    return wake;
}

// The caller must hold lock_. The result is {direct, wake}: direct asks for close_directly because
// no writer will empty the queue, wake asks for wake_writer because the writer was idle. Both are
// false while a writer is at work, as it reaches the close item by itself.
std::pair<bool, bool> Client::queue_close(int code, std::string reason, std::shared_ptr<const std::string> last,
                                          bool keep_texts)
{
    closing_ = true;
    if (keep_texts)
        std::erase_if(queue_, [this](const Item& item) {
            // This test must come before the size is read: a close item queued earlier has no
            // data, but it is not binary either and so stays.
            if (!item.binary)
                return false;
            queued_bytes_ -= item.data->size();
            return true;
        });
    else {
        queue_.clear();
        queued_bytes_ = 0;
    }
    // The last message goes behind any kept texts and ahead of the close item. MAX_QUEUE_BYTES is
    // not checked here, so a full queue cannot keep it out.
    if (last) {
        Item item;
        item.data = std::move(last);
        queued_bytes_ += item.data->size();
        queue_.push_back(std::move(item));
    }
    Item close_item;
    close_item.close = true;
    close_item.code = code;
    close_item.reason = std::move(reason);
    queue_.push_back(std::move(close_item));
    // Without a running writer nothing queued can be sent, so the last message and the kept texts
    // are dropped as well. Setting ended makes a later start_writer return at once, and the
    // notification releases wait_closed.
    if (writer_ == Writer::created || writer_ == Writer::ended) {
        writer_ = Writer::ended;
        queue_.clear();
        queued_bytes_ = 0;
        ended_.notify_all();
        return {true, false};
    }
    // Switching to writing here, under the lock, keeps a second sender from waking the same writer
    // again.
    if (writer_ == Writer::idle) {
        writer_ = Writer::writing;
        return {false, true};
    }
    return {false, false};
}

void Client::close(int code, std::string reason, const std::optional<Json>& last_message)
{
    close_queued(code, std::move(reason), last_message, false);
}

void Client::close_after_texts(int code, std::string reason, const std::optional<Json>& last_message)
{
    close_queued(code, std::move(reason), last_message, true);
}

// The last message is encoded before lock_ is taken, so a long one does not hold up other senders.
void Client::close_queued(int code, std::string reason, const std::optional<Json>& last_message, bool keep_texts)
{
    std::shared_ptr<const std::string> last;
    if (last_message) {
        try {
            last = std::make_shared<const std::string>(rp::encode(*last_message));
        } catch (const std::exception&) {
            // A last word without a JSON form is left out; the close still goes.
        }
    }
    bool direct = false;
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        // reason is copied rather than moved, since close_directly may still need it below.
        std::tie(direct, wake) = queue_close(code, reason, std::move(last), keep_texts);
    }
    if (direct)
        close_directly(code, std::move(reason));
    if (wake)
        wake_writer();
}

void Client::wait_closed(double seconds)
{
    std::unique_lock guard(lock_);
    // Waits only in the states idle and writing; a writer that was never started has nothing to
    // wait for. Negative seconds count as 0, and the caller is not told whether the writer ended
    // or the time ran out.
    ended_.wait_for(guard, std::chrono::duration<double>(std::max(seconds, 0.0)),
                    [&] { return writer_ != Writer::idle && writer_ != Writer::writing; });
}

// Takes effect only from the state created, so a second call does nothing. Items queued earlier
// are sent from now on; if a close came first, the state is already ended and no writer starts.
void Client::start_writer()
{
    bool wake = false;
    {
        std::lock_guard guard(lock_);
        if (writer_ != Writer::created)
            return;
        writer_ = queue_.empty() ? Writer::idle : Writer::writing;
        wake = writer_ == Writer::writing;
    }
    if (wake)
        wake_writer();
}

std::size_t Client::queued_bytes() const
{
    std::lock_guard guard(lock_);
    return queued_bytes_;
}

std::optional<Client::Item> Client::take_next()
{
    std::lock_guard guard(lock_);
    // An empty queue turns writing into idle under the same lock that queue_item takes. An item
    // that arrives just afterwards therefore finds idle and wakes the writer, so none is left
    // lying in the queue.
    if (writer_ != Writer::writing || queue_.empty()) {
        if (writer_ == Writer::writing)
            writer_ = Writer::idle;
        return std::nullopt;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    // A close item has no data and was never counted in queued_bytes_.
    if (item.data)
        queued_bytes_ -= item.data->size();
    return item;
}

// What is still queued is dropped, queue_item refuses new items from now on, and threads in
// wait_closed are released.
void Client::writer_ended()
{
    std::lock_guard guard(lock_);
    writer_ = Writer::ended;
    queue_.clear();
    queued_bytes_ = 0;
    ended_.notify_all();
}

void Client::wake_writer()
{
    // The gate stays locked (shared) during the call into the link, so a thread that takes it
    // exclusively to close it first waits for calls under way. link_ is weak: a link that is
    // already gone is skipped.
    std::shared_lock gate(gate_->lock);
    if (!gate_->open)
        return;
    if (const auto link = link_.lock())
        link->write_queued();
}

void Client::close_directly(int code, std::string reason)
{
    std::shared_lock gate(gate_->lock);
    if (!gate_->open)
        return;
    if (const auto link = link_.lock())
        link->close_now(code, std::move(reason));
}

// Credentials in requests

std::optional<std::string> cookie_credential(const Request& request)
{
    // A request may have several Cookie fields. One that cannot be parsed is skipped, not refused,
    // and the first device cookie with a value wins.
    for (const std::string& header : request.headers("Cookie")) {
        const auto cookies = remote_http::parse_cookies(header);
        if (!cookies)
            continue;
        for (const auto& [name, value] : *cookies)
            if (name == DEVICE_COOKIE && !value.empty())
                return value;
    }
    return std::nullopt;
}

std::optional<std::string> bearer(const Request& request)
{
    const std::string header = request.header("Authorization").value_or("");
    // The scheme must be written exactly like this, followed by a space. Further white space is
    // trimmed: "Bearer  abc " gives "abc", and a blank rest gives none.
    if (!header.starts_with("Bearer "))
        return std::nullopt;
    std::string_view rest = std::string_view(header).substr(7);
    while (!rest.empty() && is_python_ascii_space(rest.front()))
        rest.remove_prefix(1);
    while (!rest.empty() && is_python_ascii_space(rest.back()))
        rest.remove_suffix(1);
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

// Server record


void RemoteServer::set_token(std::string token)
{
    // An empty token turns pairing by token off, since handle_pair then refuses whatever is
    // presented.
    std::lock_guard guard(token_lock_);
    token_ = std::move(token);
}

// Closes the connections of the device but leaves its pairing record alone. The loop goes on after
// a match because one device may have several connections.
void RemoteServer::drop_device(const std::string& device_id)
{
    for (const auto& client : clients())
        if (client->device && client->device->id == device_id)
            client->close(rp::CLOSE_BAD_TOKEN, "device removed");
}

// A copy, so that callers can queue to clients or close them without holding lock_. A client
// removed in the meantime stays alive through its shared_ptr.
std::vector<std::shared_ptr<Client>> RemoteServer::clients() const
{
    std::lock_guard guard(lock_);
    return {clients_.begin(), clients_.end()};
}

void RemoteServer::broadcast(const Json& message)
{
    // Encoded once, and the queues of the clients share this one text.
    std::shared_ptr<const std::string> text;
    try {
        text = std::make_shared<const std::string>(rp::encode(message));
    } catch (const std::exception&) {
        // Every client's send fails alike: each is closed.
        for (const auto& client : clients())
            client->close(rp::CLOSE_CRASH);
        return;
    }
    queue_for_all({text}, false);
}

void RemoteServer::broadcast_binary(const std::string& bytes)
{
    queue_for_all({std::make_shared<const std::string>(bytes)}, true);
}

void RemoteServer::broadcast_binary(const std::vector<std::shared_ptr<const std::string>>& frames)
{
    queue_for_all(frames, true);
}

void RemoteServer::queue_for_all(const std::vector<std::shared_ptr<const std::string>>& data, bool binary)
{
    if (data.empty())
        return;
    // Writers are woken only after the data is queued for each client, so waking one does not
    // delay the queueing for the next.
    std::vector<std::shared_ptr<Client>> idle;
    for (const auto& client : clients()) {
        bool wake = false;
        for (const auto& bytes : data) {
            Client::Item item;
            item.data = bytes;
            item.binary = binary;
            // queue_item must stand left of the ||, or a wake already noted would skip the
            // remaining frames. With three frames for an idle client the first call returns true
            // and the others false, and wake stays true.
            wake = client->queue_item(std::move(item)) || wake;
        }
        if (wake)
            idle.push_back(client);
    }
    wake_writers(std::move(idle));
}

void RemoteServer::add_client(const std::shared_ptr<Client>& client)
{
    std::lock_guard guard(lock_);
    clients_.insert(client);
}

void RemoteServer::remove_client(const std::shared_ptr<Client>& client)
{
    std::lock_guard guard(lock_);
    clients_.erase(client);
}

bool RemoteServer::begin_stream(const std::shared_ptr<detail::Cuttable>& stream)
{
    std::lock_guard guard(lock_);
    // The check and the insertion share one lock, so no stream can slip into streams_ once
    // stopping_ has been set under it. On false the stream is not registered.
    if (stopping_)
        return false;
    streams_.insert(stream);
    return true;
}

void RemoteServer::end_stream(const std::shared_ptr<detail::Cuttable>& stream)
{
    std::lock_guard guard(lock_);
    streams_.erase(stream);
}

// Seconds on a monotonic clock, so a change of the wall clock does not move the expiry of
// downloads. options_.monotonic takes the place of the steady clock when it is set.
double RemoteServer::now() const { return options_.monotonic ? options_.monotonic() : steady_seconds(); }

// Offered downloads

std::string RemoteServer::offer_download(const fs::path& file_path, const std::string& name, bool inline_,
                                         std::shared_ptr<const void> keep)
{
    // 24 random bytes give 32 URL-safe characters. The token alone identifies the offer:
    // handle_download does not compare the name at the end of the path, which is there for the
    // reader of the URL.
    const std::string token = remote_secrets::random_token(24);
    const std::string shown = name.empty() ? file_path.filename().string() : name;
    // Called before the guard below, because it takes lock_ itself.
    expire_downloads();
    {
        std::lock_guard guard(lock_);
        // keep is stored with the offer, so what it owns lasts at least until the entry is
        // removed.
        downloads_[token] = Download{file_path, shown, inline_, now() + DOWNLOAD_SECONDS, std::move(keep)};
    }
    return "/download/" + token + "/" + remote_text::percent_encode(shown);
}

void RemoteServer::expire_downloads()
{
    const double t = now();
    std::vector<Download> expired;  // let go of outside the lock: what they keep may be files to remove
    {
        std::lock_guard guard(lock_);
        for (auto it = downloads_.begin(); it != downloads_.end();) {
            if (it->second.expiry < t) {
                expired.push_back(std::move(it->second));
                it = downloads_.erase(it);
            } else {
                ++it;
            }
        }
    }
}

Routed RemoteServer::handle_download(const std::string& path)
{
    const std::vector<std::string> parts = split(path, '/');
    // "." and ".." (also percent-encoded) name no offer
    if (std::any_of(parts.begin(), parts.end(), [](const std::string& part) { return part == "." || part == ".."; }))
        return remote_http::plain_text(404, "not found\n");
    std::optional<Download> entry;
    if (parts.size() >= 3) {
        std::lock_guard guard(lock_);
        // The entry is copied with its keep, so another thread that expires the offer meanwhile
        // cannot release the file before it is opened below.
        if (const auto it = downloads_.find(parts[2]); it != downloads_.end())
            entry = it->second;
    }
    // Expired offers leave the map only when expire_downloads runs, so the time is checked here
    // too. An unknown token and an expired one get the same answer.
    if (!entry || entry->expiry < now())
        return remote_http::plain_text(404, "not found\n");
    const std::string ext = extension_of(entry->name);
    std::string type = "application/octet-stream";
    if (const auto d = DOWNLOAD_TYPES.find(ext); d != DOWNLOAD_TYPES.end())
        type = d->second;
    else if (const auto c = CONTENT_TYPES.find(ext); c != CONTENT_TYPES.end())
        type = c->second;
    // The name goes out percent-encoded in the extended filename* form, which can carry characters
    // outside ASCII. nosniff holds the browser to the type chosen above.
    remote_http::Fields headers{
        {"Content-Type", type},
        {"Content-Disposition", std::string(entry->inline_ ? "inline" : "attachment") + "; filename*=UTF-8''"
                                    + remote_text::percent_encode(entry->name)},
        {"Cache-Control", "no-store"},
        {"X-Content-Type-Options", "nosniff"}};
    // Opened once without waiting: what is no regular file now (a FIFO, a
    // device, gone) is not found, and the size sent is the one at the open.
    std::shared_ptr<const file_access::OpenedFile> file;
    try {
        file = std::make_shared<const file_access::OpenedFile>(file_access::open_regular(entry->file_path));
    } catch (const file_access::Refused&) {
        return remote_http::plain_text(404, "not found\n");
    }
    const std::uint64_t size = file->size();
    headers.emplace_back("Content-Length", std::to_string(size));
    // A larger file is returned as a plan that keeps it open, to be sent piece by piece with its
    // Content-Length already fixed. A file of up to STREAM_BYTES is read whole here.
    if (size > STREAM_BYTES)
        return StreamPlan{std::move(file), size, std::move(headers)};
    return Answer{200, "OK", std::move(headers), file->read_all(STREAM_BYTES)};
}

// Pairing

Answer RemoteServer::handle_pair(const Request& request)
{
    // A device that is already paired keeps its credential and needs no token, so asking again
    // does not create a second record.
    if (const auto credential = cookie_credential(request))
        if (const auto device = devices_.authenticate(*credential, false))
            return device_response(*device, *credential, false);
    const auto presented = bearer(request);
    std::string token;
    {
        std::lock_guard guard(token_lock_);
        token = token_;
    }
    // The presented text must be tested for presence before it is read. While no token is set
    // nobody can pair this way.
    if (!presented || token.empty() || !is_ascii(*presented) || !remote_secrets::constant_time_equal(*presented, token))
        return json_response(401, {{"error", "bad_token"}});
    // The header carries the name percent-encoded. When nothing is left after cleaning, the name
    // is derived from the User-Agent.
    std::string name = remote_devices::clean_name(remote_text::percent_decode(request.header("X-Device-Name").value_or("")));
    if (name.empty())
        name = remote_devices::name_from_user_agent(request.header("User-Agent").value_or(""));
    const auto [device, credential] = devices_.pair(name);
    debug::debug_print("Remote device paired: " + device.name);
    return device_response(device, credential, true);
}

Answer RemoteServer::handle_device(const Request& request)
{
    // The cookie takes precedence: the Authorization header is read only when there is no device
    // cookie. A client that came with a bearer credential gets the cookie in the answer.
    auto credential = cookie_credential(request);
    if (!credential)
        credential = bearer(request);
    std::optional<remote_devices::Device> device;
    if (credential)
        device = devices_.authenticate(*credential, false);
    if (!device)
        return json_response(401, {{"error", "not_paired"}});
    return device_response(*device, *credential, false);
}

// Routing

bool RemoteServer::names_this_server(const remote_http::Authority& authority) const
{
    // The port counts as part of the name, so the right host with another port is refused.
    if (authority.port != https_port)
        return false;
    in_addr v4{};
    in6_addr v6{};
    char text[INET6_ADDRSTRLEN] = {};
    if (authority.ipv6) {
        // Parsing and printing again brings the different spellings of an address into one form
        // before the lookup: "0:0:0:0:0:0:0:1" becomes "::1". names.ips must hold addresses in the
        // form inet_ntop writes.
        return ::inet_pton(AF_INET6, authority.host.c_str(), &v6) == 1
               && ::inet_ntop(AF_INET6, &v6, text, sizeof text) && names.ips.contains(text);
    }
    if (::inet_pton(AF_INET, authority.host.c_str(), &v4) == 1)
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) && names.ips.contains(text);
    // Only a host that is no IPv4 literal gets here; DNS names are compared without regard to
    // case.
    return std::any_of(names.dns.begin(), names.dns.end(),
                       [&](const std::string& name) { return remote_http::equal_ignoring_case(name, authority.host); });
}

Routed RemoteServer::process_request(const Request& request)
{
    const remote_http::UriParts target = remote_http::split_uri(request.target);
    // Decoded once, before any comparison. The routes below, handle_download and static_file
    // therefore see "%2e%2e" as "..".
    std::string path = remote_text::percent_decode(target.path);
    // A Host this server does not go by (a name that leads here by DNS
    // rebinding) is refused on every path.
    const auto host_field = request.header("Host");
    const auto authority =
        host_field ? remote_http::parse_authority(*host_field, remote_http::HTTPS_DEFAULT_PORT) : std::nullopt;
    // A request without a Host field passes this test, but it has no authority then, so an Origin
    // on the routes below or an absolute target is refused.
    if (host_field && !(authority && names_this_server(*authority)))
        return remote_http::plain_text(403, "foreign host\n");
    // An absolute-form target (RFC 9112 section 3.2.2) stands for its path
    // only where it names this https server as the Host does.
    if (!target.scheme.empty()) {
        const auto named = remote_http::parse_authority(target.netloc, remote_http::HTTPS_DEFAULT_PORT);
        if (target.scheme != "https" || !named || !authority || *named != *authority)
            return remote_http::plain_text(400, "foreign target\n");
        if (path.empty())
            path = "/";
    }
    if (path == "/ws" || path == "/pair" || path == "/device") {
        // A browser's origin must be this very server: https, the host as
        // the Host field writes it, the port.
        if (const auto origin = request.header("Origin")) {
            const remote_http::UriParts parts = remote_http::split_uri(*origin);
            // An origin is only scheme, host and port. The search for "?" and "#" also catches an
            // empty query or fragment, which may leave the parsed parts empty.
            const bool bare = parts.path.empty() && parts.query.empty() && parts.fragment.empty()
                              && origin->find_first_of("?#") == std::string::npos;
            const auto from = remote_http::parse_authority(parts.netloc, remote_http::HTTPS_DEFAULT_PORT);
            if (parts.scheme != "https" || !bare || !from || !authority || *from != *authority)
                return remote_http::plain_text(403, "foreign origin\n");
        }
        if (path == "/pair")
            return handle_pair(request);
        if (path == "/device")
            return handle_device(request);
        return Upgrade{};
    }
    if (path.starts_with("/download/"))
        return handle_download(path);
    const auto file = static_file(path);
    if (!file)
        return remote_http::plain_text(404, "not found\n");
    // no-cache lets the browser keep a copy but makes it ask again before using it. The security
    // policy allows content from this server, data and blob images, and inline styles.
    return Answer{200,
                  "OK",
                  {{"Content-Type", file->second},
                   {"Content-Length", std::to_string(file->first.size())},
                   {"Cache-Control", "no-cache"},
                   {"X-Content-Type-Options", "nosniff"},
                   {"Content-Security-Policy", "default-src 'self'; img-src 'self' data: blob:; connect-src 'self'; "
                                               "style-src 'self' 'unsafe-inline'"}},
                  std::move(file->first)};
}

// Static files

namespace {

// "." and ".." count as hidden, an empty name does not; doubled and trailing slashes therefore
// pass the check in static_file.
bool hidden(const std::string& name) { return name.starts_with('.'); }

// The real, absolute form of a path (links followed); none when it cannot be made.
std::optional<fs::path> real_path(const fs::path& path)
{
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec);
    if (ec)
        return std::nullopt;
    // weakly_canonical follows links in the part of the path that exists and accepts a missing
    // tail, so a result does not mean that the file exists.
    fs::path real = fs::weakly_canonical(absolute, ec);
    if (ec)
        return std::nullopt;
    return real;
}

bool inside(const fs::path& real_file, const fs::path& real_root)
{
    // The added slash keeps "/srv/web2/a" from counting as inside "/srv/web". The root itself is
    // not inside either.
    return real_file.string().starts_with(real_root.string() + "/");
}

// The segments of a relative URL path joined by single slashes.
std::string joined(const std::string& relative)
{
    std::string out;
    for (const std::string& segment : split(relative, '/'))
        if (!segment.empty())
            out += (out.empty() ? "" : "/") + segment;
    return out;
}

} // namespace

std::set<std::string> RemoteServer::served_paths(const Roots& roots)
{
    std::set<std::string> paths;
    for (const auto& [prefix, root] : roots) {
        const auto real_root = real_path(root.first);
        std::error_code ec;
        if (!real_root || !fs::is_directory(*real_root, ec))
            continue;
        // An error ends the walk of this root and keeps the paths found so far. Links to
        // directories are not entered, as the option to follow them is not given.
        for (fs::recursive_directory_iterator it(root.first, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code entry_ec;
            if (hidden(it->path().filename().string())) {
                // Without this a hidden folder would be skipped itself, but its contents would
                // still be visited.
                if (it->is_directory(entry_ec))
                    it.disable_recursion_pending();
                continue;
            }
            const auto real_file = real_path(it->path());
            if (!real_file || !inside(*real_file, *real_root) || !fs::is_regular_file(*real_file, entry_ec))
                continue;
            // The path is built from the entry's own name, not from the target of a link, so a
            // linked file is served under the name of the link.
            const fs::path relative = it->path().lexically_relative(root.first);
            paths.insert(prefix + relative.generic_string());
        }
    }
    return paths;
}

std::optional<std::pair<std::string, std::string>> RemoteServer::static_file(const std::string& path) const
{
    // The length is given because the set contains a NUL character, at which a plain C string
    // would end.
    if (!path.starts_with('/') || path.find_first_of(std::string_view("\\\0:", 3)) != std::string::npos)
        return std::nullopt;
    // no hidden name, and so no "." or ".." either
    for (const std::string& segment : split(path, '/'))
        if (hidden(segment))
            return std::nullopt;
    if (path.starts_with(THEME_PREFIX)) {
        const std::string rest = path.substr(std::string_view(THEME_PREFIX).size());
        if (!rest.ends_with(".png"))
            return std::nullopt;
        // The key is the name without ".png": a rest of "knob.png" looks up "knob".
        const auto it = theme_images.find(rest.substr(0, rest.size() - 4));
        if (it == theme_images.end())
            return std::nullopt;
        return std::make_pair(it->second, std::string("image/png"));
    }
    if (path.starts_with(FONT_PREFIX)) {
        const auto font = remote_theme::font_path(path.substr(std::string_view(FONT_PREFIX).size()),
                                                  options_.theme_dir);
        return font ? read(*font) : std::nullopt;
    }
    if (path == "/license.txt")
        return read(license_path);
    // The first root whose prefix matches decides, even when it does not have the file. A longer
    // prefix must therefore come before a shorter one that it begins with.
    for (const auto& [prefix, root] : roots) {
        if (!path.starts_with(prefix))
            continue;
        std::string relative = path.substr(prefix.size());
        // A folder stands for its default file, root.second: with "index.html" there, "a/" becomes
        // "a/index.html".
        if (relative.empty() || relative.ends_with('/'))
            relative += root.second;
        // Doubled slashes are collapsed because served holds paths with single ones; "a//b.js" is
        // looked up as "a/b.js".
        relative = joined(relative);
        // Only paths found when served was built are answered, so a file added to a root later is
        // not found.
        if (!served.contains(prefix + relative))
            return std::nullopt;
        // what was served when the server was made may have changed since: a
        // link now leading out of its root is not followed
        const auto real_root = real_path(root.first);
        if (!real_root)
            return std::nullopt;
        return read(root.first / relative, *real_root);
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> RemoteServer::read(const fs::path& file_path,
                                                                      const std::optional<fs::path>& real_root)
{
    std::optional<file_access::OpenedFile> file;
    try {
        file.emplace(file_access::open_regular(file_path));
    } catch (const file_access::Refused& refused) {
        using Why = file_access::Refused::Why;
        // Just these two reasons mean "not found"; any other refusal is passed on to the caller.
        if (refused.why() == Why::missing || refused.why() == Why::not_regular)
            return std::nullopt;
        throw;
    }
    // Asked of the opened file rather than of file_path, so a link that changes after the opening
    // cannot make the check look at another file.
    const fs::path real_file = file->real_path();
    if (real_root && !inside(real_file, *real_root))
        return std::nullopt;
    // in a folder a link's type is that of the file it leads to
    const auto type = CONTENT_TYPES.find(extension_of((real_root ? real_file : file_path).filename().string()));
    if (type == CONTENT_TYPES.end())
        return std::nullopt;
    return std::make_pair(file->read_all(MAX_STATIC_BYTES), type->second);
}

// Certificate port's page

std::string RemoteServer::https_url() const
{
    // Without a primary IPv4 address the URL points to this computer itself, which a tablet cannot
    // use but which keeps the link well formed.
    std::string address = remote_tls::primary_ipv4_address().value_or("");
    if (address.empty())
        address = "127.0.0.1";
    return "https://" + address + ":" + std::to_string(https_port) + "/";
}

std::string RemoteServer::howto_page() const
{
    std::string page = HOWTO;
    replace_all(page, "{fp}", tls_files.ca_fingerprint);
    replace_all(page, "{https}", https_url());
    return page;
}

} // namespace remote_server
