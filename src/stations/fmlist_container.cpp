#include "stations/fmlist_container.h"

#include "base/debug.h"
#include "base/osapi_directories.h"
#include "stations/list_file.h"

#include <cmath>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace fmlist_container {

using frequency_list_dataset::FrequencyListDataset;
namespace fld = frequency_list_dataset;

namespace {

// Lines searched for the rule line, and its length.
constexpr std::size_t RULE_SEARCH_LINES = 20;
constexpr std::size_t RULE_LENGTH = 79;

// A station line that breaks the format: it fails the whole load.
struct LineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

double decimal(std::string_view field)
{
    const auto value = fld::to_real(field);
    // a non-finite value would break the order of the channel's records
    if (!value || !std::isfinite(*value))
        throw LineError("not a decimal number");
    return *value;
}

// The frequency as a channel: whole numbers and their ".0" forms are one.
double channel_of(std::string_view field) { return decimal(field); }

std::vector<std::string_view> fields_of(std::string_view line)
{
    auto fields = fld::split(fld::strip(line), ';');
    for (auto& f : fields)
        f = fld::strip(f);
    return fields;
}

// The fields both line formats have at the same places.
std::shared_ptr<FrequencyListDataset> common_fields(const std::vector<std::string_view>& f)
{
    auto td = std::make_shared<FrequencyListDataset>();
    td->frequency_norm = channel_of(f[0]);
    td->country_itu = fld::latin1_to_utf8(f[1]);
    td->language = fld::latin1_to_utf8(f[2]);
    td->station = fld::latin1_to_utf8(f[3]);
    td->location = fld::latin1_to_utf8(f[5]);
    td->power_kw_day = decimal(f[9]);
    return td;
}

Record parse_fm(const std::vector<std::string_view>& f)
{
    auto td = common_fields(f);
    td->rds_ps = fld::latin1_to_utf8(f[14]);
    td->rds_pi = fld::latin1_to_utf8(f[15]);
    td->fmlist_id = fld::latin1_to_utf8(f[17]);
    td->time_on_minutes = 0;
    td->time_off_minutes = 1439;
    td->frequency_exact_str = fld::plain_decimal(td->frequency_norm);
    td->frequency_exact = td->frequency_norm;
    td->info = "PS:" + td->rds_ps + ", PI:" + td->rds_pi;
    return td;
}

Record parse_am(const std::vector<std::string_view>& f)
{
    auto td = common_fields(f);

    const std::string_view times = f[15];
    const char separator = times.find('-') != std::string_view::npos   ? '-'
                           : times.find('*') != std::string_view::npos ? '*'
                                                                        : '\0';
    if (!separator)
        debug::debug_print("invalid time " + fld::latin1_to_utf8(times));
    else if (!fld::set_times(*td, times, separator))
        throw LineError("time with more than one separator");

    if (f[17].empty()) {
        td->frequency_exact_str = fld::plain_decimal(td->frequency_norm);
    } else {
        const auto offset = fld::to_int(f[17]);
        if (!offset)
            throw LineError("offset is not an integer");
        long long hz = *offset;
        if (hz > 500)
            hz -= 1000;
        td->frequency_exact_str = fmt::format("{:.3f}", td->frequency_norm + static_cast<double>(hz) / 1000);
    }
    td->frequency_exact = *fld::to_real(td->frequency_exact_str);
    td->fmlist_id = fld::latin1_to_utf8(f[19]);
    return td;
}

std::unique_ptr<FMListContainer>& container(const std::string& list_type)
{
    static std::unique_ptr<FMListContainer> am, fm;
    return list_type == "AM" ? am : fm;
}

} // namespace

FMListContainer::FMListContainer(std::string list_type) : list_type_(std::move(list_type))
{
    load();
}

void FMListContainer::clear()
{
    frequency_list_.clear();
    by_freq_norm_.clear();
    frequencies_ = std::make_shared<const std::vector<double>>();
    load_successful_ = false;
}

void FMListContainer::load()
{
    clear();
    problem_.reset();
    const auto path = osapi_directories::get_fmlist_path(list_type_);
    const auto read = fld::read_list(path);
    if (read.text && !load_text(*read.text))
        problem_ = fld::keep_damaged(path, refusal_);
    else if (!read.text)
        problem_ = read.problem;
    fld::report_load(load_successful_, path);
}

bool FMListContainer::load_file(const std::filesystem::path& path)
{
    const auto text = fld::read_list_file(path);
    return text ? load_text(*text) : (clear(), false);
}

bool FMListContainer::load_text(std::string_view text)
{
    clear();
    refusal_.clear();
    const auto lines = fld::split_lines(text);
    std::size_t rule = 0;
    while (rule < std::min(lines.size(), RULE_SEARCH_LINES)
           && !(lines[rule].size() >= RULE_LENGTH
                && lines[rule].find_first_not_of('=') >= RULE_LENGTH))
        ++rule;
    if (rule >= std::min(lines.size(), RULE_SEARCH_LINES)) {
        refusal_ = text.empty() ? "it is empty" : "none of its first 20 lines is the line of \"=\" above the columns";
        return false;
    }
    std::size_t end = lines.size();
    while (end > rule + 1 && lines[end - 1].find(';') == std::string_view::npos)
        --end;
    if (end <= rule + 1) {
        refusal_ = "it holds no station line";
        return false;
    }

    const bool am = list_type_ == "AM";
    const std::size_t field_count = am ? 20 : 18;
    std::vector<Record> records;
    std::size_t i = rule + 2;
    try {
        // the line right after the rule line is the column header
        for (; i < end; ++i) {
            if (fld::strip(lines[i]).empty())
                continue;
            const auto fields = fields_of(lines[i]);
            if (fields.size() != field_count) {
                debug::debug_print(fmt::format("unexpected length {}", fields.size()));
                continue;
            }
            records.push_back(am ? parse_am(fields) : parse_fm(fields));
        }
    } catch (const LineError& e) {
        refusal_ = "line " + std::to_string(i + 1) + ": " + e.what();
        return false;
    }
    auto index = fld::index_by_channel(records);
    by_freq_norm_ = std::move(index.by_freq_norm);
    frequencies_ = std::move(index.frequencies);
    frequency_list_ = std::move(records);
    load_successful_ = true;
    return true;
}

Entries FMListContainer::get_entries(double frequency_norm)
{
    if (load_successful_)
        return fld::entries_of(by_freq_norm_, frequency_norm);
    if (problem_)
        return fld::problem_notices(frequency_norm, "FMSCAN " + list_type_ + " database", *problem_);
    const bool present = fld::is_regular_file(osapi_directories::get_fmlist_path(list_type_));
    return fld::pseudo_records(frequency_norm, {"Failed to load FMSCAN " + list_type_ + " database ("
                                                    + (present ? "file content error" : "file not found") + ").",
                                                "Open Setup dialog for instructions."});
}

FMListContainer& get_database(const std::string& list_type)
{
    const std::string which = list_type == "AM" ? "AM" : "FM";
    auto& slot = container(which);
    if (!slot)
        slot = std::make_unique<FMListContainer>(which);
    return *slot;
}

void force_reload(const std::string& list_type)
{
    if (auto& slot = container(list_type == "AM" ? "AM" : "FM"))
        slot->load();
}

bool is_list_file(const std::filesystem::path& path, const std::string& list_type)
{
    std::error_code ec;
    return std::filesystem::equivalent(path, osapi_directories::get_fmlist_path(list_type == "AM" ? "AM" : "FM"), ec);
}

std::optional<std::string> copy_list_file(const std::filesystem::path& source, const std::string& list_type)
{
    const auto destination = osapi_directories::get_fmlist_path(list_type == "AM" ? "AM" : "FM");
    if (is_list_file(source, list_type))
        return std::nullopt;
    try {
        const std::string bytes = fld::read_file(source);
        const auto permissions = std::filesystem::status(source).permissions();
        list_file::TempFile file(destination);
        file.write(bytes);
        file.set_permissions(permissions);
        file.commit();
    } catch (const std::system_error& e) {  // filesystem errors too
        return std::string(e.what());
    }
    return std::nullopt;
}

namespace detail {
bool exists(const std::string& list_type) { return container(list_type == "AM" ? "AM" : "FM") != nullptr; }
void reset()
{
    container("AM").reset();
    container("FM").reset();
}
} // namespace detail

} // namespace fmlist_container
