#include "stations/turtle_update.h"

#include "base/debug.h"
#include "base/osapi_directories.h"
#include "stations/frequency_list_dataset.h"
#include "stations/list_file.h"
#include "stations/turtle_container.h"
#include "stations/turtle_download.h"
#include "stations/update_task.h"

namespace turtle_update {

namespace {

constexpr std::chrono::seconds UPDATE_INTERVAL{24 * 3600};

update_task::InFlight& state()
{
    static update_task::InFlight s;
    return s;
}

std::string credential(const char* key) { return frequency_list_dataset::text_pref("credentials_mwlist", key); }

} // namespace

std::string get_turtle_date_info()
{
    return download_failure::with_latest_failure(DATABASE_NAME,
                                                 list_file::date_text(osapi_directories::get_turtle_path()));
}

std::function<DownloadResult()> foreground_download()
{
    // no check for an empty account: the request then goes with empty values
    return [user = credential("email"), omid = credential("omid")] { return turtle_download::download(user, omid); };
}

DownloadResult foreground_done(const DownloadResult& result)
{
    download_failure::remember(DATABASE_NAME, result.success, result.message);
    return result;
}

DownloadResult run_foreground() { return foreground_done(foreground_download()()); }

void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    auto& s = state();
    if (s.download_running)
        return;
    s.update_completed_callback = update_task::GuardedCallback(std::move(receiver), std::move(update_completed_callback));
    if (!update_task::download_due(osapi_directories::get_turtle_path(), UPDATE_INTERVAL, "turtle.txt"))
        return;
    const std::string user = credential("email");
    const std::string omid = credential("omid");
    if (user.empty() || omid.empty()) {
        debug::debug_print("turtle.txt: no credentials");
        return;
    }
    // the account travels with the task: a worker reads the preferences file,
    // which holds this run's changes only after the program has closed
    s.download_running = update_task::add_task(
        "turtle_update", turtle_download::download_job(user, omid),
        [](const multiprocessing_pool::Record& value) { turtle_download_result(download_failure::from_record(value)); },
        1);
}

void turtle_download_result(const DownloadResult& result)
{
    auto& s = state();
    s.download_running = false;
    download_failure::remember(DATABASE_NAME, result.success, result.message);
    if (!result.success) {
        download_failure::report_automatic(result.message);
        return;
    }
    turtle_container::force_reload();
    s.update_completed_callback();
}

namespace detail {
bool download_running() { return state().download_running; }
void reset() { state() = update_task::InFlight{}; }
} // namespace detail

} // namespace turtle_update
