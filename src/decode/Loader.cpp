#include "decode/Loader.h"

#include <cstring>

#include "decode/DecoderTable.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"

namespace vt {

namespace {

constexpr const char* kUnknownFormat = "Decode: Unknown or wrong format";

// Runs one decoder class on the stream; on success moves its picture into image.
bool TryClass(const DecoderClass& cls, VtImage& image, VtFile& stream, uint32_t code,
              bool keepMessage) {
    std::unique_ptr<VtImage> decoder = cls.construct();
    decoder->AdoptSettings(image);
    if (cls.decode(*decoder, stream, code)) {
        image.TakeOver(*decoder, true);
        return true;
    }
    if (keepMessage) {
        std::memcpy(image.settings.lastError, decoder->settings.lastError,
                    sizeof image.settings.lastError);
        if (cls.reportsFrames) image.settings.frameCount = decoder->settings.frameCount;
    }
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
    if (formatCode == kFormatUnknown) {
        const int64_t entry = stream->Tell();
        for (const DecoderClass& cls : DecoderClasses()) {
            if (TryClass(cls, image, *stream, kFormatUnknown, false)) return true;
            stream->Seek(entry, 0);
        }
        image.SetLastError("%s", kUnknownFormat);
        return false;
    }
    if (const DecoderClass* cls = FindDecoder(formatCode)) {
        return TryClass(*cls, image, *stream, formatCode, true);
    }
    image.SetLastError("%s", kUnknownFormat);
    return false;
}

bool Decode(VtImage& image, FILE* handle, uint32_t formatCode) {
    if (!handle) return Decode(image, static_cast<VtFile*>(nullptr), formatCode);
    VtIOFile stream(handle);
    return Decode(image, &stream, formatCode);
}

bool LoadFile(VtImage& image, const std::filesystem::path& path, uint32_t formatCode,
              std::string* openError) {
    if (IsSupportedFormat(formatCode)) {
        VtIOFile file;
        if (!file.Open(path)) {
            if (openError) *openError = file.OpenError();
            return false;
        }
        if (Decode(image, &file, formatCode)) return true;
    }
    char kept[sizeof image.settings.lastError];
    std::memcpy(kept, image.settings.lastError, sizeof kept);
    VtIOFile file;
    if (!file.Open(path)) {
        if (openError) *openError = file.OpenError();
        return false;
    }
    const bool ok = Decode(image, &file, kFormatUnknown);
    if (!ok && formatCode != kFormatUnknown) {
        std::memcpy(image.settings.lastError, kept, sizeof kept);
    }
    return ok;
}

}  // namespace vt
