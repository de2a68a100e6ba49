// Who is told when a station list download fails, and how the latest
// download of each database ended in this run (GUI thread, except
// message_for and the message types, which work anywhere).
#pragma once

#include "base/json_value.h"

#include <functional>
#include <filesystem>
#include <optional>
#include <string>

namespace download_failure {

// A download's message: a text for the user, marked when the download failed
// for want of a network (a NoConnection).
struct Message {
    std::string text;
    bool no_connection = false;
    bool operator==(const Message&) const = default;
};

inline Message NoConnection(std::string text) { return {std::move(text), true}; }

// What a download hands back: success with an empty message, or failure.
struct DownloadResult {
    bool success = false;
    Message message;
    bool operator==(const DownloadResult&) const = default;
};

// The form in which a result travels from a pool worker: [success, text,
// no_connection]; the mark survives the trip.
json_value::Json to_record(const DownloadResult& result);
// Anything else than that form reads as a failure with its text.
DownloadResult from_record(const json_value::Json& record);

inline constexpr const char* STATUS_TEXT = "database download failed";

// The status bar's info text (text, show_long), handed over by the window.
using StatusOutput = std::function<void(const std::string& text, bool show_long)>;
// A message box (title, text), handed over by the window.
using MessageOutput = std::function<void(const std::string& title, const std::string& text)>;

void set_status_output(StatusOutput output);
void set_message_output(MessageOutput output);

// Records the outcome of a download of `database` ("turtle", "ilgradio A", ...).
void remember(const std::string& database, bool success, const Message& message);

// Where a copy of a list file serves as well as a download: "copy <its
// name> into <its folder>".
std::string copy_hint(const std::filesystem::path& list_file);
// While the latest download of `database` found no connection: the notice
// that a copy of its list file, put where the download would write it,
// serves as well. None otherwise.
std::optional<std::string> offline_notice(const std::string& database, const std::filesystem::path& list_file);
// The date text followed by " (" the latest failure ")" when the latest
// attempt on the database failed.
std::string with_latest_failure(const std::string& database, const std::string& date_text);
// A failed automatic download: a missing connection is a debug line and, once
// a run, the status text; anything else a "Download Error" message box.
void report_automatic(const Message& message);

// The message for a failed fetch: a NoConnection when the fetch could not
// connect at all, else the text as it is.
Message message_for(bool no_connection, const std::string& text);

namespace detail {
// Forgets the failures, the outputs and the status flag (tests).
void reset();
} // namespace detail

} // namespace download_failure
