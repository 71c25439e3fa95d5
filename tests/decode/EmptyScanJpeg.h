// A progressive grey JPEG file whose scans carry no data at all: every scan
// still walks every block row of the picture. Shared by the JPEG and MNG
// tests (a JNG image holds such a file in its data chunks).
#pragma once

#include <cstdint>
#include <vector>

namespace vt::testing_jpeg {

inline std::vector<uint8_t> EmptyScans(uint16_t width, uint16_t height, int scans) {
    std::vector<uint8_t> out = {0xFF, 0xD8};
    auto segment = [&out](uint8_t marker, const std::vector<uint8_t>& payload) {
        const size_t length = payload.size() + 2;
        out.insert(out.end(),
                   {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
        out.insert(out.end(), payload.begin(), payload.end());
    };
    std::vector<uint8_t> quant(65, 1);
    quant[0] = 0;
    segment(0xDB, quant);
    segment(0xC2, {8, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                   static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width), 1, 1, 0x11, 0});
    for (const uint8_t table : {uint8_t{0x00}, uint8_t{0x10}}) {  // one code of one bit, symbol 0
        std::vector<uint8_t> huffman(18, 0);
        huffman[0] = table;
        huffman[1] = 1;
        segment(0xC4, huffman);
    }
    segment(0xDA, {1, 1, 0x00, 0, 0, 0});  // first DC scan
    for (int i = 1; i < scans; ++i) segment(0xDA, {1, 1, 0x00, 1, 63, 0});
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

}  // namespace vt::testing_jpeg
