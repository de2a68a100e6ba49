#include "radio/ostrelaRadio.h"

namespace ostrelaRadio {

std::pair<bool, std::string> ostrelaRadio::radio_shutdown(double /*timeout*/)
{
    // Nothing starts the stage processes yet, so there is never one to stop.
    return {true, std::string()};
}

} // namespace ostrelaRadio
