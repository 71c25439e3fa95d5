// The one table of decoder classes: which format codes each serves, and the
// order in which detection by content tries them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace vt {

class VtImage;
class VtFile;

struct DecoderClass {
    const char* name;
    uint32_t firstCode;  // format codes served: firstCode .. lastCode
    uint32_t lastCode;
    bool reportsFrames;  // hands back the number of frames it found on failure
    std::unique_ptr<VtImage> (*construct)();
    // Runs the class's Decode on a fresh object made by construct.
    bool (*decode)(VtImage& decoder, VtFile& stream, uint32_t formatCode);
};

// Every decoder class, in the order detection by content tries them.
std::span<const DecoderClass> DecoderClasses();

// The class serving formatCode, or null.
const DecoderClass* FindDecoder(uint32_t formatCode);

}  // namespace vt
