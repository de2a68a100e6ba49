// The remote parts over the real main window on the manual clock: a tile
// worker that carries its jobs out when asked, answering as the real one
// does, and a client that records what it is sent.
#pragma once

#include "session_fakes.h"
#include "window_frame_fixture.h"

#include "remote/remote_parts.h"
#include "remote/remote_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parts_fixture {

using Json = remote_protocol::Json;
namespace rp = remote_parts;

// Jobs wait until run(), which answers each with its ack, its error, or
// "internal", through the client's queue after what the work sent.
class SyncTiles : public rp::TileWorker {
public:
    void submit(const rp::ClientPtr& client, const Json& cmd_id, const std::string& name, rp::Work work) override
    {
        names.push_back(name);
        waiting.push_back({client, cmd_id, std::move(work)});
    }
    void stop() override {}
    rp::Work tiles(rp::ModelPtr, rp::ClientPtr, long long, std::string, std::vector<std::pair<long long, long long>>) override
    {
        return {};
    }
    rp::Work scale(rp::ModelPtr, rp::ClientPtr, std::string, double, long long, std::vector<long long>) override
    {
        return {};
    }
    rp::Work time_axis(rp::ModelPtr, long long) override { return {}; }
    void run()
    {
        auto jobs = std::move(waiting);
        waiting.clear();
        for (auto& job : jobs) {
            try {
                job.client->send(remote_protocol::make_ack(job.cmd_id, job.work(*this)));
            } catch (const remote_protocol::CommandFailed& e) {
                job.client->send(remote_protocol::make_error(job.cmd_id, e.code, e.message));
            } catch (const std::exception& e) {
                job.client->send(remote_protocol::make_error(job.cmd_id, "internal", e.what()));
            }
        }
    }
    struct Job {
        rp::ClientPtr client;
        Json cmd_id;
        rp::Work work;
    };
    std::vector<Job> waiting;
    std::vector<std::string> names;
};

// The code and message of a refused command.
template <class F>
std::pair<std::string, std::string> refusal(F&& command)
{
    try {
        command();
    } catch (const remote_protocol::CommandFailed& e) {
        return {e.code, e.message};
    }
    return {"", "accepted"};
}

} // namespace parts_fixture
