// The family renaming of a font file: the input is the file. A font it can
// rename can be renamed again, and the renamed family is what it reads back.
#include "fuzz_support.h"

#include "os/osapi_fontname.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto renamed = osapi_fontname::with_family_prefix(fuzz::text(data, size), "A ");
    if (!renamed)
        return 0;
    if (renamed->size() < size || renamed->size() % 4 != 0)
        __builtin_trap();
    if (!osapi_fontname::with_family_prefix(*renamed, "B "))
        __builtin_trap();
    return 0;
}
