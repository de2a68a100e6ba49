// A damaged diversity data file of 43 bytes: the head of an .orcd of format 1
// whose header length (0xFE0000D1) reaches 4 GB past the file's end, then a
// JSON header of a view 4 pixels wide.
#pragma once

#include <cstdint>
#include <string>

inline std::string damaged_orcd()
{
    const std::string header = R"({"width": 4, "byte_shuffle":true})";
    std::string bytes = "ORCD";
    bytes += std::string("\x01\x00", 2);
    const std::uint32_t length = 0xFE0000D1;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>((length >> (8 * i)) & 0xFF);
    return bytes + header;
}
