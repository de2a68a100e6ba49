// A stand-in for the remote session until the real one exists: it holds a
// test State, queues a snapshot to each client that joins, broadcasts the
// delta of each replace, answers "session.get_snapshot" and refuses every
// other command as unknown. It counts joins and leaves for tests.
#pragma once

#include "remote/remote_protocol.h"
#include "remote/remote_server.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class FakeSession : public remote_server::Session {
public:
    explicit FakeSession(remote_protocol::Json initial);

    // The server the deltas go out through; none until set.
    void attach(remote_server::RemoteServer* server);
    // Replaces the state and broadcasts its delta; the new revision.
    std::uint64_t replace(remote_protocol::Json new_state);
    remote_protocol::State& state() { return state_; }

    std::string server_version() const override;
    std::vector<std::string> capabilities() const override;
    remote_protocol::Json layout() const override;
    void client_joined(const std::shared_ptr<remote_server::Client>& client) override;
    void command(const std::shared_ptr<remote_server::Client>& client, const remote_protocol::Json& message) override;
    void client_left(const std::shared_ptr<remote_server::Client>& client) override;

    std::atomic<int> joined{0};
    std::atomic<int> left{0};
    std::atomic<int> commands{0};

private:
    remote_protocol::State state_;
    std::atomic<remote_server::RemoteServer*> server_{nullptr};
};
