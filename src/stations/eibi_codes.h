// EiBi's code tables, read from its README (eibi_codes.txt): languages,
// countries, target areas and transmitter sites by country, so that the
// schedule's codes can be written out as names. Texts are ISO-8859-1 as in
// the file, one character a byte; every lookup falls back to the code itself
// (a site to the empty text). The tables are read as EiBi's editions write
// them: a heading found by its number and key word (even misspelt), the
// table of contents passed over, a code parted from its name by two white
// characters or a TAB, a bracketed translation after a name dropped, site
// lines indented by eight blanks or more, several sites on one line, codes
// joined by commas sharing a name, a broadcaster's name before its sites, a
// default site written as a sentence over several lines read whole, the
// first default of a country kept. A line of places with coordinates and
// no codes ("Regional Stations: Fuzhou:26N06-119E24 Lhasa:29N30-90E59",
// "Aizawl(10kW):23N43-92E43") files them as the country's places, none of
// them its default, nor the heading that introduces them.
// Reading is linear scans, no regular expression, and never fails.
#pragma once

#include "base/keyed_hash.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace eibi_codes {

// The headings of the current editions; is_codes_text looks for these two.
inline constexpr std::string_view _HEADING_LANGUAGES = "I) Language codes.";
inline constexpr std::string_view _HEADING_SITES = "IV) Transmitter site codes.";

// A place the site table lists with its coordinates and without a code.
struct Place {
    std::string name;         // "Aizawl"
    std::string coordinates;  // "23N43-92E43", as written
    bool operator==(const Place&) const = default;
};

class EiBiCodes {
public:
    // Empty tables for an empty text, else the tables of the README.
    explicit EiBiCodes(std::string_view text = {});

    // Whether the site table holds at least one entry.
    bool is_loaded() const { return !sites.empty(); }
    // The names of a code, or of codes joined by "," or "-" ("E/F").
    std::string language(std::string_view code) const;
    std::string country(std::string_view code) const;
    // Composes a direction prefix: "NAf" is "North Africa".
    std::string target(std::string_view code) const;
    // The site of a country; an empty code the country's default site; "".
    std::string site(std::string_view country, std::string_view code) const;

    keyed_hash::map<std::string, std::string> languages;
    keyed_hash::map<std::string, std::string> countries;
    keyed_hash::map<std::string, std::string> targets;
    std::map<std::pair<std::string, std::string>, std::string> sites;
    // country code -> its places with coordinates and no code, in the README's order
    std::map<std::string, std::vector<Place>> places;

private:
    void _parse(std::string_view text);
    void _parse_sites(const std::vector<std::string_view>& lines);
    // Files the name of a site description under each of its codes ("648,1296").
    void _add_site(std::string_view country, std::string_view codes, std::string_view description);
};

std::shared_ptr<const EiBiCodes> parse(std::string_view text);

// Whether the text is EiBi's README, not whatever else a server answered: it
// holds "I) Language codes." and "IV) Transmitter site codes." anywhere, or
// its language and site tables read.
bool is_codes_text(std::string_view text);

// The name rules, exposed for tests.
std::string _plain_name(std::string_view text);
std::string _language_name(std::string_view text);
std::string _site_name(std::string_view text);
// The places "name:coordinates" of a site text, each name before its colon
// back to the place before it or a heading's colon, its notes dropped;
// none when the text lists none.
std::vector<Place> _places(std::string_view text);
// The README's text cut into lines (LF, CR, CR LF, VT, FF, FS, GS, RS, NEL).
std::vector<std::string_view> _lines(std::string_view text);

} // namespace eibi_codes
