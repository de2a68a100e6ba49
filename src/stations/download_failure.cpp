/*
 * Keeps how each database's latest download ended, words it for the user, and passes failed
 * automatic downloads to the outputs handed over. remember() files or erases a failure under the
 * database's name, and offline_notice() and with_latest_failure() look it up by that same name, so
 * callers must spell it alike. report_automatic() leaves this record untouched. Everything but the
 * conversions shares one State without a lock.
 */
#include "stations/download_failure.h"

#include "base/debug.h"
#include "base/user_text.h"

#include <map>

namespace download_failure {

namespace {

// Both a shown text and the mark offline_notice() compares with, so the text for other failures
// must stay different.
constexpr const char* kNoConnection = "failed: no connection";

struct State {
    std::map<std::string, std::string> latest_failures;
    StatusOutput status_output;
    MessageOutput message_output;
    bool status_written = false;
};

State& state()
{
    static State s;
    return s;
}

void write_status_once()
{
    State& s = state();
    // Without an output the flag stays unset, so an early failure does not use up the run's one
    // status text.
    if (!s.status_output || s.status_written)
        return;
    // Set before the call, so a report made from within the output cannot write a second time.
    s.status_written = true;
    s.status_output(STATUS_TEXT, true);
}

} // namespace

json_value::Json to_record(const DownloadResult& result)
{
    return json_value::Json::array({result.success, result.message.text, result.message.no_connection});
}

DownloadResult from_record(const json_value::Json& record)
{
    if (record.is_array() && record.size() == 3 && record[0].is_boolean() && record[1].is_string()
        && record[2].is_boolean())
        return {record[0].get<bool>(), {record[1].get<std::string>(), record[2].get<bool>()}};
    // A two-element record such as [true, ""] ends here as a failure showing its JSON text, not as
    // a success.
    return {false, {record.dump(), false}};
}

void set_status_output(StatusOutput output) { state().status_output = std::move(output); }

void set_message_output(MessageOutput output) { state().message_output = std::move(output); }

void remember(const std::string& database, bool success, const Message& message)
{
    auto& failures = state().latest_failures;
    if (success)
        failures.erase(database);
    else
        failures[database] = message.no_connection ? kNoConnection : "last attempt failed";
}

std::string copy_hint(const std::filesystem::path& list_file)
{
    return "copy " + user_text::isolated(list_file.filename().string()) + " into " +
           user_text::isolated(list_file.parent_path().string());
}

std::optional<std::string> offline_notice(const std::string& database, const std::filesystem::path& list_file)
{
    const auto& failures = state().latest_failures;
    const auto it = failures.find(database);
    if (it == failures.end() || it->second != kNoConnection)
        return std::nullopt;
    return "No internet connection: " + copy_hint(list_file) + " to use the list without one.";
}

std::string with_latest_failure(const std::string& database, const std::string& date_text)
{
    const auto& failures = state().latest_failures;
    const auto it = failures.find(database);
    if (it == failures.end())
        return date_text;
    // "May" becomes "May (failed: no connection)".
    return date_text + " (" + it->second + ")";
}

void report_automatic(const Message& message)
{
    if (message.no_connection) {
        debug::debug_print("Automatic download skipped, no connection: " + message.text);
        write_status_once();
        return;
    }
    if (state().message_output)
        state().message_output("Download Error", message.text);
    else
        debug::debug_print("Download Error: " + message.text);
}

Message message_for(bool no_connection, const std::string& text) { return {text, no_connection}; }

namespace detail {
void reset() { state() = State{}; }
} // namespace detail

} // namespace download_failure
