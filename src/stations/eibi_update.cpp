/*
 * Ties the EiBi download and container to the general list update. The other functions forward to
 * the one ListUpdate that update() holds, so the background and foreground ways share its state.
 */
#include "stations/eibi_update.h"

#include "base/osapi_directories.h"
#include "stations/eibi_container.h"
#include "stations/eibi_download.h"

namespace eibi_update {

using download_failure::DownloadResult;

update_task::ListUpdate& update()
{
    // Made by the first call and kept for the program's life. After an update force_reload is the
    // hook that makes an existing container read the files again.
    static update_task::ListUpdate made = update_task::schedule_update(
        {DATABASE_NAME, "EiBi schedule", "eibi_update", "eibi", &osapi_directories::get_eibi_path,
         &eibi_download::download_url_job, &eibi_download::download_url, &eibi_container::force_reload,
         UPDATE_INTERVAL});
    return made;
}

std::string get_eibi_date_info() { return update().date_info(); }
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    update().run(std::move(receiver), std::move(update_completed_callback));
}
void eibi_download_result(const DownloadResult& result) { update().download_result(result); }
DownloadResult run_foreground() { return update().run_foreground(); }
std::function<DownloadResult()> foreground_download() { return update().foreground_download(); }
DownloadResult foreground_done(const DownloadResult& result) { return update().foreground_done(result); }

} // namespace eibi_update
