// The log export: the input is the texts of a log, fields separated by "|"
// (station, location, country, language, language code, details, details2,
// SINPO, SNR, exact frequency, QTH, a resource, the phasing as JSON). Two
// logs made of them go through every format's row builder and through the
// ODS, CSV and text writers: content.xml parses and holds a row per log with
// a cell per cell of its row, and the CSV file reads back to the same cells.
#include "fuzz_support.h"

#include "../csv_cells.h"
#include "../ods_cells.h"

#include "base/helpers_dates.h"
#include "base/helpers_numbers.h"
#include "base/osapi_directories.h"
#include "logbook/log_export.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

namespace le = log_export;

std::vector<std::string> fields(std::string_view input)
{
    std::vector<std::string> out;
    for (std::size_t start = 0;;) {
        const auto bar = input.find('|', start);
        out.emplace_back(input.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start));
        if (bar == std::string_view::npos || out.size() == 13)
            break;
        start = bar + 1;
    }
    out.resize(13);
    return out;
}

log_entry::LogEntry entry(const std::vector<std::string>& f, std::size_t size)
{
    log_entry::LogEntry e;
    e.date = helpers::string_to_date_m("2024-03-05 09:30") + std::chrono::minutes(static_cast<long long>(size % 100000));
    e.frequency_khz = helpers::to_real(f[9]).value_or(static_cast<double>(size % 30000) + 0.5 * (size % 2));
    e.station = f[0];
    e.location = f[1];
    e.itu_country = f[2];
    e.language = f[3];
    e.lang_iso639_2 = f[4];
    e.details = f[5];
    e.details2 = f[6];
    e.sinpo = f[7];
    e.snr = f[8];
    e.frequency_khz_exact = f[9];
    e.qth = f[10];
    if (!f[11].empty())
        e.resources.push_back({f[11]});
    try {
        e.phasing = json_value::Json::parse(f[12]);
    } catch (const nlohmann::json::exception&) {
    }
    e.prepare();
    return e;
}

std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void check_ods(const std::vector<le::Row>& rows, const le::Head& head)
{
    const ods_cells::Table table = ods_cells::read(le::ods_content(rows, head));
    if (!table.error.empty() || table.rows.size() != rows.size() + 1 || table.rows[0] != head)
        __builtin_trap();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (table.rows[i + 1].size() != rows[i].size())
            __builtin_trap();
}

void check_csv(const std::vector<le::Row>& rows, const le::Head& head, const std::filesystem::path& folder)
{
    const csv_cells::Rows back = csv_cells::read(read(le::store_csv(rows, folder / "logs", head)));
    if (back.size() != rows.size() + 1 || back[0] != head)
        __builtin_trap();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (back[i + 1].size() != rows[i].size())
            __builtin_trap();
        for (std::size_t c = 0; c < rows[i].size(); ++c)
            if (back[i + 1][c] != le::cell_text(rows[i][c]))
                __builtin_trap();
    }
}

// The exports' folder, made before the first input. It lies in the data
// folder, which a start sweeps anyway, so no write puts it on the list of
// swept folders (a write of that list at every file).
const std::filesystem::path& export_folder()
{
    static const std::filesystem::path folder = [] {
        fuzz::scratch();  // HOME first
        std::filesystem::path made = osapi_directories::get_program_directory() / "log_export";
        std::filesystem::create_directories(made);
        return made;
    }();
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    export_folder();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::filesystem::path& folder = export_folder();
    const auto f = fields(fuzz::text(data, size));
    auto swapped = f;
    std::swap(swapped[0], swapped[5]);
    const log_entry::LogEntry logs[] = {entry(f, size), entry(swapped, size + 7)};
    std::vector<std::pair<le::RowBuilder, le::HeadMaker>> done;
    for (const auto& [key, format] : le::formats()) {
        // formats that make the same rows (ODS and CSV) are checked once
        if (std::find(done.begin(), done.end(), std::pair(format.collect, format.head)) != done.end())
            continue;
        done.emplace_back(format.collect, format.head);
        std::vector<le::Row> rows;
        for (const auto& log : logs)
            for (const char* source : {le::USER_ID_DEFAULT, le::USER_ID_QTH, le::USER_ID_OMIT})
                rows.push_back(format.collect(log, f[10], source));
        const le::Head head = format.head();
        check_ods(rows, head);
        check_csv(rows, head, folder);
        // a write that fails throws, which ends the run as a fault
        le::store_txt(rows, folder / "logs", head);
        le::store_odf(rows, folder / "logs", head);
    }
    return 0;
}
