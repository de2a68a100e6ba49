// The file browser's details line of an analysis document: the input is the
// document's text, read as a stream that stops after its file list.
#include "fuzz_support.h"

#include "ui/dialog_file_browser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    dialog_file_browser::read_orl_details(fuzz::text(data, size));
    return 0;
}
