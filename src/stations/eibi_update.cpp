#include "stations/eibi_update.h"

#include "base/osapi_directories.h"
#include "stations/eibi_container.h"
#include "stations/eibi_download.h"

namespace eibi_update {

update_task::ListUpdate& update()
{
    static update_task::ListUpdate made = update_task::schedule_update(
        {DATABASE_NAME, "EiBi schedule", "eibi_update", "eibi", &osapi_directories::get_eibi_path,
         &eibi_download::download_url_job, &eibi_download::download_url, &eibi_container::force_reload,
         UPDATE_INTERVAL});
    return made;
}

} // namespace eibi_update
