/*
 * Keeps one JSON state and passes it on in two ways: a whole snapshot goes to a single client,
 * when it joins or asks, while the delta from a replace goes to the attached server for broadcast.
 * Before attach is given a server, and again once it is given null, that delta is dropped.
 */
#include "fake_session.h"

#include "base/version.h"

namespace rp = remote_protocol;

FakeSession::FakeSession(rp::Json initial) : state_(std::move(initial)) {}

void FakeSession::attach(remote_server::RemoteServer* server) { server_ = server; }

std::uint64_t FakeSession::replace(rp::Json new_state)
{
    state_.replace(std::move(new_state), [this](const rp::Json& delta) {
        // A single load serves both the test and the call, so an attach(nullptr) on another thread
        // cannot put a null between them.
        if (auto* server = server_.load())
            server->broadcast(delta);
    });
    return state_.revision();
}

std::string FakeSession::server_version() const { return std::to_string(version::program_build); }

std::vector<std::string> FakeSession::capabilities() const { return rp::CAPABILITIES; }

rp::Json FakeSession::layout() const { return {{"player", "right"}, {"buttons", "left"}, {"mono_font_size", 15}}; }

void FakeSession::client_joined(const std::shared_ptr<remote_server::Client>& client)
{
    state_.snapshot([&](const rp::Json& snapshot) { client->send(snapshot); });
    ++joined;
}

void FakeSession::command(const std::shared_ptr<remote_server::Client>& client, const rp::Json& message)
{
    // Counted before the name is looked at, so refused commands count too.
    ++commands;
    const std::string name = message.at("name");
    if (name == "session.get_snapshot") {
        state_.snapshot([&](const rp::Json& snapshot) { client->send(snapshot); });
        client->send(rp::make_ack(message.at("id")));
        return;
    }
    client->send(rp::make_error(message.at("id"), "unknown_command", "unknown command " + name));
}

void FakeSession::client_left(const std::shared_ptr<remote_server::Client>&) { ++left; }
