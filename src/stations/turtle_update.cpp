#include "stations/turtle_update.h"

#include "base/osapi_directories.h"
#include "stations/frequency_list_dataset.h"
#include "stations/turtle_container.h"
#include "stations/turtle_download.h"

namespace turtle_update {

namespace {

constexpr std::chrono::seconds UPDATE_INTERVAL{24 * 3600};

std::string credential(const char* key) { return frequency_list_dataset::text_pref("credentials_mwlist", key); }

update_task::Download current()
{
    const std::string user = credential("email");
    const std::string omid = credential("omid");
    return {DATABASE_NAME,
            osapi_directories::get_turtle_path(),
            "turtle.txt",
            user.empty() || omid.empty() ? "turtle.txt: no credentials" : "",
            turtle_download::download_job(user, omid),
            // no check for an empty account: the request then goes with empty values
            [user, omid] { return turtle_download::download(user, omid); },
            [] { turtle_container::force_reload(); }};
}

} // namespace

using download_failure::DownloadResult;

update_task::ListUpdate& update()
{
    static update_task::ListUpdate made("turtle_update", UPDATE_INTERVAL, &current);
    return made;
}

std::string get_turtle_date_info() { return update().date_info(); }
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    update().run(std::move(receiver), std::move(update_completed_callback));
}
void turtle_download_result(const DownloadResult& result) { update().download_result(result); }
DownloadResult run_foreground() { return update().run_foreground(); }
std::function<DownloadResult()> foreground_download() { return update().foreground_download(); }
DownloadResult foreground_done(const DownloadResult& result) { return update().foreground_done(result); }

} // namespace turtle_update
