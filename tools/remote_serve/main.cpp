// Runs the Web Interface's server over the stand-in session, for trying the
// server from outside (curl, a browser, openssl):
//   remote_serve DIR [--host H] [--https-port N] [--http-port N]
//                    [--client-dir D] [--devices FILE] [--offer FILE]...
// DIR holds (or gets) the test CA and server certificate. The paired devices
// live in memory unless --devices names their file. Ports default to 0
// (any free one) on 127.0.0.1. Printed, one per line: "https_port N",
// "http_port N", "token T", "ca PATH", "fingerprint FP", "download PATH" per
// offer, then "ready". Commands on standard input, one per line:
//   offer FILE       offers a download, prints "download PATH"
//   advance SECONDS  moves the downloads' clock on, prints "ok"
//   state JSON       replaces the state and broadcasts the delta, prints "rev N"
//   stop [REASON]    stops the server ("off" by default), prints "stopped"
//   quit (or the end of input)  stops with "exit" and ends
#include "fake_session.h"

#include "remote/remote_devices.h"
#include "remote/remote_secrets.h"
#include "remote/remote_server.h"
#include "remote/remote_tls.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

void say(const std::string& line) { std::cout << line << std::endl; }

int usage()
{
    std::cerr << "usage: remote_serve DIR [--host H] [--https-port N] [--http-port N] [--client-dir D] [--devices FILE] [--offer FILE]...\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    remote_server::ServerOptions options;
    options.host = "127.0.0.1";
    options.https_port = 0;
    options.http_port = 0;
    std::vector<std::string> offers;
    std::optional<std::filesystem::path> devices_file;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        const std::string value = argv[++i];
        if (arg == "--host")
            options.host = value;
        else if (arg == "--https-port")
            options.https_port = std::stoi(value);
        else if (arg == "--http-port")
            options.http_port = std::stoi(value);
        else if (arg == "--client-dir")
            options.client_dir = value;
        else if (arg == "--devices")
            devices_file = value;
        else if (arg == "--offer")
            offers.push_back(value);
        else
            return usage();
    }
    std::atomic<double> advanced{0};
    options.monotonic = [&advanced] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count()
               + advanced.load();
    };

    try {
        const remote_tls::TlsFiles files = remote_tls::ensure_certificates(argv[1]);
        const std::string token = remote_secrets::random_token(24);
        remote_devices::DeviceStore devices(devices_file);
        options.devices = &devices;
        FakeSession session({{"title", "remote_serve"}, {"counter", 0}});
        remote_server::RemoteServer server(files, token, session, options);
        server.start();
        session.attach(&server);
        say("https_port " + std::to_string(server.https_port));
        say("http_port " + std::to_string(server.http_port));
        say("token " + token);
        say("ca " + files.ca_cert_path);
        say("fingerprint " + files.ca_fingerprint);
        for (const auto& file : offers)
            say("download " + server.offer_download(file));
        say("ready");

        std::string line;
        while (std::getline(std::cin, line)) {
            const auto blank = line.find(' ');
            const std::string command = line.substr(0, blank);
            const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
            try {
                if (command == "offer") {
                    say("download " + server.offer_download(rest));
                } else if (command == "advance") {
                    advanced = advanced.load() + std::stod(rest);
                    say("ok");
                } else if (command == "state") {
                    say("rev " + std::to_string(session.replace(remote_protocol::Json::parse(rest))));
                } else if (command == "stop") {
                    server.stop(rest.empty() ? "off" : rest);
                    say("stopped");
                } else if (command == "quit") {
                    break;
                } else {
                    say("error unknown command " + command);
                }
            } catch (const std::exception& e) {
                say(std::string("error ") + e.what());
            }
        }
        session.attach(nullptr);
        server.stop("exit");
    } catch (const std::exception& e) {
        std::cerr << "remote_serve: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
