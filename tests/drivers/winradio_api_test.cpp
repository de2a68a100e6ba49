// The WiNRADiO model table and vendor binding over the fake API libraries.
#include "winradio_fixture.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

// Checks the model table and the C binding that loads a vendor library for a model and hides the
// differences between families. A test describes its receivers in a FakeReceivers string, acquires
// the binding for a model, opens a receiver by serial number and compares results with the fake's
// log of vendor calls. Some tests swap in a library that lacks an entry point to see what the
// binding refuses or works around. Here the table itself is checked: unknown keys and ids give
// null, and an attenuation snaps down to a step, so 20 dB becomes 18 on the G33DDC and 17 dB
// becomes 12 on the G39DDC.
TEST(WinradioApi, ModelsAreFoundByKeyWithoutRegardToCaseAndAttenuationSnapsDown)
{
    EXPECT_EQ(wr_model_by_key("G33DDC"), wr_model_by_id(0));
    EXPECT_EQ(wr_model_by_key("g31ddc")->id, 5u);
    EXPECT_EQ(wr_model_by_key("g34ddc"), nullptr);
    EXPECT_EQ(wr_model_by_key(nullptr), nullptr);
    EXPECT_EQ(wr_model_by_id(6), nullptr);
    EXPECT_EQ(wr_model_count(), 6u);
    EXPECT_EQ(wr_model_by_key("g69ddc")->max_frequency_hz, 8000000000ull);
    const struct {
        const char* model;
        uint32_t db, step;
    } cases[] = {{"g33ddc", 0, 0},  {"g33ddc", 4, 3},  {"g33ddc", 20, 18}, {"g33ddc", 21, 21},
                 {"g33ddc", 100, 21}, {"g39ddc", 5, 0}, {"g39ddc", 6, 6},   {"g39ddc", 17, 12}};
    for (const auto& c : cases)
        EXPECT_EQ(wr_model_nearest_attenuation(wr_model_by_key(c.model), c.db), c.step) << c.model << " " << c.db;
    EXPECT_EQ(wr_model_nearest_attenuation(nullptr, 5), 0u);
}

// Acquiring a model twice gives the same binding, and the pointer stays the same after the last
// release. Callers may thus acquire again at any time and find the library as they left it.
TEST(WinradioApi, ALibraryIsLoadedOnceAndStaysLoadedAfterItsLastRelease)
{
    FakeReceivers fake("");
    wr_api* first = nullptr;
    wr_api* second = nullptr;
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(0), &first), WR_OK);
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(0), &second), WR_OK);
    EXPECT_EQ(first, second);
    // Three releases for two acquires: the surplus one must not unload the library or upset the
    // next acquire.
    for (int i = 0; i < 3; ++i)
        wr_api_release(first);
    wr_api* again = nullptr;
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(0), &again), WR_OK);
    EXPECT_EQ(again, first);
    EXPECT_EQ(wr_api_model(again), wr_model_by_id(0));
    EXPECT_EQ(wr_api_caps(again), 0x177u);
    wr_api_release(nullptr);

    // Starts as a non-null value, so the check below proves that a failed acquire writes null
    // itself.
    wr_api* none = reinterpret_cast<wr_api*>(1);
    const wr_model absent = model_with_library(1, "libno-such-winradio.so");
    EXPECT_EQ(wr_api_acquire(&absent, &none), WR_ERR_NO_LIBRARY);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(wr_api_acquire(nullptr, &none), WR_ERR_INVALID);
}

// A library that loads but lacks a needed function is reported like one that cannot be found, and
// the caller's pointer stays null. Model 0 is then acquired normally, to show that the refused
// library left nothing behind in its place.
TEST(WinradioApi, ALibraryWithoutARequiredEntryPointIsRefused)
{
    FakeReceivers fake("");
    wr_api* api = nullptr;
    const wr_model no_frequency = model_with_library(0, "libg33ddcapi_no_ddc_frequency.so");
    EXPECT_EQ(wr_api_acquire(&no_frequency, &api), WR_ERR_NO_LIBRARY);
    const wr_model no_delete = model_with_library(3, "libg65ddcapi_no_delete.so");
    EXPECT_EQ(wr_api_acquire(&no_delete, &api), WR_ERR_NO_LIBRARY);
    EXPECT_EQ(api, nullptr);
    // Unloaded again: the next acquire of the model binds its own library.
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(0), &api), WR_OK);
    EXPECT_EQ(wr_api_caps(api), 0x177u);
}

// A capability flag promises both the setter and the getter. With the getter missing the flag is
// off, yet the setter still reaches the receiver.
TEST(WinradioApi, AHalfPresentPairClearsItsFlagButTheFoundMemberIsStillCalled)
{
    FakeReceivers fake("g33ddc serial=A1\n");
    wr_api* api = nullptr;
    const wr_model half = model_with_library(0, "libg33ddcapi_no_get_dithering.so");
    ASSERT_EQ(wr_api_acquire(&half, &api), WR_OK);
    EXPECT_EQ(wr_api_caps(api) & WR_CAP_DITHER, 0u);
    const int32_t h = wr_api_open(api, "A1");
    ASSERT_GE(h, 0);
    // Starts at -1, a value that a switch does not report, to show that the failed getter leaves
    // the output untouched.
    int32_t on = -1;
    EXPECT_EQ(wr_api_set_dithering(api, h, 1), WR_OK);
    EXPECT_EQ(wr_api_get_dithering(api, h, &on), WR_ERR_NO_CONTROL);
    EXPECT_EQ(on, -1);
    EXPECT_EQ(fake.fake_log("g33ddc SetDithering"), std::vector<std::string>{"g33ddc SetDithering 1"});
    wr_api_close(api, h);
}

TEST(WinradioApi, OnlyTheModelsOwnSwitchesAreBound)
{
    // The fake G35DDC library has every entry point; the model has no dither,
    // MW filter or front end.
    FakeReceivers fake("g35ddc serial=B2\n");
    wr_api* api = nullptr;
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(1), &api), WR_OK);
    // A null serial number leaves the choice of receiver to the library; one is configured here.
    const int32_t h = wr_api_open(api, nullptr);
    ASSERT_GE(h, 0);
    int32_t on = 0;
    uint64_t hz = 0;
    EXPECT_EQ(wr_api_set_dithering(api, h, 1), WR_ERR_NO_CONTROL);
    EXPECT_EQ(wr_api_get_mw_filter(api, h, &on), WR_ERR_NO_CONTROL);
    EXPECT_EQ(wr_api_get_front_end_frequency(api, h, &hz), WR_ERR_NO_CONTROL);
    // The output pointer is checked before the missing control, so null gives WR_ERR_INVALID where
    // the line above gives WR_ERR_NO_CONTROL.
    EXPECT_EQ(wr_api_get_front_end_frequency(api, h, nullptr), WR_ERR_INVALID);
    // The limits are in descending order, which is refused before the vendor library is called, as
    // the empty log confirms.
    EXPECT_EQ(wr_api_set_preselectors(api, h, 50000000, 9000), WR_ERR_INVALID);
    EXPECT_TRUE(fake.fake_log("g35ddc SetPreselectors").empty());
    EXPECT_EQ(wr_api_set_noise_blanker(api, h, 1), WR_OK);
    EXPECT_EQ(wr_api_get_noise_blanker(api, h, &on), WR_OK);
    EXPECT_EQ(on, 1);
    wr_api_close(api, h);

    ASSERT_EQ(wr_api_acquire(wr_model_by_id(2), &api), WR_OK);  // the G39DDC has no preselectors
    // The same bad limits now give WR_ERR_NO_CONTROL: a missing control is reported ahead of a bad
    // range, and no open receiver is needed for it.
    EXPECT_EQ(wr_api_set_preselectors(api, 0, 50000000, 9000), WR_ERR_NO_CONTROL);
}

// The G33DDC takes an unsigned 32-bit frequency and the G69DDC a signed one. So 4294967295 is the
// top for model 0, while model 4 goes down to -2147483648 and refuses 2147483648.
TEST(WinradioApi, DdcFrequenciesAreCheckedAgainstTheFamilysWidth)
{
    FakeReceivers fake("g33ddc serial=A1\ng69ddc serial=F6\n");
    const struct {
        uint32_t model;
        int64_t hz;
        int32_t result;
    } cases[] = {{0, 4294967295ll, WR_OK},      {0, -1, WR_ERR_INVALID},         {0, 4294967296ll, WR_ERR_INVALID},
                 {4, -2147483648ll, WR_OK},     {4, 2147483648ll, WR_ERR_INVALID}};
    for (const auto& c : cases) {
        wr_api* api = nullptr;
        ASSERT_EQ(wr_api_acquire(wr_model_by_id(c.model), &api), WR_OK);
        const int32_t h = wr_api_open(api, nullptr);
        uint32_t ddc = 0;
        ASSERT_EQ(wr_api_ddc_create(api, h, &ddc), WR_OK);
        EXPECT_EQ(wr_api_set_ddc_frequency(api, h, ddc, c.hz), c.result) << c.model << " " << c.hz;
        int64_t read = 0;
        if (c.result == WR_OK) {
            ASSERT_EQ(wr_api_get_ddc_frequency(api, h, ddc, &read), WR_OK);
            // Reading back catches a value that was narrowed or changed sign on the way, such as
            // 4294967295 coming back as -1.
            EXPECT_EQ(read, c.hz);
        }
        // Undone in reverse order: the channel before its receiver, and the receiver before the
        // binding.
        wr_api_ddc_delete(api, h, ddc);
        wr_api_close(api, h);
        wr_api_release(api);
    }
}

// The total counts the receivers present, whatever the caller's capacity. Different vendor records
// are converted to one common layout, in which fields that a family lacks stay 0.
TEST(WinradioApi, EnumerationReportsTheTotalAndConvertsEachModelsLayout)
{
    FakeReceivers fake(
        "g33ddc serial=A1 interface=1 channels=1\ng33ddc serial=A2 interface=0 channels=2\n"
        "g39ddc serial=C3 channels=1 fe_min=9000 fe_max=3500000000 window=2000000 step=1000000\n"
        "g65ddc serial=E5 channels=1\n"
        "g69ddc serial=F6 channels=2 fe_min=30000000 fe_max=8000000000 window=4000000 step=2000000 "
        "direct_max=50000000\n");
    wr_api* api = nullptr;
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(0), &api), WR_OK);
    uint32_t total = 0;
    // Null with capacity 0 is the way to ask for the total alone; null with a capacity above 0 is
    // an error.
    EXPECT_EQ(wr_api_enumerate(api, nullptr, 0, &total), WR_OK);
    EXPECT_EQ(total, 2u);
    EXPECT_EQ(wr_api_enumerate(api, nullptr, 1, &total), WR_ERR_INVALID);
    wr_device_info one[2] = {};
    ASSERT_EQ(wr_api_enumerate(api, one, 1, &total), WR_OK);
    EXPECT_EQ(total, 2u);
    EXPECT_STREQ(one[0].serial, "A1");
    EXPECT_EQ(one[1].serial[0], '\0');  // only the capacity is written

    const struct {
        uint32_t model;
        const char* serial;
        uint32_t interface, channels;
        uint64_t fe_min, fe_max;
        uint32_t window, step, direct;
    } cases[] = {{0, "A2", 0, 2, 0, 0, 0, 0, 0},
                 {2, "C3", 1, 1, 9000, 3500000000ull, 2000000, 1000000, 0},
                 {3, "E5", 1, 1, 0, 0, 0, 0, 0},
                 {4, "F6", 1, 2, 30000000, 8000000000ull, 4000000, 2000000, 50000000}};
    for (const auto& c : cases) {
        ASSERT_EQ(wr_api_acquire(wr_model_by_id(c.model), &api), WR_OK);
        wr_device_info records[4] = {};
        ASSERT_EQ(wr_api_enumerate(api, records, 4, &total), WR_OK);
        // The last record is the one checked: for model 0 that is A2, the second of two, and for
        // the others their only receiver.
        const wr_device_info& r = records[total - 1];
        EXPECT_STREQ(r.serial, c.serial);
        EXPECT_EQ(r.interface, c.interface) << c.serial;
        EXPECT_EQ(r.channels, c.channels) << c.serial;
        EXPECT_EQ(r.front_end_min, c.fe_min) << c.serial;
        EXPECT_EQ(r.front_end_max, c.fe_max) << c.serial;
        EXPECT_EQ(r.front_end_window, c.window) << c.serial;
        EXPECT_EQ(r.front_end_step, c.step) << c.serial;
        EXPECT_EQ(r.direct_max, c.direct) << c.serial;
        // The receiver's own record says the same.
        const int32_t h = wr_api_open(api, c.serial);
        wr_device_info own{};
        ASSERT_EQ(wr_api_device_info(api, h, &own), WR_OK);
        // Compares the whole record byte by byte, including what follows the end of the serial
        // number, so both records start out zeroed.
        EXPECT_EQ(std::memcmp(&own, &r, sizeof own), 0) << c.serial;
        wr_api_close(api, h);
    }
}

// Covers what the binding does when the vendor side refuses a call, lacks a query or reports an
// odd attenuation. A failed call leaves its system error for wr_api_last_os_error(): EIO for the
// refused switch, ENODEV for an unknown serial number.
TEST(WinradioApi, RefusalsNoteTheOperatingSystemErrorAndTheExternalReferenceQueryFallsBack)
{
    FakeReceivers fake("g33ddc serial=A1 refuse=SetADCNoiseBlanker att_reading=4\ng31ddc serial=G1 att_reading=20\n");
    wr_api* api = nullptr;
    const wr_model no_query = model_with_library(0, "libg33ddcapi_no_reference_query.so");
    ASSERT_EQ(wr_api_acquire(&no_query, &api), WR_OK);
    const int32_t h = wr_api_open(api, "A1");
    EXPECT_EQ(wr_api_set_noise_blanker(api, h, 1), WR_ERR_REFUSED);
    EXPECT_EQ(wr_api_last_os_error(), EIO);
    int32_t has = 0;
    EXPECT_EQ(wr_api_has_external_reference(api, h, &has), WR_OK);
    EXPECT_EQ(has, 1);  // SetExternalReference is there
    uint32_t db = 0;
    EXPECT_EQ(wr_api_get_attenuator(api, h, &db), WR_OK);
    EXPECT_EQ(db, 3u);  // a reading between steps snaps down
    EXPECT_EQ(wr_api_open(api, "ZZ"), -1);
    EXPECT_EQ(wr_api_last_os_error(), ENODEV);
    wr_api_close(api, h);

    // The G31DDC reports its attenuator in thirds.
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(5), &api), WR_OK);
    const int32_t g31 = wr_api_open(api, "G1");
    ASSERT_EQ(wr_api_get_attenuator(api, g31, &db), WR_OK);
    // A reading of 20 thirds is 6 2/3 dB, which comes out as 6.
    EXPECT_EQ(db, 6u);
    // Writing is not in thirds: 20 dB snaps down to 18, and 18 is what the vendor call receives.
    EXPECT_EQ(wr_api_set_attenuator(api, g31, 20), WR_OK);
    EXPECT_EQ(fake.last_fake_log("g31ddc SetAttenuator"), "g31ddc SetAttenuator 18");
    wr_api_close(api, g31);
}

// The G39DDC's vendor calls carry the position of a step, not its decibels. 13 dB snaps down to
// 12, the third step after 0 and 6, so index 2 is sent.
TEST(WinradioApi, TheG39AttenuatorIsExchangedByStepIndex)
{
    FakeReceivers fake("g39ddc serial=C3 att_reading=4\n");
    wr_api* api = nullptr;
    ASSERT_EQ(wr_api_acquire(wr_model_by_id(2), &api), WR_OK);
    const int32_t h = wr_api_open(api, "C3");
    EXPECT_EQ(wr_api_set_attenuator(api, h, 13), WR_OK);
    EXPECT_EQ(fake.last_fake_log("g39ddc SetAttenuator"), "g39ddc SetAttenuator 2");
    uint32_t db = 0;
    EXPECT_EQ(wr_api_get_attenuator(api, h, &db), WR_ERR_REFUSED);  // index 4 is beyond the table
    wr_api_close(api, h);
}

// If the caller registers callbacks but no fill routine, the binding itself must zero the vendor's
// buffer and return 1, so that no stale data is played.
TEST(WinradioApi, APlaybackWithoutAFillRoutineIsSilence)
{
    FakeReceivers fake("g33ddc serial=A1\ng65ddc serial=E5\n");
    for (const uint32_t model : {0u, 3u}) {
        wr_api* api = nullptr;
        ASSERT_EQ(wr_api_acquire(wr_model_by_id(model), &api), WR_OK);
        const int32_t h = wr_api_open(api, nullptr);
        wr_callbacks record{nullptr, nullptr, nullptr};
        ASSERT_EQ(wr_api_set_callbacks(api, h, &record), WR_OK);
        WinradioFake vendor(wr_model_by_id(model)->api_library);
        for (const uint32_t bits : {16u, 32u}) {
            // Larger than needed and filled with 0xAB, so both a missed byte and a write past the
            // end show up.
            std::vector<uint8_t> buffer(64, 0xAB);
            EXPECT_EQ(vendor.playback(h, buffer.data(), 3, bits), 1);
            // Three samples of two values each: 3 * 2 * 2 = 12 bytes at 16 bits and 3 * 2 * 4 = 24
            // at 32 bits.
            const size_t zeroed = 3 * bits / 4;
            for (size_t i = 0; i < buffer.size(); ++i)
                EXPECT_EQ(buffer[i], i < zeroed ? 0 : 0xAB) << bits << " " << i;
        }
        // A null record removes the callbacks, unlike a record of null members, which keeps the
        // silence going.
        ASSERT_EQ(wr_api_set_callbacks(api, h, nullptr), WR_OK);
        EXPECT_EQ(vendor.playback(h, nullptr, 3, 16), 0);  // unregistered: nothing is called
        wr_api_close(api, h);
    }
}

}  // namespace
