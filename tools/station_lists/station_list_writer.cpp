/*
 * Builds sample station lists in several text formats and returns each as a string of bytes. The
 * work is layered: a line function lays out one entry, a file function adds the header and line
 * ends, and a sample function invents entries from a running index, so the same count gives the
 * same bytes. Some formats have fixed columns, counted in bytes, and the others join their fields
 * with semicolons. The functions share no changing state and can be called in any order. Only
 * zip_archive touches the disk, through a temporary file that it reads back and removes.
 */
#include "station_list_writer.h"

#include <fmt/format.h>
#include <zip.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <unistd.h>

namespace station_list_writer {

namespace {

// Overwrites the line from byte `at` on, first lengthening it with blanks if it is too short:
// "abc" with "x" placed at 5 becomes "abc  x". The text is not cut, so one that is too long runs
// into the next column, where a later call may overwrite it.
void place(std::string& line, std::size_t at, const std::string& text)
{
    if (line.size() < at + text.size())
        line.resize(at + text.size(), ' ');
    line.replace(at, text.size(), text);
}

// Empty fields keep their separators, so every field stays at its position: "a", "" and "b" give
// "a;;b". Nothing follows the last field, and an empty list gives an empty string.
std::string join(const std::vector<std::string>& fields, const std::string& separator)
{
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i)
        out += (i ? separator : "") + fields[i];
    return out;
}

} // namespace

// Each \x95 is one byte, which puts "ITU" at byte 10 and "Station" at byte 15, where turtle_line
// writes those cells. A hex escape swallows all hex digits after it, so text that follows one
// directly must not begin with 0-9 or a-f.
std::string turtle_header() { return "Tag\x95kHz.\x95\x95ITU\x95\x95Station, location and Area.............."; }

// The line is always 355 bytes long, because the last column ends there (347 + 8) and every text
// is cut to its width.
std::string turtle_line(const TurtleEntry& e)
{
    std::string line(355, ' ');
    // each text cut to its column (a byte is a character of the format's ISO-8859-1)
    const auto cell = [&line](std::size_t at, std::size_t width, const std::string& text) {
        place(line, at, text.substr(0, width));
    };
    place(line, 0, "MW");
    cell(3, 4, e.channel);
    cell(10, 3, e.itu);
    cell(15, kTurtleNamesWidth, e.names);
    cell(56, 9, e.exact);
    cell(66, 6, e.power_day);
    cell(73, 6, e.power_night);
    cell(100, 9, e.times);
    // Fills bytes 126 to 346, so a remark of full length touches the id at 347 with no blank
    // between them.
    cell(126, 221, e.remarks);
    cell(347, 8, e.id);
    return line;
}

// Gives one byte for each character, so the result can be cut by bytes. Characters outside
// ISO-8859-1 become a single '?', however many bytes they had: the three bytes of a euro sign give
// one.
std::string latin1_of_utf8(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += text[i];
            continue;
        }
        // The lead byte tells how long the sequence should be. A continuation byte without a lead
        // counts as 1 and ends as '?'.
        std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        std::size_t end = i + 1;
        // Stops at the first byte that is no continuation, so a broken sequence does not swallow
        // what follows: 0xC3 before "a" gives "?a".
        while (end < text.size() && end < i + length && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80)
            ++end;
        // Only the lead bytes 0xC2 and 0xC3 code U+0080 to U+00FF. For 0xC3 0xA9 the lead gives
        // 0xC0 and the second byte 0x29, together 0xE9.
        if (length == 2 && end == i + 2 && byte <= 0xc3 && byte >= 0xc2)
            out += static_cast<char>(((byte & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
        else
            out += '?';
        // One short of the end, because the loop's own step adds the last one.
        i = end - 1;
    }
    return out;
}

std::string turtle_file(const std::vector<TurtleEntry>& entries, const std::string& eol)
{
    std::string text = turtle_header() + " 2025-03-07" + eol;
    for (const auto& e : entries)
        text += turtle_line(e) + eol;
    return text;
}

std::string fmlist_rule() { return std::string(80, '='); }

// Fields are known by position only, so the empty strings matter: power is field 9 counted from 0,
// ps 14, pi 15 and the id 17.
std::string fm_line(const FmEntry& e)
{
    return join({e.frequency, e.itu, e.language, e.station, "", e.location, "", "", "", e.power, "", "", "", "", e.ps,
                 e.pi, "", e.id},
                ";");
}

// Same as fm_line up to the power in field 9. After it the times stand in field 15, the offset in
// 17 and the id in 19, so the two kinds of line cannot be exchanged.
std::string am_line(const AmEntry& e)
{
    return join({e.frequency, e.itu, e.language, e.station, "", e.location, "", "", "", e.power, "", "", "", "", "",
                 e.times, "", e.offset, "", e.id},
                ";");
}

// Two lines of free text, the rule and the column names come before the stations. The column line
// names just the first six fields, though station lines have more.
std::string fmlist_file(const std::vector<std::string>& station_lines, const std::string& eol)
{
    std::string text = "FMSCAN user list" + eol + "exported for a test" + eol + fmlist_rule() + eol
                       + "kHz;ITU;Lang;Station;;Location" + eol;
    for (const auto& line : station_lines)
        text += line + eol;
    return text;
}

std::string fmlist_sample(std::size_t lines, bool am)
{
    std::vector<std::string> station_lines;
    station_lines.reserve(lines);
    for (std::size_t i = 0; i < lines; ++i) {
        if (am) {
            AmEntry e;
            // Steps of 9 from 153 to 1944, repeating after 200 entries.
            e.frequency = std::to_string(153 + 9 * (i % 200));
            e.station = fmt::format("Station {}", i);
            e.location = fmt::format("Town {}", i % 97);
            e.power = std::to_string(i % 300);
            e.times = i % 3 ? "0000-2400" : "0500-2300";
            // Every fourth entry has an offset, a bare number from 990 to 998; the others leave
            // the field empty.
            e.offset = i % 4 ? "" : std::to_string(990 + i % 10);
            e.id = std::to_string(100000 + i);
            station_lines.push_back(am_line(e));
        } else {
            FmEntry e;
            // Steps of 100 from 87500 to 108000, repeating after 206 entries.
            e.frequency = std::to_string(87500 + 100 * (i % 206));
            e.station = fmt::format("Station {}", i);
            e.location = fmt::format("Town {}", i % 97);
            e.power = std::to_string(i % 300);
            // The modulus keeps the code at four hex digits; it starts again at 0000 after 65536
            // entries.
            e.pi = fmt::format("{:04X}", i % 0x10000);
            e.id = std::to_string(100000 + i);
            station_lines.push_back(fm_line(e));
        }
    }
    return fmlist_file(station_lines);
}

// Names the first five columns only, while ilgradio_line fills up to twelve.
std::string ilgradio_header()
{
    return "FREQkhz;STATION                       ;TIME     ;DAYS   ;LANGUAGE          ;";
}

// Starts from a line of semicolons and writes blank-padded cells over it, so the bytes between the
// cells remain as separators. The frequency "9420" fills bytes 0 to 6 with three blanks at the
// end, and byte 7 is still ';'.
std::string ilgradio_line(const IlgEntry& e)
{
    std::string line(e.length, ';');
    // Half-open byte ranges in ascending order. Each is matched by index with `values` below, so
    // the two lists must change together.
    const std::pair<std::size_t, std::size_t> columns[] = {{0, 7},     {8, 38},    {39, 48},   {49, 56},
                                                           {57, 75},   {125, 133}, {134, 159}, {160, 167},
                                                           {172, 187}, {246, 249}, {305, 325}, {333, 383}};
    const std::string* values[] = {&e.frequency, &e.station, &e.times,   &e.days,  &e.language, &e.target,
                                   &e.location,  &e.power,   &e.remarks, &e.itu,   &e.notes,    &e.callsign};
    for (std::size_t i = 0; i < std::size(columns); ++i) {
        const auto [first, end] = columns[i];
        // A short e.length cuts the line off: at 140 the location gets 6 of its 25 bytes, and the
        // power, which starts at 160, is dropped. Leaving the loop is right because the columns
        // ascend.
        if (first >= line.size())
            break;
        std::string cell = values[i]->substr(0, end - first);
        cell.resize(end - first, ' ');
        line.replace(first, std::min(cell.size(), line.size() - first), cell.substr(0, line.size() - first));
    }
    line.resize(e.length, ';');
    return line;
}

std::string ilgradio_file(const std::vector<std::string>& lines, const std::string& eol)
{
    std::string text = ilgradio_header() + eol;
    for (const auto& line : lines)
        text += line + eol;
    return text;
}

// The result has more lines than asked for, since a header and the separator lines are added: 1000
// entries come with two separators.
std::string ilgradio_sample(std::size_t lines, const std::string& eol)
{
    std::string text = ilgradio_header() + eol;
    // An estimate that saves repeated reallocation while the text grows; the content does not
    // depend on it.
    text.reserve(lines * 400);
    // Reused for all entries. Fields that only some entries need are set to "" in the others, so
    // nothing is carried over from the round before.
    IlgEntry e;
    for (std::size_t i = 0; i < lines; ++i) {
        // Puts a line with "#" as its station and no frequency before entry 0 and before every
        // 500th after it.
        if (i % 500 == 0) {
            IlgEntry separator;
            separator.frequency = "";
            separator.station = "#";
            text += ilgradio_line(separator) + eol;
        }
        // a 5 kHz raster over the shortwave range, one channel much in use
        const std::size_t channel = i % 600 == 0 ? 9420 : 2300 + 5 * ((i * 37) % 4760);
        // Indices that end in 3 fall between the raster's channels: i = 3 gives 2300 + 5 * 111 =
        // 2855, written as "2855.5".
        e.frequency = i % 10 == 3 ? fmt::format("{}.5", channel) : std::to_string(channel);
        e.station = fmt::format("Station {}", i);
        // The modulus carries the end past midnight, so i = 23 gives "2300-0000".
        e.times = fmt::format("{:02}00-{:02}00", i % 24, (i + 1) % 24);
        e.days = i % 5 ? "1234567" : "12345";
        e.remarks = i % 3 ? "" : "break;06-08utc";
        e.callsign = i % 4 ? "" : "CALL";
        text += ilgradio_line(e) + eol;
    }
    return text;
}

std::string turtle_sample(std::size_t lines)
{
    std::string text = turtle_header() + " sample\r\n";
    TurtleEntry e;
    for (std::size_t i = 0; i < lines; ++i) {
        // Steps of 9 from 531 to 1602, repeating after 120 entries.
        const std::size_t channel = 531 + 9 * (i % 120);
        e.channel = std::to_string(channel);
        e.names = fmt::format("Station {},Town {},Area", i, i % 97);
        // Every fourth entry has an exact frequency just below its channel: i = 4 has channel 567
        // and gives "566.994".
        e.exact = i % 4 ? "" : fmt::format("{}.{:03}", channel - 1, 990 + i % 10);
        e.power_day = std::to_string(i % 300);
        e.power_night = i % 2 ? "" : "1";
        e.times = i % 3 ? "0500-2300" : "";
        e.remarks = i % 5 ? "relay of national programme" : "[1601.99-1602.01] test *";
        e.id = std::to_string(100000 + i);
        text += turtle_line(e) + "\r\n";
    }
    return text;
}

std::string aoki_header()
{
    return "FREQ STATION                          TIME(UTC) DAYS    LANGUAGE             kW  AZ  Location                "
           "ITU Coordinates    Remarks";
}

// The cells are not cut here, so a text longer than its column is overwritten from the start of
// the next non-empty cell. Callers have to keep texts within their widths.
std::string aoki_line(const AokiEntry& e)
{
    std::string line(128, ' ');
    place(line, 0, e.frequency);
    place(line, 5, e.flag);
    place(line, 6, e.station);
    place(line, 38, e.times);
    place(line, 48, e.days);
    place(line, 56, e.language);
    place(line, 77, e.power);
    place(line, 81, e.azimuth);
    place(line, 85, e.location);
    place(line, 109, e.itu);
    place(line, 113, e.coordinates);
    // Appended rather than placed: after the 128 bytes of columns and one blank, a remark starts
    // at byte 129 and may have any length.
    line += ' ' + e.remarks;
    // the blanks that filled the columns, counted before a character was replaced
    line.erase(85 + e.location.size(), e.lost_in_location);
    // The location was shortened first because it lies further right; the other order would move
    // it before its position was used. With the station "Station 1" and a loss of 1, byte 15 goes
    // and the times start at 37 instead of 38.
    line.erase(6 + e.station.size(), e.lost_in_station);
    return line;
}

// A title and the column names come before the entries; an empty line and two lines of legend
// follow them. A reader of the file therefore has to stop at, or skip, lines that are no stations.
std::string aoki_file(const std::vector<std::string>& lines, const std::string& eol)
{
    std::string text = "   AOKI A26 schedule, edition of 2026-04-01" + eol + aoki_header() + eol;
    for (const auto& line : lines)
        text += line + eol;
    return text + eol + "x : off the air   * : jammed by CNR1" + eol + "ND: non-directional antenna" + eol;
}

std::string aoki_sample(std::size_t lines)
{
    std::vector<std::string> all;
    all.reserve(lines);
    AokiEntry e;
    for (std::size_t i = 0; i < lines; ++i) {
        // a 5 kHz raster over the shortwave range, one channel much in use
        const std::size_t channel = i % 300 == 0 ? 9420 : 2300 + 5 * ((i * 37) % 4760);
        e.frequency = i % 10 == 3 ? fmt::format("{}.5", channel) : std::to_string(channel);
        e.flag = i % 13 == 0 ? "x" : "";
        e.station = fmt::format("Station {}", i);
        e.times = fmt::format("{:02}00-{:02}30", i % 24, (i + 2) % 24);
        e.days = i % 5 ? "1234567" : "12345";
        e.azimuth = i % 7 ? std::to_string(i % 360) : "ND";
        e.location = fmt::format("Site {}", i % 211);
        e.itu = i % 17 ? "D" : "TIB";
        e.remarks = i % 3 ? "" : "DRM";
        // Entries 1, 501, 1001 and so on lose one blank after the station, which shifts all their
        // later columns left by one.
        e.lost_in_station = i % 500 == 1 ? 1 : 0;
        all.push_back(aoki_line(e));
    }
    return aoki_file(all, "\r\n");
}

std::string eibi_header()
{
    return "kHz:75;Time(UTC):93;Days:59;ITU:49;Station:201;Lng:49;Target:62;Remarks:135;P:35;Start:60;Stop:60;";
}

// Ends with a semicolon after the last field, as the header does, so both hold eleven semicolons
// for eleven fields.
std::string eibi_line(const EibiEntry& e)
{
    return join({e.frequency, e.times, e.days, e.country, e.station, e.language, e.target, e.site, e.persistence,
                 e.start, e.stop},
                ";")
           + ";";
}

std::string eibi_file(const std::vector<std::string>& lines, const std::string& eol)
{
    std::string text = eibi_header() + eol;
    for (const auto& line : lines)
        text += line + eol;
    return text;
}

// The fields change with different periods (2, 3, 4, 5, 6, 7, 9 and 11), so filled and empty
// fields meet in many combinations.
std::string eibi_sample(std::size_t lines)
{
    static const char* const languages[] = {"E", "F", "A", "R", "E,F", "-TS"};
    static const char* const sites[] = {"", "b", "/RUS-s", "wb", "-wb"};
    std::vector<std::string> all;
    all.reserve(lines);
    EibiEntry e;
    for (std::size_t i = 0; i < lines; ++i) {
        // Every 300th entry is put on 9420. For the others, 37 shares no factor with 4760, so the
        // products reach each raster step from 2300 to 26095 before they repeat.
        const std::size_t channel = i % 300 == 0 ? 9420 : 2300 + 5 * ((i * 37) % 4760);
        e.frequency = i % 10 == 3 ? fmt::format("{}.5", channel) : std::to_string(channel);
        e.times = fmt::format("{:02}00-{:02}00", i % 24, (i + 1) % 24);
        e.days = i % 4 ? "" : "135";
        e.country = i % 3 ? "D" : "CHN";
        e.station = fmt::format("Station {}", i);
        // The moduli here and for `sites` are the lengths of the two arrays and have to change
        // with them.
        e.language = languages[i % 6];
        e.target = i % 2 ? "NAf" : "Eu";
        e.site = sites[i % 5];
        e.persistence = i % 9 ? "" : "8";
        e.start = i % 11 ? "" : "2903";
        e.stop = i % 7 ? "" : "3006[1224]";
        all.push_back(eibi_line(e));
    }
    return eibi_file(all);
}

// `padding` lengthens each of the four sections with invented codes: one line a step in the first
// three, two in the last. With 0 only the fixed lines remain.
std::string eibi_readme(std::size_t padding)
{
    std::string text = "EiBi shortwave schedules\n\nThe codes used in the schedule files:\n\n";
    text += "I) Language codes.\n\n";
    text += "   -TS     Time Signal Station\n";
    text += "   A       Arabic (300m) [ara]\n";
    text += "   Abk     Abkhaz: Georgia-Abkhazia (0.1m)   [abk]\n";
    text += "   BY      Byelorussian / Belarusian: Belarus (10m) [bel]\n";
    text += "   E       English (1500m) [eng]\n";
    text += "   F       French (270m) [fra]\n";
    text += "   R       Russian (270m) [rus]\n";
    // The number is padded to five characters, so the names line up with the fixed lines above:
    // code L12 is followed by three blanks.
    for (std::size_t i = 0; i < padding; ++i)
        text += fmt::format("   L{:<5}Language number {}: Somewhere (1m) [lng]\n", i, i);
    text += "\nII) Country codes.\n\n";
    text += "   AFS  South Africa\n";
    text += "   CAN  Canada\n";
    text += "   CHN  China (People's Republic)\n";
    text += "   D    Germany\n";
    text += "   RUS  Russia (European part)\n";
    for (std::size_t i = 0; i < padding; ++i)
        text += fmt::format("   C{:<4}Country number {}\n", i, i);
    text += "\nIII) Target-area codes.\n\n";
    text += "   Af   - Africa\n";
    text += "   Am   - America(s)\n";
    text += "   Eu   - Europe, incl. North Africa and Middle East\n";
    text += "   N..  - North ..\n";
    text += "   NAm  - North America\n";
    for (std::size_t i = 0; i < padding; ++i)
        text += fmt::format("   T{:<3} - Target number {}\n", i, i);
    text += "\nIV) Transmitter site codes.\n\n";
    text += "   AFS: Meyerton except:\n";
    text += "        ma-Mafikeng 25S48-25E39\n";
    text += "   CHN: a-Baoji-Xinjie (Shaanxi; CRI 150 kW) \"722\" 34N30-107E10\n";
    text += "        b-Beijing-Doudian (CRI 150/500kW) 39N38-116E05\n";
    text += "   D:   Nauen 52N39-12E54\n";
    text += "        wb-Wertachtal 48N05-10E42\n";
    text += "   RUS: s-Samara/Novokuybyshevsk 53N05'00\"-49E57'00\"\n";
    for (std::size_t i = 0; i < padding; ++i) {
        // The code is built from i % 20, i / 20 and i % 26: i = 27 gives L, B and B. Codes repeat
        // only after 520 steps. The other moduli keep degrees and minutes within range.
        text += fmt::format("   {}: Capital {} {}N{:02}-{}E{:02}\n", std::string(1, char('E' + i % 20)) + char('A' + i / 20 % 26)
                            + char('A' + i % 26), i, i % 90, i % 60, i % 180, i % 60);
        // Belongs to the country written just before it, so the two lines must stay in this order.
        text += fmt::format("        s{}-Site {} (note {}) 12N34-56E{:02}\n", i % 10, i, i, i % 60);
    }
    return text;
}

// Holds the same four sections as eibi_readme in another layout: CRLF line ends, German names in
// brackets, tabs after country codes and irregular site lines. It has a fixed length and takes no
// padding.
std::string eibi_readme_older_edition()
{
    // a language name, blanks up to column 68 and its German name in brackets
    const auto language = [](const std::string& code, const std::string& name, const std::string& german) {
        std::string line = fmt::format("   {:<6}{}", code, name);
        // Keeps at least two blanks before the bracket: a 15-byte line is filled to 68, while one
        // of 70 bytes would grow to 72.
        line.resize(std::max<std::size_t>(line.size() + 2, 68), ' ');
        return line + "[" + german + "]\r\n";
    };
    std::string text = "EiBi shortwave schedules - README\r\n\r\nContents:\r\n";
    text += "   I)   Language codes.\r\n";
    text += "   II)  Country codes.\r\n";
    text += "   III) Target-area codes.\r\n";
    text += "   IV)  Transmitter-site codes.\r\n\r\n";
    text += "I) Lanuage codes.\r\n\r\n";
    text += "   -TS   Time Signal Station\r\n";
    text += language("A", "Arabic", "Arabisch");
    // \xdf is a single ISO-8859-1 byte, so this text is not valid UTF-8. Splitting the literal
    // ends the hex escape, which would otherwise run on over any hex digits after it.
    text += language("BY", "Byelorussian / Belarusian", "Wei\xdf" "russisch");
    text += language("E", "English", "Englisch");
    text += language("F", "French", "Franz\xf6" "sisch");
    text += language("K", "Korean", "Koreanisch");
    text += "   R     Russian (270m)\r\n";
    text += "\r\nII) Country codes.\r\n\r\n";
    // A tab separates code and name here, where eibi_readme uses blanks.
    text += "   ABW\tAruba\r\n";
    text += "   CAN\tCanada\r\n";
    text += "   CHN\tChina (People's Republic)\r\n";
    text += "   D\tGermany\r\n";
    text += "   G\tUnited Kingdom of Great Britain and Northern Ireland\r\n";
    text += "   KOR\tKorea, Republic of (South)\r\n";
    text += "\r\nIII) Target-area codes.\r\n\r\n";
    text += "   Af   - Africa\r\n";
    text += "   As   - Asia\r\n";
    text += "   Eu   - Europe\r\n";
    text += "   N..  - North ..\r\n";
    text += "\r\nIV) Transmitter site codes.\r\n\r\n";
    // a site written inline after the default
    text += "   ARS: Riyadh 24N30-46E23, except j-Jeddah 21N32-39E10\r\n";
    // some site lines indented by nine blanks
    text += "   AUS: sh-Shepparton 36S20-145E25\r\n";
    text += "         a-Alice Springs 23S49-133E51\r\n";
    text += "         ka-Katherine 14S24-132E11\r\n";
    // blanks around the dash
    text += "   BLR: Minsk-Sasnovy 53N48-27E47\r\n";
    text += "        b - Brest 52N18-23E54\r\n";
    text += "        g - Grodno 53N40-23E50\r\n";
    // a site code of four digits
    text += "   BUL: k-Kostinbrod 42N49-23E13\r\n";
    text += "        1224-Vidin 43N49-22E40\r\n";
    text += "   CAN: sa-Sackville 45N53-64W19\r\n";
    // defaults that are a sentence over two lines
    text += "   CHN: a-Baoji-Xinjie (Shaanxi) 34N30-107E10\r\n";
    text += "        Regional Stations: the site is the capital of the province named\r\n";
    text += "        in the station's name\r\n";
    text += "   D:   Nauen 52N39-12E54\r\n";
    text += "        wb-Wertachtal 48N05-10E42\r\n";
    text += "   G:   wo-Woofferton 52N19-02W43\r\n";
    text += "   IND: Regional Stations of All India Radio stand at the city named in\r\n";
    text += "         the station's name (\"AIR Aizawl\": Aizawl)\r\n";
    text += "        d-Delhi (Kingsway) 28N43-77E12\r\n";
    text += "   KOR: Kimjae 35N50-126E50\r\n";
    text += "        hw-Hwaseong 37N13-126E47\r\n";
    text += "   OMA: A'Seela 21N57-59E27\r\n";
    text += "         s-Seeb 23N40-58E10\r\n";
    return text;
}

// Lets libzip write the archive to a temporary file and returns that file's bytes. Throws
// runtime_error if the archive cannot be opened, filled or closed.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>>& members)
{
    // The process id and the address of `members` keep the names apart for other processes and for
    // calls running at the same time with different lists.
    const auto path = std::filesystem::temp_directory_path()
                      / fmt::format("station_list_writer_{}_{}.zip", ::getpid(), static_cast<const void*>(&members));
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("cannot write a zip archive");
    for (const auto& [name, bytes] : members) {
        // The 0 leaves the buffer with the caller: libzip reads it as late as zip_close. `bytes`
        // must therefore stay a reference into `members`; a copy made in the loop would be gone by
        // then.
        zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
        // A successful zip_file_add takes over the source, so it is freed here only when adding
        // failed.
        if (!source || zip_file_add(zip, name.c_str(), source, ZIP_FL_ENC_RAW) < 0) {
            zip_source_free(source);
            zip_discard(zip);
            throw std::runtime_error("cannot add a zip member");
        }
    }
    // The data is compressed and written only here, so a full disk shows up at this point. A
    // failed close leaves the handle open, and zip_discard has to release it.
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        throw std::runtime_error("cannot write a zip archive");
    }
    // Read only after the close, since the file is not complete before it.
    std::ifstream in(path, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return data;
}

} // namespace station_list_writer
