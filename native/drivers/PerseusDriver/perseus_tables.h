// The FX2 firmware and the FPGA images, generated at build time from the
// maker's files (a folder named at configure time) or, without them, as
// stand-in tables of the same shape that only the test receiver accepts.
#pragma once

#include <cstdint>

struct fx2_hex_record {
    uint16_t type;
    uint16_t address;
    uint16_t count;
    uint8_t data[128];
};

struct fpga_image {
    const char* name;
    int32_t rate;
    int32_t size;
    const uint8_t* data;
    int64_t size64;
};

extern const fx2_hex_record fwHexRecTable[];
extern const int fwHexRecCount;
extern const fpga_image fpgaImgTbl[];
extern const int nFpgaImages;
// True when the tables hold the maker's firmware and images.
extern const bool perseus_maker_firmware;
