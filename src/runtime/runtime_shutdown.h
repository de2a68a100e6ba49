// The end of the worker runtime, in its order: the shared pool (its
// dispatcher thread, then its workers), then the fork server and the workers
// it still has. Every wait has a deadline after which the process waited for
// is killed and that is logged, so the end always comes. Main runs it before
// it returns, while the process still has every thread it had: nothing of it
// runs from exit handlers or static destructors.
#pragma once

#include <functional>

namespace runtime_shutdown {

// Once per process; later calls do nothing. No worker starts afterwards.
// Then waits for the threads of start_thread still running, at most two
// seconds in all; one that has not ended by then is logged and left.
void shutdown();

// Runs `body` on a thread of its own that nobody joins, which ends when
// the body returns; shutdown() waits for it. A thread that ended only
// while main's static objects were destroyed would leave unfreed what the
// libraries keep per thread (Qt's font cache of a thread that drew text).
void start_thread(std::function<void()> body);

// Runs shutdown() when main's scope ends, also by an exception.
class AtEnd {
public:
    AtEnd() = default;
    ~AtEnd() { shutdown(); }
    AtEnd(const AtEnd&) = delete;
    AtEnd& operator=(const AtEnd&) = delete;
};

}  // namespace runtime_shutdown
