#include "radio/playback_session_log.h"

#include <mutex>

namespace playback_session_log {

namespace {

struct Session {
    std::vector<Event> events;
};

struct Log {
    std::mutex lock;
    std::optional<Session> session;
};

Log& log()
{
    static Log l;
    return l;
}

}  // namespace

void mark(const std::string& text, std::optional<Date> playback_date)
{
    auto& l = log();
    std::lock_guard guard(l.lock);
    if (!l.session)
        l.session.emplace();
    l.session->events.push_back({"marker", text, std::chrono::system_clock::now(), playback_date});
}

std::vector<Event> events()
{
    auto& l = log();
    std::lock_guard guard(l.lock);
    return l.session ? l.session->events : std::vector<Event>{};
}

}  // namespace playback_session_log
