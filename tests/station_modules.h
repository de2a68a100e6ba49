// Forgets everything the station list modules keep for the run (lists,
// updates in flight, remembered failures), so a test starts afresh.
#pragma once

#include "stations/aoki_container.h"
#include "stations/aoki_update.h"
#include "stations/download_failure.h"
#include "stations/eibi_container.h"
#include "stations/eibi_update.h"
#include "stations/fmlist_container.h"
#include "stations/ilgradio_container.h"
#include "stations/ilgradio_update.h"
#include "stations/turtle_container.h"
#include "stations/turtle_update.h"

inline void reset_station_modules()
{
    turtle_container::detail::reset();
    turtle_update::update().reset();
    fmlist_container::detail::reset();
    ilgradio_container::detail::reset();
    ilgradio_update::update().reset();
    aoki_container::detail::reset();
    aoki_update::update().reset();
    eibi_container::detail::reset();
    eibi_update::update().reset();
    download_failure::detail::reset();
}
