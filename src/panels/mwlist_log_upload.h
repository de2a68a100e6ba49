// The PC's post of one log to MWLIST: the offset refusal shown in a box, the
// confirmation asked in development builds, and the post on a thread of its
// own while the window goes on.
#pragma once

#include "logbook/log_uploader_mwlist.h"

#include <functional>
#include <string>

namespace mwlist_log_upload {

using log_uploader_mwlist::LogEntry;

// Posts the log with the account's e-mail and the receiving location's
// OMID (the exact frequency's offset too with post_offset). done(false) at
// once when there is nothing to post, after the "Upload Offset Error" box
// when the offset cannot be sent; in a development build done(true) as soon
// as the confirmation is shown ("Upload Log" then posts, its outcome in the
// debug output only); else done(accepted) once the service answered.
// published (when given) runs once a post was accepted, before done, also
// for the post "Upload Log" starts: the log is published only then. GUI
// thread; done and published run there too.
void do_upload(const LogEntry& log_entry, const std::string& mwlist_email, const std::string& mwlist_omid,
               bool post_offset, std::function<void(bool)> done, std::function<void()> published = {},
               log_uploader_mwlist::Endpoint endpoint = log_uploader_mwlist::default_endpoint(),
               bool confirm = log_uploader_mwlist::needs_confirmation());

} // namespace mwlist_log_upload
