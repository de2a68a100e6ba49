#include "remote/remote_host.h"

namespace remote_host {

void stop_after_crash() noexcept
{
    // No server or session exists in this build: the Web Interface is never
    // started, so there is nobody to tell.
}

} // namespace remote_host
