/*
 * Turns an address into a stored listing. download_url trims the address and hands _aoki_download
 * to two_attempts; an attempt fetches the archive into memory, lets _extract_schedule pick the
 * listing and stores it only once a listing was found, so an answer without one leaves the
 * destination alone. Failures come back as a DownloadResult with a message for the user. The pool
 * job and the direct call share this path.
 */
#include "stations/aoki_download.h"

#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "stations/aoki_container.h"
#include "stations/frequency_list_dataset.h"
#include "stations/schedule_download.h"
#include "stations/zip_memory.h"

#include <algorithm>
#include <cctype>

namespace aoki_download {

namespace {

// Registered during static initialisation, under the name that download_url_job puts into its
// jobs. A job without "url" ends up as an empty address, which download_url answers with a
// message.
const multiprocessing_pool::JobRegistration registration(JOB_NAME, +[](const multiprocessing_pool::Record& args) {
    return download_failure::to_record(download_url(args.value("url", std::string())));
});

bool ends_with_txt(const std::string& name) { return helpers::lower(name).ends_with(".txt"); }

// The second of at most three pieces split at line feeds; none for a text
// without a line feed.
std::optional<std::string_view> second_line(std::string_view text)
{
    const auto first = text.find('\n');
    if (first == std::string_view::npos)
        return std::nullopt;
    // For "a\nb\nc" this yields "b", for "a\n" an empty line. The view points into text, so it
    // must not outlive it.
    const std::string_view rest = text.substr(first + 1);
    return rest.substr(0, rest.find('\n'));
}

} // namespace

multiprocessing_pool::Job download_url_job(const std::string& url) { return {JOB_NAME, {{"url", url}}}; }

std::optional<std::string> _extract_schedule(std::string_view content)
{
    const zip_memory::Archive zip(content);
    for (std::size_t i = 0; i < zip.names().size(); ++i) {
        if (!ends_with_txt(zip.names()[i]))
            continue;
        // A fresh string for each candidate, so the bytes of a rejected ".txt" member never
        // precede those of the next one.
        std::string member;
        // The size limit holds for each ".txt" member tried, and a ZipError from one of them ends
        // the search.
        zip.read_member(i, [&member](std::string_view piece) { member.append(piece); }, MAX_MEMBER_BYTES);
        const auto header = second_line(member);
        if (header && aoki_container::is_header_line(*header))
            return member;
    }
    return std::nullopt;
}

DownloadResult _aoki_download(const std::string& url, const std::filesystem::path& dest_path)
{
    const auto response = schedule_download::get(url);
    if (!response.answered)
        return {false, schedule_download::request_failure(response)};
    if (response.status == 404)
        return schedule_download::failure(
            "The AOKI schedule was not found under that address.\n\nA new address is published for every "
            "broadcasting season;\ncheck it in the Setup dialog, page \"Frequency Lists\".");
    if (response.status != 200)
        return schedule_download::status_failure("AOKI", response.status);
    std::optional<std::string> listing;
    try {
        listing = _extract_schedule(response.body);
    } catch (const zip_memory::ZipError& e) {
        return schedule_download::failure(e.what());
    }
    if (!listing)
        return schedule_download::failure(
            "The downloaded archive holds no AOKI schedule.\n\nCheck the address in the Setup dialog, page "
            "\"Frequency Lists\".");
    if (const auto failure = schedule_download::store(dest_path, *listing))
        return schedule_download::failure(*failure);
    return {true, {}};
}

DownloadResult download_url(const std::string& url)
{
    // The address is trimmed before the test, so one of blanks alone counts as not set.
    const std::string address = schedule_download::stripped(url);
    if (address.empty())
        return schedule_download::failure(
            "The address of the AOKI schedule is not set.\n\nEnter it in the Setup dialog, page \"Frequency "
            "Lists\".");
    const auto destination = osapi_directories::get_aoki_path();
    return schedule_download::two_attempts(address, [&] { return _aoki_download(address, destination); });
}

DownloadResult download() { return download_url(frequency_list_dataset::text_pref("aoki", "url")); }

} // namespace aoki_download
