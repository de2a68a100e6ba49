#include "stations/eibi_update.h"

#include "base/osapi_directories.h"
#include "stations/eibi_container.h"
#include "stations/eibi_download.h"
#include "stations/frequency_list_dataset.h"
#include "stations/list_file.h"
#include "stations/update_task.h"

namespace eibi_update {

namespace {

const update_task::Schedule schedule{DATABASE_NAME,
                                     "EiBi schedule",
                                     "eibi_update",
                                     "eibi",
                                     &osapi_directories::get_eibi_path,
                                     &eibi_download::download_url_job,
                                     &eibi_download_result,
                                     &eibi_container::force_reload,
                                     UPDATE_INTERVAL};

update_task::InFlight& state()
{
    static update_task::InFlight s;
    return s;
}

} // namespace

std::string get_eibi_date_info()
{
    return download_failure::with_latest_failure(DATABASE_NAME,
                                                 list_file::date_text(osapi_directories::get_eibi_path()));
}

std::function<DownloadResult()> foreground_download()
{
    return [url = frequency_list_dataset::text_pref("eibi", "url")] { return eibi_download::download_url(url); };
}

DownloadResult foreground_done(const DownloadResult& result)
{
    download_failure::remember(DATABASE_NAME, result.success, result.message);
    return result;
}

DownloadResult run_foreground() { return foreground_done(foreground_download()()); }

void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    update_task::run_schedule(schedule, state(), std::move(receiver), std::move(update_completed_callback));
}

void eibi_download_result(const DownloadResult& result) { update_task::schedule_result(schedule, state(), result); }

namespace detail {
bool download_running() { return state().download_running; }
void reset() { state() = update_task::InFlight{}; }
} // namespace detail

} // namespace eibi_update
