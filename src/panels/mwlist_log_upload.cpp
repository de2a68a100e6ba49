/*
 * Turns one log into an upload form and ends in one of three ways: a refusal, a confirmation box
 * that holds the post back, or a post in the background.
 */
#include "panels/mwlist_log_upload.h"

#include "ui/query_dialog.h"

namespace mwlist_log_upload {

namespace mw = log_uploader_mwlist;

void do_upload(const LogEntry& log_entry, const std::string& mwlist_email, const std::string& mwlist_omid,
               bool post_offset, std::function<void(bool)> done, std::function<void()> published,
               mw::Endpoint endpoint, bool confirm)
{
    // Shared by the confirmed and the direct post; an empty published is passed over without a
    // call.
    const auto when_accepted = [published](bool accepted) {
        if (accepted && published)
            published();
    };
    auto [form, refusal] = mw::post_data_for(&log_entry, mwlist_email, mwlist_omid, post_offset);
    if (!form) {
        if (refusal)
            query_dialog::dialog_ok(refusal->title, refusal->message);
        done(false);
        return;
    }
    if (confirm) {
        // The button's closure keeps its own copy of the form and the endpoint, since the local
        // ones end with this call.
        query_dialog::dialog_choice2(mw::CONFIRM_TITLE, mw::confirm_text(*form), {"Cancel", {}},
                                     {"Upload Log", [form = *form, endpoint, when_accepted] {
                                          mw::post_in_background(form, when_accepted, endpoint);
                                      }});
        done(true);
        return;
    }
    mw::post_in_background(
        std::move(*form),
        [when_accepted, done = std::move(done)](bool accepted) {
            when_accepted(accepted);
            done(accepted);
        },
        std::move(endpoint));
}

} // namespace mwlist_log_upload
