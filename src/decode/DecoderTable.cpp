#include "decode/DecoderTable.h"

#include "decode/VtImageBMP.h"
#include "decode/VtImageGIF.h"
#include "decode/VtImageICO.h"
#include "decode/VtImageJAS.h"
#include "decode/VtImageJPG.h"
#include "decode/VtImageMNG.h"
#include "decode/VtImagePCX.h"
#include "decode/VtImagePNG.h"
#include "decode/VtImageRAW.h"
#include "decode/VtImageSKA.h"
#include "decode/VtImageTGA.h"
#include "decode/VtImageWBMP.h"
#include "decode/VtImageWMF.h"

namespace vt {

namespace {

template <class D>
constexpr DecoderClass Entry(const char* name, uint32_t first, uint32_t last, bool frames) {
    return DecoderClass{name,
                        first,
                        last,
                        frames,
                        []() -> std::unique_ptr<VtImage> { return std::make_unique<D>(); },
                        [](VtImage& decoder, VtFile& stream, uint32_t code) {
                            auto& d = static_cast<D&>(decoder);
                            if constexpr (requires { d.Decode(stream, 0, 0); }) {
                                (void)code;
                                return d.Decode(stream, 0, 0);  // no forced size
                            } else if constexpr (requires { d.Decode(stream, code); }) {
                                return d.Decode(stream, code);
                            } else {
                                (void)code;
                                return d.Decode(stream);
                            }
                        }};
}

// Detection order. The order decides between formats whose tests overlap: a
// stream is never offered to a later class once an earlier one accepted it.
const DecoderClass kClasses[] = {
    Entry<VtImageBMP>("BMP", 1, 1, false),
    Entry<VtImageJPG>("JPEG", 3, 3, false),
    Entry<VtImageICO>("ICO", 5, 5, true),
    Entry<VtImageGIF>("GIF", 2, 2, true),
    Entry<VtImagePNG>("PNG", 4, 4, false),
    Entry<VtImageMNG>("MNG", 17, 17, true),
    Entry<VtImageTGA>("TGA", 7, 7, false),
    Entry<VtImagePCX>("PCX", 8, 8, false),
    Entry<VtImageWBMP>("WBMP", 9, 9, false),
    Entry<VtImageWMF>("WMF", 10, 10, false),
    Entry<VtImageJAS>("JPEG 2000 family", 11, 15, false),
    Entry<VtImageSKA>("SKA", 18, 18, false),
    Entry<VtImageRAW>("camera raw", 19, 19, false),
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
