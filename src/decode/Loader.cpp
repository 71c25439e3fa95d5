#include "decode/Loader.h"

#include <array>
#include <cstring>
#include <span>

#include "decode/DecoderSupport.h"
#include "decode/DecoderTable.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt {

namespace {

constexpr const char* kUnknownFormat = "Decode: Unknown or wrong format";

using Message = char[sizeof VtSettings::lastError];

// Runs one decoder class on the stream; on success moves its picture into
// image. A refusal under a named code hands back the decoder's message, and the
// frames it found where the format counts them; under detection the message
// goes to refusal when one is given.
bool TryClass(const DecoderClass& cls, VtImage& image, VtFile& stream, uint32_t namedCode,
              Message* refusal = nullptr) {
    std::unique_ptr<VtImage> decoder = cls.construct();
    decoder->AdoptSettings(image);
    if (cls.decode(*decoder, stream)) {
        image.TakeOver(*decoder, true);
        return true;
    }
    if (refusal) std::memcpy(*refusal, decoder->settings.lastError, sizeof *refusal);
    if (namedCode != kFormatUnknown) {
        std::memcpy(image.settings.lastError, decoder->settings.lastError,
                    sizeof image.settings.lastError);
        const FormatInfo* format = FindFormat(namedCode);
        if (format && format->countsFrames) {
            image.settings.frameCount = decoder->settings.frameCount;
        }
    }
    return false;
}

// The first bytes of the stream from its position, which is restored; false
// when it cannot be.
bool ReadHead(VtFile& stream, int64_t entry, std::array<uint8_t, StreamHead::kProbeBytes>& bytes,
              StreamHead& head) {
    bool restored = true;
    const size_t got = PeekBytes(stream, entry, bytes.data(), bytes.size(), restored);
    head.bytes = std::span<const uint8_t>(bytes.data(), got);
    head.MeasureFrom(stream, entry);
    return restored;
}

// Detection by content: the first bytes are read once, and only the classes
// whose probe accepts them run their Decode, in the table's order. When none
// takes the stream, the message is the refusal of the first class whose probe
// recognised it (a truncated file of a known format says what is wrong with
// it), or the dispatcher's own when none did.
bool Detect(VtImage& image, VtFile& stream) {
    const int64_t entry = stream.Tell();
    std::array<uint8_t, StreamHead::kProbeBytes> bytes{};
    StreamHead head;
    ReadHead(stream, entry, bytes, head);
    bool recognised = false;
    Message refusal{};
    for (const DecoderClass& cls : DecoderClasses()) {
        if (!cls.probe(head)) continue;
        const bool first = !recognised && !cls.acceptsAny;
        if (TryClass(cls, image, stream, kFormatUnknown, first ? &refusal : nullptr)) return true;
        recognised = recognised || first;
        stream.Seek(entry, SeekOrigin::kStart);
    }
    if (recognised) {
        std::memcpy(image.settings.lastError, refusal, sizeof refusal);
    } else {
        image.SetLastError("%s", kUnknownFormat);
    }
    return false;
}

// A code of a family names all of it: the member whose probe accepts the
// stream decodes it.
bool TryFamily(const DecoderFamily& family, VtImage& image, VtFile& stream, uint32_t namedCode) {
    std::array<uint8_t, StreamHead::kProbeBytes> bytes{};
    StreamHead head;
    if (!ReadHead(stream, stream.Tell(), bytes, head)) {
        image.SetLastError("%s: can't seek in stream", family.name);
        return false;
    }
    for (const DecoderClass& cls : DecoderClasses()) {
        if (cls.family == &family && cls.probe(head)) {
            return TryClass(cls, image, stream, namedCode);
        }
    }
    family.refuse(image, head);
    return false;
}

}  // namespace

bool IsSupportedFormat(uint32_t formatCode) {
    return FindDecoder(formatCode) != nullptr;
}

bool Decode(VtImage& image, VtFile* stream, uint32_t formatCode) {
    if (!stream) {
        image.SetLastError("null file handler");
        return false;
    }
    if (formatCode == kFormatUnknown) return Detect(image, *stream);
    if (const DecoderClass* cls = FindDecoder(formatCode)) {
        if (cls->family) return TryFamily(*cls->family, image, *stream, formatCode);
        return TryClass(*cls, image, *stream, formatCode);
    }
    image.SetLastError("%s", kUnknownFormat);
    return false;
}

bool Decode(VtImage& image, FILE* handle, uint32_t formatCode) {
    if (!handle) return Decode(image, static_cast<VtFile*>(nullptr), formatCode);
    VtIOFile stream(handle);
    return Decode(image, &stream, formatCode);
}

bool LoadStream(VtImage& image, VtFile& stream, uint32_t formatCode) {
    const int64_t start = stream.Tell();
    if (IsSupportedFormat(formatCode) && Decode(image, &stream, formatCode)) return true;
    char kept[sizeof image.settings.lastError];
    std::memcpy(kept, image.settings.lastError, sizeof kept);
    if (!stream.Seek(start, SeekOrigin::kStart)) {
        image.SetLastError("Decode: can't seek in stream");
        return false;
    }
    const bool ok = Decode(image, &stream, kFormatUnknown);
    if (!ok && formatCode != kFormatUnknown) {
        std::memcpy(image.settings.lastError, kept, sizeof kept);
    }
    return ok;
}

bool LoadFile(VtImage& image, const std::filesystem::path& path, uint32_t formatCode,
              std::string* openError) {
    VtIOFile file;
    if (!file.Open(path)) {
        if (openError) *openError = file.OpenError();
        return false;
    }
    return LoadStream(image, file, formatCode);
}

}  // namespace vt
