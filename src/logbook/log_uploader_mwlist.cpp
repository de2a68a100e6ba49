/*
 * Turns one log entry into the form of the MWLIST log endpoint, sends it over HTTPS and marks the
 * stored entry as uploaded. The steps are separate calls: post_data_for yields a form or a
 * refusal, confirm_text renders that form for a question, post or post_in_background sends it, and
 * record_published belongs after an accepted post. Nothing is remembered between them, so the
 * caller carries the form and the entry from step to step.
 */
#include "logbook/log_uploader_mwlist.h"

#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/user_text.h"
#include "base/version.h"
#include "runtime/clock.h"
#include "stations/http_fetch.h"
#include "stations/turtle_download.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace log_uploader_mwlist {

namespace {

// The product word the service sees.
constexpr const char* USER_AGENT = "Ostrela";

} // namespace

std::pair<std::optional<PostData>, std::optional<Refusal>> post_data_for(const LogEntry* log_entry,
                                                                         const std::string& mwlist_email,
                                                                         const std::string& mwlist_omid,
                                                                         bool post_offset)
{
    // A log without a date ends here too, since datetime could not be filled. Both halves of the
    // result stay empty, which tells this case from a refused offset.
    if (!log_entry || mwlist_email.empty() || mwlist_omid.empty() || !log_entry->date)
        return {};
    // For a time finer than a second, %S would print the fraction as well; floored, 12:30:45.9 is
    // sent as 12:30:45.
    const auto date = std::chrono::floor<std::chrono::seconds>(*log_entry->date);
    PostData form = {
        {"omid", mwlist_omid},
        {"email", mwlist_email},
        {"freq", fmt::format("{:.1f}", log_entry->frequency_khz)},
        {"uid", log_entry->fmlist_id.value_or("")},
        {"datetime", fmt::format("{:%d-%m-%Y %H:%M:%S}", date)},
    };
    // Without details the field is left out altogether, unlike uid, which is sent even when empty.
    if (!log_entry->details.empty())
        form.emplace_back("details", std::string(helpers::utf8_first(log_entry->details, DETAILS_SENT)));
    if (!post_offset)
        return {form, std::nullopt};
    const std::string& exact = log_entry->frequency_khz_exact;
    const auto refused = [](std::string message) {
        return std::pair<std::optional<PostData>, std::optional<Refusal>>{
            std::nullopt, Refusal{"Upload Offset Error", std::move(message)}};
    };
    if (exact.empty())
        return refused("Exact frequency not set.");
    const auto point = exact.find('.');
    // Exactly one point is needed: "1008" and "1.008.0" are both refused.
    if (point == std::string::npos || exact.find('.', point + 1) != std::string::npos)
        return refused("Wrong format: " + user_text::quoted(exact));
    // Counts what follows the point: "1008.0123" has 9 characters and its point at 4, so 9 - 4 - 1
    // = 4 passes, while "1008.01" gives 2 and is refused.
    if (exact.size() - point - 1 != 4)
        return refused("Offset value too inaccurate (must be 4 decimal places): " + user_text::quoted(exact));
    form.emplace_back("offset", exact);
    return {form, std::nullopt};
}

bool needs_confirmation() { return !version::is_release; }

std::string confirm_text(const PostData& post_data)
{
    std::string text = "Upload log in debug version?\n{";
    for (const auto& [name, value] : post_data) {
        // A written field ends in a quote, so a '{' at the end means that no field has been added
        // yet and no comma is due.
        if (text.back() != '{')
            text += ", ";
        text += "'" + name + "': '" + user_text::in_line(value) + "'";
    }
    return text + "}";
}

Endpoint default_endpoint()
{
    std::string host = turtle_download::service_address();
    if (const auto scheme = host.find("://"); scheme != std::string::npos)
        host.erase(0, scheme + 3);
    Endpoint endpoint;
    endpoint.url = "https://" + host + "/logpost5.php";
    return endpoint;
}

bool post(const PostData& post_data, const Endpoint& endpoint)
{
    http_fetch::Request request;
    request.url = endpoint.url;
    request.connect_timeout_s = endpoint.connect_timeout_s;
    request.read_timeout_s = endpoint.read_timeout_s;
    request.user_agent = USER_AGENT;
    request.ca_file = endpoint.ca_file;
    // the account stays out of every failure text
    for (const auto& [name, value] : post_data)
        if ((name == "email" || name == "omid") && !value.empty())
            request.hidden.push_back(value);
    const auto response = http_fetch::post(request, http_fetch::form_encode(post_data));
    if (response.answered && response.status < 400) {
        debug::debug_print("log upload successful");
        return true;
    }
    // Without an answer there is no status to report, so the reason comes from the transport's
    // error.
    const std::string why = response.answered
                                ? "the service answered with HTTP status " + std::to_string(response.status)
                                : response.error;
    debug::debug_print("log upload failed: " + why);
    return false;
}

void post_in_background(PostData post_data, std::function<void(bool accepted)> done, Endpoint endpoint)
{
    // Fetched on the caller's thread; the new thread keeps a reference, so the Clock has to
    // outlive a running post.
    Clock& clock = Clock::instance();
    // Nobody joins this thread, so form, callback and endpoint are moved into it and nothing
    // refers back to the caller's frame.
    std::thread([post_data = std::move(post_data), done = std::move(done), endpoint = std::move(endpoint), &clock] {
        const bool accepted = post(post_data, endpoint);
        clock.post([done, accepted] { done(accepted); });
    }).detach();
}

void record_published(logbook_container::LogbookContainer& logbook, const LogEntry& posted,
                      std::function<void(const std::optional<std::string>& failure)> done)
{
    // a patch of the upload list alone: what an editor changed meanwhile stays
    LogEntry entry = posted;
    // Posting the same log again must not list the service twice.
    if (std::find(entry.upload.begin(), entry.upload.end(), "MWLIST") == entry.upload.end())
        entry.upload.push_back("MWLIST");
    // The digests are taken from the entry before its list was changed, so they serve the store as
    // the base against which this update differs in the upload list.
    logbook.update(std::move(entry), log_merge::digests(posted),
                   [done = std::move(done)](const logbook_container::Saved& saved) {
                       // A clash comes without an error, so testing the error first would report a
                       // clashing update as stored.
                       if (!saved.clashes.empty()) {
                           done(log_merge::clash_text(saved.clashes));
                           return;
                       }
                       if (!saved.error) {
                           done(std::nullopt);
                           return;
                       }
                       try {
                           std::rethrow_exception(saved.error);
                       } catch (const std::exception& e) {
                           done(std::string(e.what()));
                       }
                   });
}

} // namespace log_uploader_mwlist
