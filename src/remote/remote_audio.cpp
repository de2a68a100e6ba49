#include "remote/remote_audio.h"

#include <pthread.h>

#include <system_error>
#include <thread>

namespace remote_audio {

namespace rp = remote_protocol;

RemoteAudio::RemoteAudio(remote_window::RadioAudio& radio) : radio_(radio) {}

RemoteAudio::~RemoteAudio() { shared_->running = false; }

ClientPtr RemoteAudio::Shared::receiver() const
{
    const auto* client = std::get_if<ClientPtr>(&owner);
    return client && listeners.count(*client) ? *client : nullptr;
}

void RemoteAudio::start()
{
    shared_->running = true;
    remote_window::RadioAudio::Reader reader = radio_.audio_reader();
    std::thread thread(run, shared_, std::move(reader));
    pthread_setname_np(thread.native_handle(), "remote audio");
    thread.detach();
}

void RemoteAudio::stop()
{
    shared_->running = false;
    {
        std::lock_guard guard(shared_->lock);
        shared_->listeners.clear();
        shared_->owner = Pc{};
    }
    apply(true);
}

bool RemoteAudio::owner_is(const ClientPtr& client) const
{
    std::lock_guard guard(shared_->lock);
    const auto* owner = std::get_if<ClientPtr>(&shared_->owner);
    return owner && client && *owner == client;
}

bool RemoteAudio::is_listening(const ClientPtr& client) const
{
    std::lock_guard guard(shared_->lock);
    return shared_->listeners.count(client) > 0;
}

bool RemoteAudio::owned_by_tablet() const
{
    std::lock_guard guard(shared_->lock);
    return !std::holds_alternative<Pc>(shared_->owner);
}

ClientPtr RemoteAudio::owning_client() const
{
    std::lock_guard guard(shared_->lock);
    const auto* owner = std::get_if<ClientPtr>(&shared_->owner);
    return owner ? *owner : nullptr;
}

int RemoteAudio::listeners() const
{
    std::lock_guard guard(shared_->lock);
    return static_cast<int>(shared_->listeners.size());
}

std::string RemoteAudio::owner() const
{
    std::lock_guard guard(shared_->lock);
    if (std::holds_alternative<Pc>(shared_->owner))
        return PC;
    if (std::holds_alternative<Nobody>(shared_->owner))
        return NOBODY;
    const auto& welcome = std::get<ClientPtr>(shared_->owner)->welcome;
    const auto session = welcome.is_object() ? welcome.find("session") : welcome.end();
    return session != welcome.end() && session->is_string() ? session->get<std::string>() : std::string();
}

std::uint64_t RemoteAudio::started_by(const ClientPtr& client)
{
    std::uint64_t start = 0;
    {
        std::lock_guard guard(shared_->lock);
        shared_->owner = client ? Owner(client) : Owner(Pc{});
        shared_->stream.reset();
        start = ++shared_->starts;
    }
    apply();
    return start;
}

bool RemoteAudio::is_latest_start(std::uint64_t start) const
{
    std::lock_guard guard(shared_->lock);
    return start == shared_->starts;
}

void RemoteAudio::listen(const ClientPtr& client, bool on)
{
    {
        std::lock_guard guard(shared_->lock);
        if (on)
            shared_->listeners.insert(client);
        else
            shared_->listeners.erase(client);
    }
    apply();
}

bool RemoteAudio::client_left(const ClientPtr& client)
{
    bool owned = false;
    {
        std::lock_guard guard(shared_->lock);
        shared_->listeners.erase(client);
        const auto* owner = std::get_if<ClientPtr>(&shared_->owner);
        owned = owner && *owner == client;
        if (owned)
            shared_->owner = Nobody{};
    }
    apply();
    return owned;
}

void RemoteAudio::apply(bool last)
{
    std::lock_guard order(apply_lock_);
    if (stopped_)
        return;
    stopped_ = last;
    bool pc_owns = false;
    bool on_tablet = false;
    {
        std::lock_guard guard(shared_->lock);
        pc_owns = std::holds_alternative<Pc>(shared_->owner);
        on_tablet = shared_->receiver() != nullptr;
    }
    radio_.set_remote_audio(on_tablet, !pc_owns);
}

void RemoteAudio::run(std::shared_ptr<Shared> shared, remote_window::RadioAudio::Reader reader)
{
    if (!reader)
        return;
    while (shared->running) {
        std::optional<remote_window::AudioBlock> block;
        try {
            block = reader(WAIT_SECONDS);
        } catch (const std::exception&) {
            // the queue broke (the radio shut down): no more audio this session
            return;
        }
        if (!block)
            continue;
        ClientPtr receiver;
        std::uint32_t sequence = 0;
        unsigned flags = 0;
        {
            std::lock_guard guard(shared->lock);
            receiver = shared->receiver();
            if (!receiver)
                continue;
            sequence = shared->sequence.load() + 1;
            shared->sequence = sequence;
            flags = shared->stream != block->request_id ? rp::FRAME_FLAG_MARKER : 0;
            shared->stream = block->request_id;
        }
        const rp::Json meta{{"rate", block->sample_rate}, {"channels", 2}, {"stream", block->request_id}};
        receiver->send_binary(rp::encode_frame(FRAME_AUDIO_PCM16, 0, sequence, meta, block->pcm, flags));
    }
}

} // namespace remote_audio
