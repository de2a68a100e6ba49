/*
 * At the start, run compares a stored date with today, queues the background job if it is due and
 * stores the next date. The job's result arrives in get_version_result, which speaks up only when
 * the preference is "yes" and the number is above the running build. The question runs on its own
 * path: its buttons write the preference that later results are judged by.
 */
#include "window/check_for_updates.h"

#include "runtime/background_task_scheduler.h"
#include "runtime/clock.h"
#include "os/osapi_shell.h"
#include "base/preferences.h"
#include "ui/query_dialog.h"
#include "base/version.h"
#include "window/version_check.h"

#include <fmt/format.h>

#include <chrono>

namespace check_for_updates {
namespace {

std::string enable_value()
{
    const auto v = preferences::get_pref("update", "enable");
    return v.is_string() ? v.get<std::string>() : std::string();
}

} // namespace

void run()
{
    using namespace std::chrono;
    const preferences::DateTime next_check = preferences::get_pref_date("update", "next_check");
    // Cut to midnight UTC, so calendar days count and not 24 hours: a start at 23:50 stores the
    // coming midnight, and one at 00:05 fetches again.
    const preferences::DateTime today{floor<days>(system_clock::now())};
    if (next_check <= today) {
        background_task_scheduler::add_task("update_check", version_check::get_version_job(),
                                            get_version_result, 3);
        // Stored once the job is queued, whatever comes of it, so a failed fetch waits for the
        // next day.
        preferences::set_pref("update", "next_check", today + days{1});
    }
    if (enable_value() == "ask")
        Clock::instance().schedule_once(_on_ask_update_check, 3);
}

void _on_ask_update_check(double)
{
    // Only the buttons change the preference; without an answer it stays "ask" and the next start
    // asks again.
    query_dialog::dialog_choice2(
        "Enable Version Check", "Do you want to be notified about new Ostrela versions?",
        {"No, thank you!", [] { preferences::set_pref("update", "enable", "no"); }},
        {"Yes, please notify me!", [] { preferences::set_pref("update", "enable", "yes"); }});
}

void get_version_result(const json_value::Json& version_data)
{
    // Read when the result arrives, so an answer given in the meantime counts.
    if (enable_value() != "yes")
        return;
    // The size is tested before the elements are read.
    if (!version_data.is_array() || version_data.size() < 2 || version_data[0] != "VERSION" ||
        !version_data[1].is_number_integer())
        return;
    const long long number = version_data[1].get<long long>();
    if (number <= version::program_build)
        return;
    query_dialog::dialog_choice2("Update Available", fmt::format("Ostrela version {} is available for download", number),
                                 {"Dismiss", {}}, {"Go to download page", [] { osapi_shell::open_ostrela_homepage(); }});
}

} // namespace check_for_updates
