#include "radio/sound_device_enumerator.h"

#include <gtest/gtest.h>

namespace sde = sound_device_enumerator;

TEST(SoundDeviceEnumerator, FirstEntriesWithoutListing)
{
    // these answer without asking PortAudio; the lists may be built already
    EXPECT_EQ(sde::get_default_name(), "Default Device");
    EXPECT_EQ(sde::get_disabled(), (sde::DeviceEntry{"Disabled", "", std::string()}));
}

TEST(SoundDeviceEnumerator, WithoutASoundDeviceOnlyTheFirstEntriesStand)
{
    const auto& main = sde::get_compatible_device_list();
    const auto& aux = sde::get_compatible_device_list_aux();
    EXPECT_TRUE(sde::is_initialized());
    ASSERT_FALSE(main.empty());
    EXPECT_EQ(main.front(), (sde::DeviceEntry{"Default Device", "", std::nullopt}));
    EXPECT_EQ(aux.front(), sde::get_disabled());
    // this test machine has no sound device
    EXPECT_EQ(main.size(), 1u);
    EXPECT_EQ(aux.size(), 1u);
    // a second call answers the same list
    EXPECT_EQ(&sde::get_compatible_device_list(), &main);
}
