/*
 * Fills in a build's identity from its optional build number, which alone decides the stored
 * number, the version text and the release flag.
 */
#include "base/version.h"

#include <fmt/format.h>

namespace version {

const char* const project_version = OSTRELA_VERSION;

Identity make_identity(std::optional<long long> build)
{
    Identity id;
    id.program_name = "Ostrela";
    id.program_author = "Mirek Andersal";
    id.program_note = "Long-distance reception of broadcast bands with software-defined receivers";
    id.is_release = build.has_value();
    id.program_build = build.value_or(development_build);
    // Build 512 gives "rev. 512".
    id.program_version = build ? fmt::format("rev. {}", *build) : std::string("development version");
    return id;
}

} // namespace version
