// Identity of the running build: name, author, build number, version text.
#pragma once

#include "base/svnversion.h"

#include <optional>
#include <string>

namespace version {

// Build number of a development build (nine digits on purpose).
inline constexpr long long development_build = 999999990;

struct Identity {
    std::string program_name;
    std::string program_author;
    std::string program_note;
    long long program_build;
    std::string program_version;
    bool is_release;
};

// The identity of a build whose build number is `build` (none: development).
Identity make_identity(std::optional<long long> build);

inline const Identity identity = make_identity(svnversion::version);

inline const std::string& program_name = identity.program_name;
inline const std::string& program_author = identity.program_author;
inline const std::string& program_note = identity.program_note;
inline constexpr long long program_build = svnversion::version.value_or(development_build);
inline const std::string& program_version = identity.program_version;
inline constexpr bool is_release = svnversion::version.has_value();

// The project's version number ("0.1"), the same for every build of it.
extern const char* const project_version;

// Where users send crash reports and corrupted store files (a build setting).
inline constexpr const char* maker_email =
#ifdef OSTRELA_MAKER_EMAIL
    OSTRELA_MAKER_EMAIL;
#else
    "support@ostrela.example";
#endif

// Host of the maker's web server (version files, home page; a build setting).
inline constexpr const char* maker_web_host =
#ifdef OSTRELA_MAKER_WEB_HOST
    OSTRELA_MAKER_WEB_HOST;
#else
    "www.ostrela.example";
#endif

} // namespace version
