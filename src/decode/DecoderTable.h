// The one table of decoder classes: which format codes each serves, the probe
// that turns foreign streams away cheaply, and the order in which detection by
// content tries them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/FormatCode.h"

namespace vt {

class VtImage;
class VtFile;
struct StreamHead;

// Classes that answer for each other's format codes: a stream named by any code
// of the family goes to the first member whose probe accepts it, and one that
// no member accepts gets the family's refusal. The members' probes are meant to
// exclude each other, so that detection by content picks the same member.
struct DecoderFamily {
    // Starts the message when the stream cannot be brought back to its start.
    const char* name;
    // Leaves the message for a stream that no member accepts in lastError.
    void (*refuse)(VtImage& image, const StreamHead& head);
};

struct DecoderClass {
    const char* name;
    FormatCode firstCode;  // format codes served: firstCode .. lastCode
    FormatCode lastCode;
    // False only when the class's Decode would refuse the stream that starts
    // with these bytes; detection by content runs Decode only where it is true.
    bool (*probe)(const StreamHead& head);
    std::unique_ptr<VtImage> (*construct)();
    // Runs the class's Decode on an object made by construct.
    bool (*decode)(VtImage& decoder, VtFile& stream);
    // The family the class belongs to, or null.
    const DecoderFamily* family;
    // The probe accepts every stream (the format has no mark to look for), so
    // a refusal by its Decode says nothing about what the stream is.
    bool acceptsAny;
};

// Every decoder class, in the order detection by content tries them.
std::span<const DecoderClass> DecoderClasses();

// The class serving formatCode, or null.
const DecoderClass* FindDecoder(uint32_t formatCode);

}  // namespace vt
