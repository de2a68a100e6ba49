/*
 * Describes the AOKI schedule to the general update machinery and forwards each public function to
 * the one ListUpdate made from that description. After that, the timing, the download and the
 * reload all go through this shared object.
 */
#include "stations/aoki_update.h"

#include "base/osapi_directories.h"
#include "stations/aoki_container.h"
#include "stations/aoki_download.h"

namespace aoki_update {

using download_failure::DownloadResult;

update_task::ListUpdate& update()
{
    // Made on the first call and kept, so the background run, the foreground update and the date
    // text work on the same state.
    static update_task::ListUpdate made = update_task::schedule_update(
        {DATABASE_NAME, "AOKI schedule", "aoki_update", "aoki", &osapi_directories::get_aoki_path,
         &aoki_download::download_url_job, &aoki_download::download_url, &aoki_container::force_reload,
         UPDATE_INTERVAL});
    return made;
}

std::string get_aoki_date_info() { return update().date_info(); }
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    update().run(std::move(receiver), std::move(update_completed_callback));
}
void aoki_download_result(const DownloadResult& result) { update().download_result(result); }
DownloadResult run_foreground() { return update().run_foreground(); }
std::function<DownloadResult()> foreground_download() { return update().foreground_download(); }
DownloadResult foreground_done(const DownloadResult& result) { return update().foreground_done(result); }

} // namespace aoki_update
