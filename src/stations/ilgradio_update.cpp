/*
 * Ties the ILGRadio download and containers to the shared update_task machinery. download_of()
 * describes the download of one list, and a single ListUpdate built on it handles background runs,
 * foreground runs and their results. After a download, the matching container can be reloaded
 * through the description's last callback.
 */
#include "stations/ilgradio_update.h"

#include "base/osapi_directories.h"
#include "stations/frequency_list_dataset.h"
#include "stations/ilgradio_container.h"
#include "stations/ilgradio_download.h"

namespace ilgradio_update {

using download_failure::DownloadResult;

namespace {

constexpr std::chrono::seconds UPDATE_INTERVAL{7 * 24 * 3600};

std::string pref_text(const char* key) { return frequency_list_dataset::text_pref("credentials_ilgradio", key); }

// The login is read once and copied into both the pool job and the direct call, so the two use the
// same values. Changed preferences count from the next call on. The fourth value is a message only
// when user or password is empty.
update_task::Download download_of(const std::string& list_type)
{
    const std::string user = pref_text("user");
    const std::string password = pref_text("password");
    return {_database_name(list_type),
            osapi_directories::get_ilgradio_path(list_type),
            "ILGRadio list " + list_type,
            user.empty() || password.empty() ? "ILGRadio list: no credentials" : "",
            ilgradio_download::download_list_job(list_type, user, password),
            [list_type, user, password] { return ilgradio_download::download_list(list_type, user, password); },
            [list_type] { ilgradio_container::force_reload(list_type); }};
}

} // namespace

std::string get_list_type() { return pref_text("list"); }

std::string _database_name(const std::string& list_type) { return "ilgradio " + list_type; }

std::string get_ilgradio_date_info(const std::optional<std::string>& list_type)
{
    return update_task::date_info(download_of(list_type ? *list_type : get_list_type()));
}

update_task::ListUpdate& update()
{
    // Made on the first call and then shared by all functions below. The lambda asks for the
    // selected list whenever it is called, so a changed selection needs no new ListUpdate.
    static update_task::ListUpdate made("ilgradio_update", UPDATE_INTERVAL, [] { return download_of(get_list_type()); });
    return made;
}

// The receiver is held weakly, so a pending update does not keep it alive.
void run(std::weak_ptr<const void> receiver, std::function<void()> update_completed_callback)
{
    update().run(std::move(receiver), std::move(update_completed_callback));
}
void ilgradio_download_result(const DownloadResult& result) { update().download_result(result); }
DownloadResult run_foreground() { return update().run_foreground(); }
std::function<DownloadResult()> foreground_download() { return update().foreground_download(); }
DownloadResult foreground_done(const DownloadResult& result) { return update().foreground_done(result); }

} // namespace ilgradio_update
