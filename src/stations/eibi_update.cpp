#include "stations/eibi_update.h"

#include "base/osapi_directories.h"
#include "stations/eibi_container.h"
#include "stations/eibi_download.h"
#include "stations/update_task.h"

namespace eibi_update {

namespace {

const update_task::Schedule schedule{DATABASE_NAME,
                                     "EiBi schedule",
                                     "eibi_update",
                                     "eibi",
                                     &osapi_directories::get_eibi_path,
                                     &eibi_download::download_url_job,
                                     &eibi_download::download_url,
                                     &eibi_download_result,
                                     &eibi_container::force_reload,
                                     UPDATE_INTERVAL};

update_task::InFlight& state()
{
    static update_task::InFlight s;
    return s;
}

} // namespace

std::string get_eibi_date_info() { return update_task::schedule_date_info(schedule); }

std::function<DownloadResult()> foreground_download() { return update_task::schedule_foreground_download(schedule); }

DownloadResult foreground_done(const DownloadResult& result)
{
    return update_task::schedule_foreground_done(schedule, result);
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
