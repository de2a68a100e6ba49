// The paired devices file as the store reads it: any bytes give a store that
// answers, an unreadable file is moved aside unchanged before the first
// write, and what the store writes it reads back the same.
#include "fuzz_support.h"

#include "remote/remote_devices.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const fs::path folder = fuzz::scratch() / "devices";
    fs::remove_all(folder);
    const fs::path path = folder / remote_devices::FILE_NAME;
    const std::string_view input = fuzz::text(data, size);
    fuzz::write_file(path, input);

    remote_devices::DeviceStore store(path);
    const auto before = store.devices();
    for (const auto& device : before)
        store.rename(device.id, device.name + " x");
    const auto [device, credential] = store.pair(before.empty() ? "Tablet" : before.front().name);
    if (!store.authenticate(credential) || store.devices().size() != before.size() + 1)
        std::abort();
    const fs::path aside = folder / "remote_devices_corrupted1.json";
    if (fs::exists(aside) && read(aside) != input)
        std::abort();
    // what was written reads back as the same devices
    remote_devices::DeviceStore again(path);
    if (again.devices() != store.devices() || !again.authenticate(credential, false))
        std::abort();
    if (!store.remove(device.id).done || store.remove(device.id).done)
        std::abort();
    return 0;
}
