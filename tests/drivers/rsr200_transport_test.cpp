// The D3XX-named calls over the test libusb's scripted FT601.
#include "driver_fixture.h"
#include "rsr200_d3xx.h"

namespace {

// The listing is checked with no device at all, then with one whose strings are too long and one
// that cannot be opened. The latter keeps its place in the list, so indexes still match, but has
// an empty serial and the lowest flag bit set.
TEST(Rsr200Transport, ListsDevicesAndMarksOnesItCannotOpen)
{
    const rsr200_d3xx_api* api = rsr200_d3xx();
    ASSERT_NE(api, nullptr);
    EXPECT_STREQ(rsr200_d3xx_library(), "libusb");
    EXPECT_STREQ(rsr200_d3xx_error(), "");
    {
        FakeReceivers bus("");
        // Starting from 99 shows that the call itself wrote the zero.
        uint32_t count = 99;
        EXPECT_EQ(api->FT_CreateDeviceInfoList(&count), 0u);
        EXPECT_EQ(count, 0u);
    }
    FakeReceivers bus("rsr200 serial=ABCDEFGHIJKLMNOPQRS product=" + std::string(70, 'p') + "\nrsr200 serial=2 held=1\n");
    uint32_t count = 0;
    ASSERT_EQ(api->FT_CreateDeviceInfoList(&count), 0u);
    ASSERT_EQ(count, 2u);
    rsr200_device_list_node nodes[2];
    ASSERT_EQ(api->FT_GetDeviceInfoList(nodes, &count), 0u);
    // Long strings are cut and still terminated: 14 of the 19 serial letters and 62 of the 70
    // description letters remain.
    EXPECT_STREQ(nodes[0].SerialNumber, "ABCDEFGHIJKLMN");
    EXPECT_EQ(std::string(nodes[0].Description), std::string(62, 'p'));
    EXPECT_EQ(nodes[0].Flags & 1, 0u);
    EXPECT_STREQ(nodes[1].SerialNumber, "");
    EXPECT_EQ(nodes[1].Flags & 1, 1u);
    FT_HANDLE handle = nullptr;
    // The index is passed as a pointer value. The list holds 0 and 1, so 2 is the first one past
    // its end.
    EXPECT_EQ(api->FT_Create(reinterpret_cast<void*>(2), 0, &handle), 3u);
}

TEST(Rsr200Transport, APendingReadCanBeAskedAboutAndAborted)
{
    // The silent receiver sends nothing, which keeps the read below pending until it is aborted.
    FakeReceivers bus("rsr200 serial=1 silent=1");
    const rsr200_d3xx_api* api = rsr200_d3xx();
    uint32_t count = 0;
    ASSERT_EQ(api->FT_CreateDeviceInfoList(&count), 0u);
    FT_HANDLE handle = nullptr;
    ASSERT_EQ(api->FT_Create(nullptr, 0, &handle), 0u);
    EXPECT_EQ(api->FT_AbortPipe(handle, 0x82), 0u);  // nothing pending: nothing happens
    rsr200_overlapped ov;
    ASSERT_EQ(api->FT_InitializeOverlapped(handle, &ov), 0u);
    std::vector<uint8_t> buffer(4096);
    uint32_t transferred = 12345;
    EXPECT_EQ(api->FT_ReadPipeEx(handle, 0x82, buffer.data(), 4096, &transferred, &ov), RSR200_FT_IO_PENDING);
    // Asking without waiting returns at once and leaves the count alone, which the odd starting
    // value 12345 makes visible.
    EXPECT_EQ(api->FT_GetOverlappedResult(handle, &ov, &transferred, false), 2u);
    EXPECT_EQ(transferred, 12345u);
    EXPECT_EQ(api->FT_AbortPipe(handle, 0x82), 0u);
    // Waiting is possible here because the abort has ended the read. It returns an error and zero
    // bytes, and the overlapped is released after that, before the handle closes.
    EXPECT_EQ(api->FT_GetOverlappedResult(handle, &ov, &transferred, true), 3u);
    EXPECT_EQ(transferred, 0u);
    EXPECT_EQ(api->FT_ReleaseOverlapped(handle, &ov), 0u);
    EXPECT_EQ(api->FT_Close(handle), 0u);
}

}  // namespace
