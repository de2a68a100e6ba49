// HTTPS request heads: the head within its limits and with one Host (none
// only in HTTP/1.0), then the routing with the Host and Origin checks, an
// absolute-form target, pairing, downloads and static files of a server that
// is not started, the cookie and bearer credentials, and paths. No answer may
// hold the file that lies outside the served folder behind a link, nor the
// hidden file inside it; a head the parser takes never fails the hook by its
// Host.
#include "fuzz_support.h"

#include "base/json_writer.h"
#include "remote/remote_http.h"
#include "remote/remote_server.h"
#include "remote/remote_text.h"

namespace {

class NoSession : public remote_server::Session {
public:
    std::string server_version() const override { return "1"; }
    std::vector<std::string> capabilities() const override { return {}; }
    remote_protocol::Json layout() const override { return nullptr; }
    void client_joined(const std::shared_ptr<remote_server::Client>&) override {}
    void command(const std::shared_ptr<remote_server::Client>&, const remote_protocol::Json&) override {}
    void client_left(const std::shared_ptr<remote_server::Client>&) override {}
};

// The double quotes keep echoes out: the answers that quote a request (the
// paired device's name) are JSON, which escapes them, so only the files
// themselves can hold this text.
const char* const SECRET = "outside \"the\" served folders";

remote_server::RemoteServer& server()
{
    static NoSession session;
    static remote_server::RemoteServer* s = [] {
        const std::filesystem::path root = fuzz::scratch();
        fuzz::write_file(root / "client/index.html", "<client>");
        fuzz::write_file(root / "client/sub/page.js", "js");
        fuzz::write_file(root / "api/protocol.md", "# api");
        fuzz::write_file(root / "help/index.html", "<help>");
        fuzz::write_file(root / "theme/fonts/Roboto-Bold.ttf", "font");
        fuzz::write_file(root / "secret.txt", SECRET);
        fuzz::write_file(root / "offered.csv", "a,b");
        fuzz::write_file(root / "client/.hidden.txt", SECRET);
        std::filesystem::create_symlink(root / "secret.txt", root / "client/link.txt");
        std::filesystem::create_directories(root / "tls");
        const remote_tls::TlsFiles files = remote_tls::ensure_certificates(
            root / "tls", std::vector<std::string>{"localhost"}, std::vector<std::string>{"127.0.0.1", "::1"});
        remote_server::ServerOptions options;
        options.client_dir = root / "client";
        options.api_dir = root / "api";
        options.help_dir = root / "help";
        options.license_path = root / "license.txt";
        options.theme_dir = root / "theme";
        auto* made = new remote_server::RemoteServer(files, "pairing-token", session, options);
        made->theme_images = {{"button", "png"}};
        made->offer_download(root / "offered.csv");
        return made;
    }();
    return *s;
}

} // namespace

// Made before the first input, so no input pays for it.
extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    server();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const remote_http::HeadParse head = remote_http::parse_head(fuzz::text(data, size));
    if (head.status == remote_http::HeadStatus::bad_request && head.refusal.empty())
        std::abort();
    if (head.status != remote_http::HeadStatus::complete)
        return 0;
    const remote_http::Request& request = head.request;
    const std::size_t hosts = request.headers("Host").size();
    if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1") || request.target.find('#') != std::string::npos)
        std::abort();
    if (!json_writer::is_utf8(remote_text::percent_decode(remote_http::split_uri(request.target).path)))
        std::abort();
    for (const std::string& cookie : request.headers("Cookie"))
        remote_http::parse_cookies(cookie);
    remote_server::cookie_credential(request);
    try {
        remote_server::bearer(request);
        const remote_server::Routed routed = server().process_request(request);
        if (const auto* answer = std::get_if<remote_http::Answer>(&routed))
            if (answer->body.find(SECRET) != std::string::npos)
                std::abort();
    } catch (const remote_http::RepeatedField&) {
    } catch (const std::system_error&) {
    }
    return 0;
}
