// A home folder of its own for tests that read or store preferences, and
// recording settings that pass their check.
#pragma once

#include "base/preferences.h"
#include "temp_dir.h"

#include <gtest/gtest.h>
#include "base/json_value.h"

class DevicesFixture : public ::testing::Test {
protected:
    void SetUp() override { preferences::detail::drop_store(); }
    void TearDown() override { preferences::detail::drop_store(); }

    // defaults with overrides, recording to a disk folder that exists
    json_value::Json usable(const json_value::Json& defaults, const json_value::Json& overrides) const
    {
        json_value::Json s = defaults;
        s["recording_enabled"] = false;
        s["buffer_in_ram"] = false;
        s["buffer_folder"] = (home.path() / "buffer").string();
        s["buffer_limit_gb"] = 20.0;
        s["buffer_file_minutes"] = 5.0;
        for (auto it = overrides.begin(); it != overrides.end(); ++it)
            s[it.key()] = it.value();
        return s;
    }

    TempDir home;
    ScopedEnv home_env{"HOME", home.path().string()};
};
