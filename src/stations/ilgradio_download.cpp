/*
 * Fetches an ILGRadio zip archive over HTTP and puts its csv member in place as the list file.
 * download() takes list and login from the preferences, while the pool job passes them as
 * arguments; both end in download_list(). That picks the address and runs _ilgradio_download() up
 * to twice, each run being a request, a status check, unpack_list() and a wait until the file can
 * be read. Failures travel back as texts in DownloadResult.
 */
#include "stations/ilgradio_download.h"

#include "base/atomic_file.h"
#include "base/debug.h"
#include "base/helpers_text.h"
#include "base/osapi_directories.h"
#include "stations/frequency_list_dataset.h"
#include "stations/http_fetch.h"
#include "stations/ilgradio_container.h"
#include "stations/list_file.h"
#include "stations/zip_memory.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <system_error>

namespace ilgradio_download {

namespace {

// Registers the job under JOB_NAME during static initialization. The "+" turns the lambda into a
// plain function pointer. An argument missing from the record is read as an empty string.
const multiprocessing_pool::JobRegistration registration(JOB_NAME, +[](const multiprocessing_pool::Record& args) {
    return download_failure::to_record(download_list(args.value("list_type", std::string()),
                                                     args.value("user", std::string()),
                                                     args.value("password", std::string())));
});

std::string pref_text(const char* key) { return frequency_list_dataset::text_pref("credentials_ilgradio", key); }

} // namespace

multiprocessing_pool::Job download_list_job(const std::string& list_type, const std::string& user,
                                            const std::string& password)
{
    // The keys must match those the registered function reads; a misspelt one would silently
    // arrive there as an empty string.
    return {JOB_NAME, {{"list_type", list_type}, {"user", user}, {"password", password}}};
}

std::string service_address()
{
    // A variable that is set but empty counts as not set. The paths are appended starting with
    // "/", so the value should not end in one.
    if (const char* address = std::getenv("OSTRELA_ILGRADIO_SERVICE"); address && *address)
        return address;
    return "https://www.ilgradio.com";
}

// The comparison is exact: "a" gives no address.
std::optional<std::string> download_url(const std::string& list_type)
{
    if (list_type == "A")
        return service_address() + "/ilgradio/data/ilgaacsv.zip";
    if (list_type == "B")
        return service_address() + "/ilgradio/data/ilgbbcsv.zip";
    return std::nullopt;
}

// Returns a position, which unpack_list() passes on as the member number, so names must stay in
// archive order. "readme.txt", "LIST.CSV" gives 1.
std::optional<std::size_t> pick_member(const std::vector<std::string>& names)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (helpers::lower(name).ends_with(".csv"))
            return i;
    }
    return std::nullopt;
}

// The member is written out while it is unpacked and checked only afterwards. Returning or
// throwing before commit() leaves the existing list as it was.
std::optional<std::string> unpack_list(std::string_view archive, const std::filesystem::path& dest_path)
{
    try {
        const zip_memory::Archive zip(archive);
        const auto member = pick_member(zip.names());
        if (!member)
            return "The downloaded ILGRadio archive holds no csv file.";
        atomic_file::AtomicFile file(dest_path);
        std::string start;  // the member's first bytes, for the check
        zip.read_member(
            *member,
            [&](std::string_view piece) {
                // Pieces may be of any length, so the 8 signature bytes are gathered across them:
                // "FRE" then "Qkhz;123" adds 3 bytes, then 5. Later pieces add nothing.
                if (start.size() < ilgradio_container::FILE_SIGNATURE.size())
                    start.append(piece.substr(0, ilgradio_container::FILE_SIGNATURE.size() - start.size()));
                file.write(piece);
            },
            MAX_MEMBER_BYTES);
        // A member shorter than the signature fails here as well, since start then holds fewer
        // than 8 bytes.
        if (start != ilgradio_container::FILE_SIGNATURE)
            return "The downloaded ILGRadio archive holds no ILGRadio list.";
        file.commit();
    } catch (const zip_memory::ZipError& e) {
        return e.what();
    } catch (const std::system_error& e) {
        return e.what();
    }
    return std::nullopt;
}

// Goes from the most basic failure to the most specific: no answer, login refused, other status,
// bad archive, unreadable file. Only the first can stem from a missing connection.
DownloadResult _ilgradio_download(const std::string& url, const std::string& user, const std::string& password,
                                  const std::filesystem::path& dest_path)
{
    http_fetch::Request request;
    request.url = url;
    request.basic_auth = std::make_pair(user, password);
    request.connect_timeout_s = 3.05;
    // Allows 120 s of silence in place of the request's default of 31 s.
    request.read_timeout_s = 120;
    const auto response = http_fetch::get(request);
    if (!response.answered)
        return {false, download_failure::message_for(response.no_connection, response.error)};
    if (response.status == 401)
        return {false,
                {"ILGRadio did not accept the user and password.\n\nCheck them in the Setup dialog, page "
                 "\"Frequency Lists\".",
                 false}};
    if (response.status != 200)
        return {false, {"ILGRadio answered with HTTP status " + std::to_string(response.status) + ".", false}};
    if (const auto failure = unpack_list(response.body, dest_path))
        return {false, {*failure, false}};
    // Comes after the list file was replaced, so a failure here does not mean that the earlier
    // list is still there.
    if (const auto failure = list_file::wait_readable(dest_path))
        return {false, {*failure, false}};
    return {true, {}};
}

DownloadResult download_list(const std::string& list_type, const std::string& user, const std::string& password)
{
    const auto url = download_url(list_type);
    if (!url)
        return {false, {"Unknown ILGRadio list \"" + list_type + "\".", false}};
    const auto destination = osapi_directories::get_ilgradio_path(list_type);
    debug::debug_print("Downloading " + *url + " ...");
    DownloadResult result = _ilgradio_download(*url, user, password, destination);
    // Any failure is tried again, a refused login included. The second result replaces the first,
    // so the text returned is that of the last attempt.
    if (!result.success) {
        debug::debug_print("Downloading " + *url + " failed once.");
        result = _ilgradio_download(*url, user, password, destination);
    }
    if (!result.success) {
        debug::debug_print("Downloading " + *url + " failed twice.");
        return result;
    }
    debug::debug_print("Downloading " + *url + " successful.");
    return {true, {}};
}

DownloadResult download()
{
    // The preferences are read here, in the caller's process, and handed on as plain values.
    const std::string user = pref_text("user");
    const std::string password = pref_text("password");
    return download_list(pref_text("list"), user, password);
}

} // namespace ilgradio_download
