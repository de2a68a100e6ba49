#include "stations/ilgradio_update.h"

#include "base/debug.h"
#include "base/osapi_directories.h"
#include "stations/frequency_list_dataset.h"
#include "stations/ilgradio_container.h"
#include "stations/ilgradio_download.h"
#include "stations/list_file.h"
#include "stations/update_task.h"

namespace ilgradio_update {

namespace {

constexpr std::chrono::seconds UPDATE_INTERVAL{7 * 24 * 3600};

struct State : update_task::InFlight {
    std::string download_list_type;
};

State& state()
{
    static State s;
    return s;
}

std::string pref_text(const char* key) { return frequency_list_dataset::text_pref("credentials_ilgradio", key); }

} // namespace

std::string get_list_type() { return pref_text("list"); }

std::string _database_name(const std::string& list_type) { return "ilgradio " + list_type; }

std::string get_ilgradio_date_info(const std::optional<std::string>& list_type)
{
    const std::string type = list_type ? *list_type : get_list_type();
    return download_failure::with_latest_failure(_database_name(type),
                                                 list_file::date_text(osapi_directories::get_ilgradio_path(type)));
}

std::function<DownloadResult()> foreground_download()
{
    return [list = get_list_type(), user = pref_text("user"), password = pref_text("password")] {
        return ilgradio_download::download_list(list, user, password);
    };
}

DownloadResult foreground_done(const DownloadResult& result)
{
    download_failure::remember(_database_name(get_list_type()), result.success, result.message);
    return result;
}

DownloadResult run_foreground() { return foreground_done(foreground_download()()); }

void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    State& s = state();
    if (s.download_running)
        return;
    s.update_completed_callback = update_task::GuardedCallback(std::move(receiver), std::move(update_completed_callback));
    const std::string list_type = get_list_type();
    if (!update_task::download_due(osapi_directories::get_ilgradio_path(list_type), UPDATE_INTERVAL,
                                   "ILGRadio list " + list_type))
        return;
    const std::string user = pref_text("user");
    const std::string password = pref_text("password");
    if (user.empty() || password.empty()) {
        debug::debug_print("ILGRadio list: no credentials");
        return;
    }
    // the login travels with the task: a worker reads the preferences file,
    // which holds this run's changes only after the program has closed
    s.download_running = update_task::add_task(
        "ilgradio_update", ilgradio_download::download_list_job(list_type, user, password),
        [](const multiprocessing_pool::Record& value) {
            ilgradio_download_result(download_failure::from_record(value));
        },
        1);
    if (s.download_running)
        s.download_list_type = list_type;
}

void ilgradio_download_result(const DownloadResult& result)
{
    State& s = state();
    const std::string list_type = s.download_list_type;
    s.download_running = false;
    download_failure::remember(_database_name(list_type), result.success, result.message);
    if (!result.success) {
        download_failure::report_automatic(result.message);
        return;
    }
    ilgradio_container::force_reload(list_type);
    s.update_completed_callback();
}

namespace detail {
bool download_running() { return state().download_running; }
void reset() { state() = State{}; }
} // namespace detail

} // namespace ilgradio_update
