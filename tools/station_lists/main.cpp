// station_lists <folder> [lines]: writes sample station lists of every
// format into the folder: turtle.txt (at most 20000 entries), fmlist_am.csv,
// fmlist_fm.csv, ilgradio_a.csv (88000 station lines unless `lines` says
// otherwise) and its archive ilgaacsv.zip, the AOKI schedule
// aoki_schedule.txt (at most 20000 lines) and its archive xta26.zip, the EiBi
// schedule eibi_schedule.csv (at most 9500 lines) and its README
// eibi_codes.txt, and the README as an older edition wrote it,
// eibi_codes_older_edition.txt.
// station_lists <folder> --turtle CHANNEL;ITU;NAMES [--turtle ...]: writes
// only turtle.txt, with these entries (NAMES: station, location and area
// separated by commas; UTF-8, written in the list's ISO-8859-1 and cut to
// its 40-character column).
#include "station_list_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: station_lists <folder> [lines]\n");
        return 2;
    }
    namespace w = station_list_writer;
    const std::filesystem::path folder = argv[1];
    if (argc > 2 && std::string(argv[2]) == "--turtle") {
        std::vector<w::TurtleEntry> entries;
        for (int i = 2; i + 1 < argc && std::string(argv[i]) == "--turtle"; i += 2) {
            const std::string entry = argv[i + 1];
            const auto first = entry.find(';'), second = entry.find(';', first + 1);
            if (first == std::string::npos || second == std::string::npos) {
                std::fprintf(stderr, "station_lists: --turtle takes CHANNEL;ITU;NAMES\n");
                return 2;
            }
            entries.push_back({.channel = entry.substr(0, first),
                               .itu = entry.substr(first + 1, second - first - 1),
                               .names = w::latin1_of_utf8(entry.substr(second + 1)),
                               .id = std::to_string(entries.size() + 1)});
        }
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "turtle.txt", std::ios::binary) << w::turtle_file(entries);
        return 0;
    }
    const std::size_t lines = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 88000;
    std::filesystem::create_directories(folder);
    const auto write = [&](const char* name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
    };
    const std::string ilgradio = w::ilgradio_sample(lines);
    write("turtle.txt", w::turtle_sample(std::min<std::size_t>(lines, 20000)));
    write("fmlist_am.csv", w::fmlist_file({w::am_line({}), w::am_line({.frequency = "1602.5", .offset = "999"})}));
    write("fmlist_fm.csv", w::fmlist_file({w::fm_line({}), w::fm_line({.frequency = "98500.0", .ps = "", .pi = ""})}));
    write("ilgradio_a.csv", ilgradio);
    write("ilgaacsv.zip", w::zip_archive({{"ILGAACSV.CSV", ilgradio}}));
    const std::string aoki = w::aoki_sample(std::min<std::size_t>(lines, 20000));
    write("aoki_schedule.txt", aoki);
    write("xta26.zip", w::zip_archive({{"xta26.csv", "FREQ;STATION\n"}, {"xta26.txt", aoki}}));
    write("eibi_schedule.csv", w::eibi_sample(std::min<std::size_t>(lines, 9500)));
    write("eibi_codes.txt", w::eibi_readme(std::min<std::size_t>(lines, 300)));
    write("eibi_codes_older_edition.txt", w::eibi_readme_older_edition());
    return 0;
}
