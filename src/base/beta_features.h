// Features still under development: all shown in a development build, in a
// release only those named by the opt-in file ostr_betatest.json.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace beta_features {

inline constexpr const char* MW_CARRIERS = "mw_carriers";
inline constexpr const char* WEB_CLIENT = "web_client";

// Feature names in listing order.
const std::vector<std::string>& FEATURES();
// Display title of a feature name ("MW Carriers", "Web Client").
std::string TITLE(const std::string& feature);

// Reads which features are enabled (the file only in a release) and returns them.
std::set<std::string> load();
// load() as a release (true) or a development build (false) would.
std::set<std::string> load_as(bool is_release);
// Whether this run shows `feature`; loads first when nothing has.
bool enabled(const std::string& feature);
// Titles of the features the opt-in file turned on, in FEATURES order.
std::vector<std::string> unlocked();

// The feature names a file names (empty on any problem with it).
std::set<std::string> _read_file();

} // namespace beta_features
