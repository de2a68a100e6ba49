// The Web Interface's host: its server and the tablet session.
#pragma once

namespace remote_host {

// After a crash: detaches the tablet session and stops the server with the
// reason "crash", telling connected clients. Does nothing when the Web
// Interface was never started; never throws.
void stop_after_crash() noexcept;

} // namespace remote_host
