/*
 * Fetches the schedule first and the code tables after it. download_url trims the address, refuses
 * an empty one and lets two_attempts run _eibi_download, which checks the status and the header
 * line before it stores anything. Only a stored schedule leads on to codes_url and
 * _codes_download, whose outcome goes to the debug output and not into the result. The pool job
 * registered here runs the same function, with the address taken from its record.
 */
#include "stations/eibi_download.h"

#include "base/debug.h"
#include "base/osapi_directories.h"
#include "stations/eibi_codes.h"
#include "stations/eibi_container.h"
#include "stations/frequency_list_dataset.h"
#include "stations/schedule_download.h"


namespace eibi_download {

namespace {

// A record without "url" gives an empty address, which download_url answers with its "not set"
// failure and no request.
const multiprocessing_pool::JobRegistration registration(JOB_NAME, +[](const multiprocessing_pool::Record& args) {
    return download_failure::to_record(download_url(args.value("url", std::string())));
});

// RFC 3986, 5.2.4.
std::string remove_dot_segments(std::string input)
{
    std::string output;
    // Each round takes something off the front of input, until it is empty. "/a/b/../README.TXT"
    // moves "/a" and "/b" to output, then "/../" drops "/b" again, and the result is
    // "/a/README.TXT".
    while (!input.empty()) {
        if (input.starts_with("../")) {
            input.erase(0, 3);
        } else if (input.starts_with("./")) {
            input.erase(0, 2);
        } else if (input.starts_with("/./")) {
            input.erase(0, 2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../") || input == "/..") {
            // One slash stays in input to begin the next segment. A size of 3 means exactly "/..",
            // with nothing behind it.
            input = input.size() == 3 ? "/" : input.substr(3);
            const auto last = output.rfind('/');
            // With no slash left in output it is emptied, so surplus ".." segments cannot climb
            // above the root.
            output.erase(last == std::string::npos ? 0 : last);
        } else if (input == "." || input == "..") {
            input.clear();
        } else {
            // The search starts behind a leading slash. From 0 it would find that slash itself,
            // move nothing and loop forever.
            const auto next = input.find('/', input.front() == '/' ? 1 : 0);
            output += input.substr(0, next);
            input.erase(0, next == std::string::npos ? input.size() : next);
        }
    }
    return output;
}

} // namespace

multiprocessing_pool::Job download_url_job(const std::string& url) { return {JOB_NAME, {{"url", url}}}; }

std::string codes_url(const std::string& address)
{
    // Fragment and query go first, as a slash inside them would be taken for one of the path.
    // Where the sign is absent, find gives npos and substr keeps the whole text.
    std::string base = address.substr(0, address.find('#'));
    base = base.substr(0, base.find('?'));
    std::size_t path_start = 0;
    if (const auto authority = base.find("://"); authority != std::string::npos) {
        // The 3 skips "://", whose own slashes would otherwise count as the start of the path.
        path_start = base.find('/', authority + 3);
        if (path_start == std::string::npos)
            return base + "/" + _CODES_FILENAME;
    }
    const std::string path = base.substr(path_start);
    const auto last = path.rfind('/');
    // The path "/dx/sked.csv" becomes "/dx/README.TXT"; one that ends in a slash just gets the
    // name appended.
    const std::string merged = (last == std::string::npos ? std::string() : path.substr(0, last + 1)) + _CODES_FILENAME;
    return base.substr(0, path_start) + remove_dot_segments(merged);
}

std::pair<std::optional<http_fetch::Response>, download_failure::Message> _get(const std::string& url,
                                                                               std::size_t max_body_bytes)
{
    auto response = schedule_download::get(url, max_body_bytes);
    // Only a request without an answer fails here. An answer with an error status is passed on,
    // and the callers judge it.
    if (!response.answered)
        return {std::nullopt, schedule_download::request_failure(response)};
    return {std::move(response), {}};
}

DownloadResult _eibi_download(const std::string& url, const std::filesystem::path& dest_path)
{
    const auto [response, message] = _get(url, schedule_download::MAX_BODY_BYTES);
    if (!response)
        return {false, message};
    if (response->status == 404)
        return schedule_download::failure(
            "The EiBi schedule was not found under that address.\n\nA new file is published for every "
            "broadcasting season;\ncheck the address in the Setup dialog, page \"Frequency Lists\".");
    if (response->status != 200)
        return schedule_download::status_failure("EiBi", response->status);
    const std::string_view body = response->body;
    // A page sent with status 200 in place of the schedule stops here, before it could replace the
    // stored file. A body without a line feed is checked whole.
    if (!eibi_container::is_header_line(body.substr(0, body.find('\n'))))
        return schedule_download::failure(
            "What that address answers with is not an EiBi schedule.\n\nCheck it in the Setup dialog, page "
            "\"Frequency Lists\".");
    if (const auto failure = schedule_download::store(dest_path, body))
        return schedule_download::failure(*failure);
    return {true, {}};
}

bool _codes_download(const std::string& url, const std::filesystem::path& dest_path)
{
    debug::debug_print("Downloading " + url + " ...");
    const auto [response, message] = _get(url, MAX_CODES_BYTES);
    if (!response) {
        debug::debug_print("Downloading " + url + " failed: " + message.text);
        return false;
    }
    if (response->status != 200) {
        debug::debug_print("Downloading " + url + " answered with HTTP status " + std::to_string(response->status)
                           + ".");
        return false;
    }
    // Checked before the write, so that an unrelated answer leaves the tables already stored as
    // they are.
    if (!eibi_codes::is_codes_text(response->body)) {
        debug::debug_print(url + " holds no EiBi code tables.");
        return false;
    }
    if (const auto failure = schedule_download::write_over(dest_path, response->body)) {
        debug::debug_print("Writing " + dest_path.string() + " failed: " + *failure);
        return false;
    }
    debug::debug_print("Downloading " + url + " successful.");
    return true;
}

DownloadResult download_url(const std::string& url)
{
    const std::string address = schedule_download::stripped(url);
    if (address.empty())
        return schedule_download::failure(
            "The address of the EiBi schedule is not set.\n\nEnter it in the Setup dialog, page \"Frequency "
            "Lists\".");
    const auto destination = osapi_directories::get_eibi_path();
    const auto result =
        schedule_download::two_attempts(address, [&] { return _eibi_download(address, destination); });
    // The returned flag is dropped on purpose: the schedule is stored by now, and the result
    // speaks of it alone.
    if (result.success)
        _codes_download(codes_url(address), osapi_directories::get_eibi_codes_path());
    return result;
}

DownloadResult download() { return download_url(frequency_list_dataset::text_pref("eibi", "url")); }

} // namespace eibi_download
