// The User-Agent text of the program's downloads:
// "Ostrela/<build> (<system release version>; <machine>)".
#pragma once

#include <string>

namespace osapi_user_agent {

// Read afresh at each call; any thread, any process.
std::string get_user_agent_string();

} // namespace osapi_user_agent
