#include "decode/DecoderTable.h"

#include "decode/DecoderSupport.h"

#include "decode/VtImageBMP.h"
#include "decode/VtImageGIF.h"
#include "decode/VtImageICO.h"
#include "decode/VtImageJAS.h"
#include "decode/VtImageJPG.h"
#include "decode/VtImageMNG.h"
#include "decode/VtImagePCX.h"
#include "decode/VtImagePGX.h"
#include "decode/VtImagePNG.h"
#include "decode/VtImagePNM.h"
#include "decode/VtImageRAS.h"
#include "decode/VtImageRAW.h"
#include "decode/VtImageSKA.h"
#include "decode/VtImageTGA.h"
#include "decode/VtImageWBMP.h"
#include "decode/VtImageWMF.h"

namespace vt {

namespace {

template <class D>
constexpr DecoderClass Entry(const char* name, FormatCode first, FormatCode last,
                             const DecoderFamily* family = nullptr, bool acceptsAny = false) {
    return DecoderClass{
        name,
        first,
        last,
        &D::Probe,
        []() -> std::unique_ptr<VtImage> { return std::make_unique<D>(); },
        [](VtImage& decoder, VtFile& stream) { return static_cast<D&>(decoder).Decode(stream); },
        family,
        acceptsAny};
}

// JPEG 2000 and the formats of its test material: any of the codes 11 to 15
// reads whichever of them the stream holds (their first bytes exclude each
// other).
constexpr DecoderFamily kJpeg2000Family{"JPEG 2000 family", &VtImageJAS::RefuseForFamily};

// Detection order. The order decides between formats whose tests overlap: a
// stream is never offered to a later class once an earlier one accepted it.
const DecoderClass kClasses[] = {
    Entry<VtImageBMP>("BMP", kFormatBMP, kFormatBMP),
    Entry<VtImageJPG>("JPEG", kFormatJPG, kFormatJPG),
    Entry<VtImageICO>("ICO", kFormatICO, kFormatICO),
    Entry<VtImageGIF>("GIF", kFormatGIF, kFormatGIF),
    Entry<VtImagePNG>("PNG", kFormatPNG, kFormatPNG),
    Entry<VtImageMNG>("MNG", kFormatMNG, kFormatMNG),
    Entry<VtImageTGA>("TGA", kFormatTGA, kFormatTGA),
    Entry<VtImagePCX>("PCX", kFormatPCX, kFormatPCX),
    Entry<VtImageWBMP>("WBMP", kFormatWBMP, kFormatWBMP),
    Entry<VtImageWMF>("WMF", kFormatWMF, kFormatWMF),
    Entry<VtImageJAS>("JPEG 2000", kFormatJP2, kFormatJPC, &kJpeg2000Family),
    Entry<VtImagePGX>("PGX", kFormatPGX, kFormatPGX, &kJpeg2000Family),
    Entry<VtImagePNM>("PNM", kFormatPNM, kFormatPNM, &kJpeg2000Family),
    Entry<VtImageRAS>("Sun raster", kFormatRAS, kFormatRAS, &kJpeg2000Family),
    Entry<VtImageSKA>("SKA", kFormatSKA, kFormatSKA),
    // Raw files share no mark: the class identifies them by reads.
    Entry<VtImageRAW>("camera raw", kFormatRAW, kFormatRAW, nullptr, true),
};

}  // namespace

std::span<const DecoderClass> DecoderClasses() {
    return kClasses;
}

const DecoderClass* FindDecoder(uint32_t formatCode) {
    for (const DecoderClass& c : kClasses) {
        if (formatCode >= c.firstCode && formatCode <= c.lastCode) return &c;
    }
    return nullptr;
}

}  // namespace vt
