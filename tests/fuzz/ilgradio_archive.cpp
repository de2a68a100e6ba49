// The ILGRadio archive: the input is the downloaded zip archive. Its csv
// member is picked and copied into the list file, which afterwards holds
// either an ILGRadio list or what it held before.
#include "fuzz_support.h"

#include "stations/ilgradio_download.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto list = fuzz::scratch() / "ilgradio_a.csv";
    fuzz::write_file(list, "FREQkhz; the old list");
    const auto failure = ilgradio_download::unpack_list(fuzz::text(data, size), list);
    std::ifstream in(list, std::ios::binary);
    std::string start(8, '\0');
    in.read(start.data(), 8);
    if (start != "FREQkhz;")
        __builtin_trap();
    (void)failure;
    return 0;
}
