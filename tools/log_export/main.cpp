// ostrela-log-export LOGBOOK.json OUTDIR --format FORMAT [--from YYYY-MM-DD]
//                    [--to YYYY-MM-DD] [--qth NAME] [--user ID]
// Exports the logs of a logbook file as the Export Logs dialog does: the
// form's checks, the selection, the file name and the writer of FORMAT (a
// format key such as ODS or MWCD, or its title such as "Generic (ODF)").
// The dates default to the "Full" range, the frequencies and locations to
// the format's own; --qth (repeatable) is the QTH filter; with --user the
// user ID is used for every log, without it a format that may go without
// one is exported without. Prints the path written; a refusal prints the
// dialog's title and message and exits with 1, a wrong command line with 2.
// A file written that could not hold every character of its logs as they
// are (the ODS and club formats leave out control characters, the text
// writes their signs) is told in a line on stderr, and the exit status is 3.
// A logbook that held a lone surrogate escape is read with U+FFFD for it,
// told on stderr. The file is only read.
#include "base/helpers_text.h"
#include "base/json_writer.h"
#include "base/osapi_directories.h"
#include "logbook/log_export.h"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace le = log_export;

// The file is written, yet without some characters of the logs as they are.
constexpr int kWrittenNotWhole = 3;

int usage(const std::string& why)
{
    std::cerr << "ostrela-log-export: " << why << "\n"
              << "usage: ostrela-log-export LOGBOOK.json OUTDIR --format FORMAT [--from YYYY-MM-DD]\n"
                 "                          [--to YYYY-MM-DD] [--qth NAME] [--user ID]\n";
    return 2;
}

int refused(const std::string& title, const std::string& message)
{
    std::cerr << title << ": " << message << "\n";
    return 1;
}

// The logs of the file, each prepared as the logbook loads it.
std::vector<logbook_container::EntryPtr> read_logbook(const fs::path& path)
{
    std::vector<std::string> lone_surrogates;
    const auto document = json_writer::load_file(path, json_writer::MAX_TEXT_BYTES, &lone_surrogates);
    if (!document.is_array())
        throw std::runtime_error("Failed to read " + path.string());
    std::vector<logbook_container::EntryPtr> logs;
    for (std::size_t i = 0; i < document.size(); ++i) {
        auto entry = std::make_shared<log_entry::LogEntry>();
        const auto [ok, member] = entry->read_from_json(document[i]);
        if (!ok)
            throw std::runtime_error("Failed to read log entry index " + std::to_string(i) + ": " + member);
        entry->prepare();
        logs.push_back(std::move(entry));
    }
    if (!lone_surrogates.empty())
        std::cerr << "Warning: " << logbook_container::lone_surrogate_warning(path, lone_surrogates, logs) << "\n";
    std::stable_sort(logs.begin(), logs.end(),
                     [](const auto& a, const auto& b) { return a->frequency_khz < b->frequency_khz; });
    return logs;
}

std::optional<std::string> format_key(const std::string& name)
{
    for (const auto& [key, format] : le::formats())
        if (name == key || name == format.title)
            return key;
    return std::nullopt;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> positional, qth_filter;
    std::optional<std::string> format, from, to, user;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc)
                return std::nullopt;
            return std::string(argv[++i]);
        };
        if (arg == "--format" || arg == "--from" || arg == "--to" || arg == "--qth" || arg == "--user") {
            const auto v = value();
            if (!v)
                return usage(arg + " needs a value");
            if (arg == "--format")
                format = v;
            else if (arg == "--from")
                from = v;
            else if (arg == "--to")
                to = v;
            else if (arg == "--qth")
                qth_filter.push_back(*v);
            else
                user = v;
        } else if (arg.rfind("--", 0) == 0) {
            return usage("unknown option " + arg);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return usage("a logbook file and an output folder are needed");
    if (!format)
        return usage("--format is needed");
    const auto key = format_key(*format);
    if (!key) {
        std::string names;
        for (const auto& [k, f] : le::formats())
            names += (names.empty() ? "" : ", ") + k;
        return usage("FORMAT must be one of " + names);
    }

    try {
        const auto logs = read_logbook(positional[0]);
        const le::Form shown = le::form(json_value::Json::object(), *key);
        const std::string source = user || !shown.user_id_optional ? le::USER_ID_DEFAULT : le::USER_ID_OMIT;
        const auto full = *le::date_range(json_value::Json::object(), *key, "Full");
        const std::string begin = from.value_or(full.first), end = to.value_or(full.second);
        const le::Validated valid = le::validate(begin, end, shown.frequency_khz_min, shown.frequency_khz_max,
                                                 user.value_or(""), source);
        const std::string folder = osapi_directories::clean_entered_path(std::string(helpers::trim(positional[1])));
        if (!fs::is_directory(folder))
            return refused("Illegal Input", "Folder does not exist. Enter a existing output folder path.");
        const le::Collected collected =
            le::collect(*key, begin, end, valid.frequency_khz_min, valid.frequency_khz_max, qth_filter,
                        shown.location_filter, source, valid.user_id, logs);
        if (!collected.unresolved_qths.empty()) {
            std::string names;
            for (const auto& name : collected.unresolved_qths)
                names += "\n" + name;
            std::cerr << "Unresolved QTH Information: The following QTH entries did not have an associated user name:"
                      << names << "\n";
        }
        if (collected.rows.empty())
            return refused("No logs found", "Did not find any logs that match the search criteria.");
        const fs::path written =
            le::store(*key, collected.rows, fs::path(folder) / le::file_name(*key, begin, end, valid.user_id, source));
        std::cout << written.string() << "\n";
        if (const auto warning = le::unheld_warning(*key, collected.unheld)) {
            std::cerr << "Warning: " << *warning << "\n";
            return kWrittenNotWhole;
        }
        return 0;
    } catch (const le::ExportError& e) {
        return refused(e.title, e.message);
    } catch (const std::exception& e) {
        return refused("Error", e.what());
    }
}
