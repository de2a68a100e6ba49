// Date helpers of the helpers module: the program's date-time types and
// the fixed date texts it reads and writes.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <string_view>

namespace helpers {

using DateTime = std::chrono::sys_time<std::chrono::microseconds>;         // marked UTC
using LocalDateTime = std::chrono::local_time<std::chrono::microseconds>;  // without a zone
// A date-time that carries a zone: its own clock fields and that zone's offset.
struct ZonedDateTime {
    LocalDateTime local;
    std::chrono::seconds utc_offset{0};
    bool operator==(const ZonedDateTime&) const = default;
};

// A date text that does not match its layout.
class DateParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

DateTime string_to_date(std::string_view date_string);      // "%Y-%m-%d %H:%M:%S.%f"
DateTime string_to_date_m(std::string_view date_string);    // "%Y-%m-%d %H:%M"
LocalDateTime string_to_date_ymd(std::string_view date_string);  // "%Y-%m-%d", midnight
bool is_date_string_ymd(std::string_view date_string);

std::string date_to_string(LocalDateTime date);  // "2024-03-05 07:09:02.000000"
std::string date_to_string(DateTime date);
std::string date_to_string(const ZonedDateTime& date);
std::string date_to_string_m(LocalDateTime date);  // "2024-03-05 07:09"
std::string date_to_string_m(DateTime date);
std::string date_to_string_m(const ZonedDateTime& date);
std::string date_to_string_ymd(LocalDateTime date);  // "2024-03-05"
std::string date_to_string_ymd(DateTime date);
std::string date_to_string_ymd(const ZonedDateTime& date);
std::string date_to_time(LocalDateTime date);  // "07:09:02"
std::string date_to_time(DateTime date);
std::string date_to_time(const ZonedDateTime& date);

} // namespace helpers
