// The Web Interface of the real program on loopback and tools/remote_cli
// against it: a home that switches the interface on with a known pairing
// token, the client's run over a script, and what it received.
#pragma once

#include "free_port.h"
#include "window_e2e.h"

#include "base/json_value.h"

#include <QProcess>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace e2e {

using Value = json_value::Json;

// Two different free loopback ports.
struct RemotePorts {
    int https = free_port();
    int http = free_port();
    RemotePorts()
    {
        while (http == https)
            http = free_port();
    }
};

// A 1200 x 800 window whose Web Interface starts on the ports with `token`;
// ALSA's null device as the sound device, so playback runs.
struct RemoteHome : RemotePorts, Home {
    static constexpr const char* token = "e2e-pairing-token-0123456789abcd";
    RemoteHome()
        : Home(R"({"update": {"enable": "no"}, "gui": {"size": [1200, 800]}, "remote": {"enabled": true, "https_port": )" +
               std::to_string(https) + R"(, "http_port": )" + std::to_string(http) + R"(, "token": ")" + token + R"("}})")
    {
        null_sound_device();
    }
    // The CA the program writes at its first start.
    fs::path ca() const { return folder / "remote_tls" / "ostrela-ca.crt"; }
};

// Runs a program to its end (at most 180 s): its exit code, -1 when it
// crashed or was stopped; its standard error in `err`.
inline int run_program(const QString& program, const QStringList& arguments, std::string* err)
{
    QProcess p;
    p.start(program, arguments);
    if (!p.waitForFinished(test_deadline::left_ms()))
        p.kill();
    *err = p.readAllStandardError().toStdString();
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

inline std::string read_text(const fs::path& path)
{
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// remote_cli paired with the home's token running the script's lines, its
// output in `out`: its exit code (0 done), its standard error in `err`.
inline int run_remote_cli(const RemoteHome& home, const std::vector<Value>& script, const fs::path& out,
                          std::string* err)
{
    fs::create_directories(out);
    const fs::path file = out.parent_path() / (out.filename().string() + "-script.jsonl");
    {
        std::ofstream lines(file);
        for (const Value& line : script)
            lines << line.dump() << "\n";
    }
    if (!wait_for([&] { return fs::exists(home.ca()); })) {
        *err = "the program wrote no CA";
        return -1;
    }
    return run_program(REMOTE_CLI,
                       {"--port", QString::number(home.https), "--ca", QString::fromStdString(home.ca().string()),
                        "--token", home.token, "--out", QString::fromStdString(out.string()), "--timeout", "120",
                        QString::fromStdString(file.string())},
                       err);
}

// The text messages remote_cli received, in order.
inline std::vector<Value> received(const fs::path& out)
{
    std::vector<Value> messages;
    std::istringstream lines(read_text(out / "replies.jsonl"));
    for (std::string line; std::getline(lines, line);)
        messages.push_back(Value::parse(line));
    return messages;
}

// The answers (acks and errors) by their command's id.
inline std::map<std::string, Value> answers(const fs::path& out)
{
    std::map<std::string, Value> by_id;
    for (const Value& m : received(out))
        if ((m["kind"] == "ack" || m["kind"] == "error") && m["id"].is_string())
            by_id[m["id"].get<std::string>()] = m;
    return by_id;
}

// The state remote_cli held at its end.
inline Value final_state(const fs::path& out) { return Value::parse(read_text(out / "state.json")); }

} // namespace e2e
