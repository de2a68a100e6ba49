#include "stations/aoki_update.h"

#include "base/osapi_directories.h"
#include "stations/aoki_container.h"
#include "stations/aoki_download.h"

namespace aoki_update {

update_task::ListUpdate& update()
{
    static update_task::ListUpdate made = update_task::schedule_update(
        {DATABASE_NAME, "AOKI schedule", "aoki_update", "aoki", &osapi_directories::get_aoki_path,
         &aoki_download::download_url_job, &aoki_download::download_url, &aoki_container::force_reload,
         UPDATE_INTERVAL});
    return made;
}

} // namespace aoki_update
