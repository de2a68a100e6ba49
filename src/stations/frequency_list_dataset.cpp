#include "stations/frequency_list_dataset.h"

#include "base/debug.h"
#include "base/helpers.h"
#include "base/json_writer.h"
#include "base/preferences.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace frequency_list_dataset {

Entries pseudo_records(double frequency_norm, const std::vector<std::string>& notices)
{
    auto list = std::make_shared<std::vector<Record>>();
    for (const auto& notice : notices) {
        auto td = std::make_shared<FrequencyListDataset>();
        td->frequency_norm = frequency_norm;
        td->station = notice;
        list->push_back(std::move(td));
    }
    return list;
}

void sort_by_exact(std::vector<Record>& records)
{
    std::stable_sort(records.begin(), records.end(),
                     [](const Record& a, const Record& b) { return a->frequency_exact < b->frequency_exact; });
}

ChannelIndex index_by_channel(const std::vector<Record>& records)
{
    std::unordered_map<double, std::vector<Record>> channels;
    std::vector<double> keys;
    for (const auto& record : records) {
        auto [it, added] = channels.try_emplace(record->frequency_norm);
        if (added)
            keys.push_back(record->frequency_norm);
        it->second.push_back(record);
    }
    ChannelIndex index;
    for (auto& [channel, list] : channels) {
        sort_by_exact(list);
        index.by_freq_norm.emplace(channel, std::make_shared<const std::vector<Record>>(std::move(list)));
    }
    index.frequencies = std::make_shared<const std::vector<double>>(std::move(keys));
    return index;
}

Entries entries_of(const std::unordered_map<double, Entries>& by_freq_norm, double frequency_norm)
{
    const auto it = by_freq_norm.find(frequency_norm);
    return it != by_freq_norm.end() ? it->second : std::make_shared<const std::vector<Record>>();
}

void report_load(bool loaded, const std::filesystem::path& path)
{
    debug::debug_print((loaded ? "Loaded frequency list from " : "Failed to load frequency list from ") + path.string());
}

std::string text_pref(const char* section, const char* key)
{
    return preferences::get_pref_checked(section, key, [](const preferences::Value& v) { return v.is_string(); })
        .get<std::string>();
}

namespace {

bool four_digits(std::string_view s)
{
    return s.size() == 4 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int minutes(std::string_view hhmm) { return ((hhmm[0] - '0') * 10 + (hhmm[1] - '0')) * 60 + (hhmm[2] - '0') * 10 + (hhmm[3] - '0'); }

} // namespace

bool set_times(FrequencyListDataset& td, std::string_view times, char separator)
{
    const auto halves = split(times, separator);
    if (halves.size() != 2)
        return false;
    td.time_on = latin1_to_utf8(halves[0]);
    td.time_off = latin1_to_utf8(halves[1]);
    if (four_digits(halves[0]) && four_digits(halves[1])) {
        td.time_on_minutes = minutes(halves[0]);
        td.time_off_minutes = minutes(halves[1]) - 1;
    }
    return true;
}

std::string_view strip(std::string_view text)
{
    std::size_t b = 0, e = text.size();
    while (b < e && is_space(static_cast<unsigned char>(text[b])))
        ++b;
    while (e > b && is_space(static_cast<unsigned char>(text[e - 1])))
        --e;
    return text.substr(b, e - b);
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\n' && c != '\r')
            continue;
        lines.push_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (true) {
        const auto at = text.find(separator, start);
        if (at == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            return pieces;
        }
        pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
}

std::string_view field(std::string_view line, std::size_t first, std::size_t end)
{
    if (first >= line.size())
        return {};
    return strip(line.substr(first, std::min(end, line.size()) - first));
}

std::string latin1_to_utf8(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out += ch;
        } else {
            out += static_cast<char>(0xc0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3f));
        }
    }
    return out;
}

std::optional<long long> to_int(std::string_view text)
{
    std::string_view s = strip(text);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size())
        return std::nullopt;  // beyond 64 bits: no channel or offset of a list
    return negative ? -value : value;
}

std::optional<double> to_real(std::string_view text) { return helpers::to_real(strip(text)); }

std::string plain_decimal(double value)
{
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e18)
        return std::to_string(static_cast<long long>(value));
    return json_writer::format_real(value);
}

std::string read_file(const std::filesystem::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), path.string());
    std::string data;
    struct stat st{};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), path.string());
        }
        data.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return data;
}

std::optional<std::string> read_list_file(const std::filesystem::path& path)
{
    try {
        return read_file(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool is_regular_file(const std::filesystem::path& path)
{
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
}

} // namespace frequency_list_dataset
