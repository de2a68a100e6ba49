#include "stations/turtle_download.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/osapi_directories.h"
#include "stations/http_fetch.h"
#include "stations/list_file.h"
#include "stations/turtle_container.h"

#include <cstdlib>
#include <system_error>

namespace turtle_download {

namespace {

const multiprocessing_pool::JobRegistration registration(JOB_NAME, +[](const multiprocessing_pool::Record& args) {
    return download_failure::to_record(
        download(args.value("user", std::string()), args.value("omid", std::string())));
});

// CR LF pairs as LF; a lone CR stays.
std::string without_cr_lf(const std::string& body)
{
    std::string text;
    text.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i)
        if (!(body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n'))
            text += body[i];
    return text;
}

} // namespace

multiprocessing_pool::Job download_job(const std::string& user, const std::string& omid)
{
    return {JOB_NAME, {{"user", user}, {"omid", omid}}};
}

std::string service_address()
{
    if (const char* address = std::getenv("OSTRELA_MWLIST_SERVICE"); address && *address)
        return address;
    return "https://www.mwlist.org";
}

std::string request_address(const std::string& user, const std::string& omid)
{
    return service_address() + "/get_turtle.php?omid=" + http_fetch::percent_encode(omid)
           + "&email=" + http_fetch::percent_encode(user);
}

DownloadResult _mwlist_download(const std::string& url, const std::filesystem::path& dest_path,
                                const std::vector<std::string>& hidden)
{
    http_fetch::Request request;
    request.url = url;
    request.connect_timeout_s = 3.05;
    request.read_timeout_s = 31;
    request.hidden = hidden;
    const auto response = http_fetch::get(request);
    if (!response.answered)
        return {false, download_failure::message_for(response.no_connection, response.error)};
    if (response.status != 200)
        return {false, {"The MWLIST service answered with HTTP status " + std::to_string(response.status) + ".", false}};
    const std::string text = without_cr_lf(response.body);
    if (text.compare(0, turtle_container::FILE_HEADER.size(), turtle_container::FILE_HEADER) != 0)
        return {false, {"The MWLIST service did not send a station database.", false}};
    try {
        atomic_file::AtomicFile file(dest_path);
        file.write(text);
        file.commit();
    } catch (const std::system_error& e) {
        return {false, {e.what(), false}};
    }
    if (const auto failure = list_file::wait_readable(dest_path))
        return {false, {*failure, false}};
    return {true, {}};
}

DownloadResult download(const std::string& user, const std::string& omid)
{
    const std::string url = request_address(user, omid);
    const std::string shown = http_fetch::redacted(url);
    // the query carries the account: no text shows it
    const std::vector<std::string> hidden = {http_fetch::path_and_query(url)};
    const auto destination = osapi_directories::get_turtle_path();
    debug::debug_print("Downloading " + shown + " ...");
    DownloadResult result = _mwlist_download(url, destination, hidden);
    if (!result.success) {
        result = _mwlist_download(url, destination, hidden);
        debug::debug_print("Downloading " + shown + " failed once.");
    }
    if (!result.success) {
        debug::debug_print("Downloading " + shown + " failed twice.");
        return result;
    }
    debug::debug_print("Downloading " + shown + " successful.");
    return {true, {}};
}

} // namespace turtle_download
