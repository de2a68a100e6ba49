#include "stations/aoki_update.h"

#include "base/osapi_directories.h"
#include "stations/aoki_container.h"
#include "stations/aoki_download.h"
#include "stations/update_task.h"

namespace aoki_update {

namespace {

const update_task::Schedule schedule{DATABASE_NAME,
                                     "AOKI schedule",
                                     "aoki_update",
                                     "aoki",
                                     &osapi_directories::get_aoki_path,
                                     &aoki_download::download_url_job,
                                     &aoki_download::download_url,
                                     &aoki_download_result,
                                     &aoki_container::force_reload,
                                     UPDATE_INTERVAL};

update_task::InFlight& state()
{
    static update_task::InFlight s;
    return s;
}

} // namespace

std::string get_aoki_date_info() { return update_task::schedule_date_info(schedule); }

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

void aoki_download_result(const DownloadResult& result) { update_task::schedule_result(schedule, state(), result); }

namespace detail {
bool download_running() { return state().download_running; }
void reset() { state() = update_task::InFlight{}; }
} // namespace detail

} // namespace aoki_update
