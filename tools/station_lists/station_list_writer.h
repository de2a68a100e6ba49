// Writes station list files of the formats the program reads (MWLIST
// turtle.txt, FMSCAN AM and FM csv, ILGRadio csv, the AOKI and EiBi
// schedules and EiBi's README) and zip archives of them, for tests,
// benchmarks and the station_lists program. Texts are ISO-8859-1
// bytes; every field is placed exactly as the format asks, a text cut to its
// column where the format has one, nothing else checked.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace station_list_writer {

// The 55-character MWLIST header.
std::string turtle_header();

struct TurtleEntry {
    std::string channel = "1602";
    std::string itu = "E";
    std::string names = "Radio Example,Town,Area";  // station, location, area
    std::string exact;
    std::string power_day;
    std::string power_night;
    std::string times;
    std::string remarks;
    std::string id = "1";
};
// Characters of the column of station, location and area.
inline constexpr std::size_t kTurtleNamesWidth = 40;
// One entry line at the fixed columns, each text cut to its column's width
// (no line end).
std::string turtle_line(const TurtleEntry& entry);
// A UTF-8 text in the lists' ISO-8859-1, one byte a character: a character
// beyond U+00FF, or bytes that are no UTF-8, as "?".
std::string latin1_of_utf8(const std::string& text);
// Header line, then the entries, each line ending in `eol`.
std::string turtle_file(const std::vector<TurtleEntry>& entries, const std::string& eol = "\n");

// A rule line of 80 "=".
std::string fmlist_rule();
struct FmEntry {
    std::string frequency = "98500";
    std::string itu = "D";
    std::string language = "G";
    std::string station = "Radio FM";
    std::string location = "Berlin";
    std::string power = "10";
    std::string ps = "RADIO";
    std::string pi = "D3C3";
    std::string id = "42";
};
struct AmEntry {
    std::string frequency = "1485";
    std::string itu = "E";
    std::string language = "S";
    std::string station = "Radio AM";
    std::string location = "Madrid";
    std::string power = "5";
    std::string times = "0000-2400";
    std::string offset;
    std::string id = "7";
};
// 18 and 20 fields joined by ";".
std::string fm_line(const FmEntry& entry);
std::string am_line(const AmEntry& entry);
// Two header text lines, the rule line, a column header line, the lines.
std::string fmlist_file(const std::vector<std::string>& station_lines, const std::string& eol = "\n");
// An AM or FM list of `lines` station lines on the band's channels.
std::string fmlist_sample(std::size_t lines, bool am);

std::string ilgradio_header();
struct IlgEntry {
    std::string frequency = "5995";
    std::string station = "Radio Mali";
    std::string times = "0000-2400";
    std::string days = "1234567";
    std::string language = "French";
    std::string target = "WAf";
    std::string location = "Bamako";
    std::string power = "50";
    std::string remarks;
    std::string itu = "MLI";
    std::string notes;
    std::string callsign;
    std::size_t length = 398;  // characters without the line end
};
// The line at its columns, padded to `length` with ";" between the fields.
std::string ilgradio_line(const IlgEntry& entry);
std::string ilgradio_file(const std::vector<std::string>& lines, const std::string& eol = "\r\n");
// A list of about `lines` station lines over many channels (with band
// separator rows), as large as ILGRadio's list A at 88 000 lines.
std::string ilgradio_sample(std::size_t lines, const std::string& eol = "\r\n");
// A MWLIST database of `lines` entries on the medium-wave channels.
std::string turtle_sample(std::size_t lines);

// The AOKI listing: a title line, the column header, the station lines at
// their fixed columns, two legend lines.
std::string aoki_header();
struct AokiEntry {
    std::string frequency = "6000";
    std::string flag;
    std::string station = "Radio Example";
    std::string times = "0600-0800";
    std::string days = "1234567";
    std::string language = "English";
    std::string power = "250";
    std::string azimuth = "315";
    std::string location = "Kranji";
    std::string itu = "SNG";
    std::string coordinates = "012345N1034512E";
    std::string remarks;
    // Blanks missing from the padding of the station or the site column:
    // everything right of it sits that much further left.
    std::size_t lost_in_station = 0;
    std::size_t lost_in_location = 0;
};
std::string aoki_line(const AokiEntry& entry);
std::string aoki_file(const std::vector<std::string>& lines, const std::string& eol = "\n");
// About `lines` station lines over the shortwave channels (a few MB).
std::string aoki_sample(std::size_t lines);

// The EiBi schedule: the header line, then lines of eleven fields.
std::string eibi_header();
struct EibiEntry {
    std::string frequency = "6070";
    std::string times = "0000-2400";
    std::string days;
    std::string country = "CAN";
    std::string station = "CFRX Toronto";
    std::string language = "E";
    std::string target = "ENAm";
    std::string site;
    std::string persistence;
    std::string start;
    std::string stop;
};
std::string eibi_line(const EibiEntry& entry);
std::string eibi_file(const std::vector<std::string>& lines, const std::string& eol = "\n");
// About `lines` station lines (EiBi's season file holds about 9 500).
std::string eibi_sample(std::size_t lines);
// EiBi's README with its four code tables: a small one the tests know, and
// with `padding` further entries of each table, one of real size.
std::string eibi_readme(std::size_t padding = 0);
// The README as older editions wrote it (CR LF lines): a table of contents
// that names the headings, a misspelt language heading, German names in
// brackets far right of the language names, country codes parted from their
// names by a TAB; site lines indented by nine blanks, a site code of four
// digits, a site inline after the default (", except j-Jeddah"), blanks
// around a site code's dash, default sites that are a sentence over two
// lines. ISO-8859-1, as EiBi's files are.
std::string eibi_readme_older_edition();

// A zip archive (deflated members, in the order given).
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& members);

} // namespace station_list_writer
