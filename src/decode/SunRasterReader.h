// Sun raster pictures.
#pragma once

namespace vt {

class VtFile;
class VtImage;

// Reads one Sun raster picture into image (format code 15): the 32-byte
// big-endian header (magic 0x59a66a95), an optional colour map, then rows
// padded to 16 bits, top row first. Types old, standard, byte-encoded (run
// length) and RGB; depths 1, 8, 24 and 32. Depth 1 and 8 become paletted
// pictures (the file's colour map; without one, 1 = black and 0 = white at
// depth 1, a grey ramp at depth 8); depth 24 and 32 become depth 24, the
// first byte of each 32-bit pixel being padding. Size-only mode
// (size-only mode) reads the header only.
bool ReadSunRaster(VtImage& image, VtFile& stream);

}  // namespace vt
