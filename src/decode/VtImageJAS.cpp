/*
 * Turns JP2 files and bare JPEG 2000 code streams into an 8-bit grey or 24-bit picture, with an
 * alpha plane when there are two or at least four components. Decode peeks at the first bytes,
 * rewinds, and hands the stream to an OpenJpegDecoder, or refuses it with the family's message.
 * Run feeds the library through the stream callbacks, judges the header before any samples are
 * decoded, and checks the components again before Transfer copies them out. The library's warnings
 * go straight to the picture, while its first error is held back until Fail adds it to a message.
 */
#include "decode/VtImageJAS.h"

#include <openjpeg.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>

#include "decode/DecoderSupport.h"
#include "decode/VtFile.h"

namespace vt {

namespace {

// Working memory the JPEG 2000 library may take for the decoded components
// (four bytes per sample), on top of the picture itself.
constexpr uint64_t kMaxComponentMemory = 4 * VTIMAGE_MAX_MEMORY;
// The library's work grows with the samples a header declares, whatever the
// code stream holds: a hundred bytes declaring 16000 x 16000 took five seconds.
// Beyond kSampleFloor samples, a code stream must carry a byte for every
// kSamplesPerByte samples, a compression of about 1000:1 for 8-bit samples that
// no photograph comes near.
constexpr uint64_t kSampleFloor = uint64_t{1} << 20;
// The 16000 x 16000 header, with one component, declares 256,000,000 samples and so needs at least
// 250,000 bytes of stream.
constexpr uint64_t kSamplesPerByte = 1024;
// Largest sample precision handled (the library's limit is higher).
constexpr uint32_t kMaxPrecision = 31;

// What the first bytes show: the two forms read here, and the two foreign
// formats that have a message of their own.
enum class Kind { kOther, kJp2, kJpc, kMif, kBmp };

// Each length is tested before the bytes are read, so a short or empty head gives kOther. The four
// marks differ in their first byte, so the order of the tests doesn't matter.
Kind Recognise(std::span<const uint8_t> b) {
    static const uint8_t kJp2Signature[12] = {0,    0,    0,    0x0c, 0x6a, 0x50,
                                              0x20, 0x20, 0x0d, 0x0a, 0x87, 0x0a};
    const size_t n = b.size();
    if (n >= 12 && std::memcmp(b.data(), kJp2Signature, 12) == 0) return Kind::kJp2;
    // The start-of-codestream marker (FF 4F) with the size marker (FF 51), which has to follow it
    // directly.
    if (n >= 4 && b[0] == 0xff && b[1] == 0x4f && b[2] == 0xff && b[3] == 0x51) return Kind::kJpc;
    if (n >= 4 && std::memcmp(b.data(), "MIF\n", 4) == 0) return Kind::kMif;
    if (n >= 2 && b[0] == 'B' && b[1] == 'M') return Kind::kBmp;
    return Kind::kOther;
}

// ---------------------------------------------------------------------------
// JP2 and code streams through OpenJPEG

struct StreamContext {
    VtFile* file;
    // Position of the picture's first byte in the file. The library counts its positions from
    // there, not from the start of the file.
    int64_t start;
};

struct MessageContext {
    std::string firstError;
};

// OpenJPEG takes -1, not 0, as the end of the stream; its size type is unsigned, so the cast
// yields the largest value. A short read is passed on as it is.
OPJ_SIZE_T ReadCallback(void* buffer, OPJ_SIZE_T bytes, void* user) {
    auto* ctx = static_cast<StreamContext*>(user);
    const size_t got = ctx->file->Read(buffer, 1, bytes);
    return got == 0 ? static_cast<OPJ_SIZE_T>(-1) : got;
}

OPJ_OFF_T SkipCallback(OPJ_OFF_T bytes, void* user) {
    auto* ctx = static_cast<StreamContext*>(user);
    return ctx->file->Seek(bytes, SeekOrigin::kCurrent) ? bytes : -1;
}

// Absolute positions need the start added: with a picture at byte 200, library position 50 is file
// position 250. SkipCallback moves relative to the current position and needs no such shift.
OPJ_BOOL SeekCallback(OPJ_OFF_T position, void* user) {
    auto* ctx = static_cast<StreamContext*>(user);
    if (position < 0) return OPJ_FALSE;
    return ctx->file->Seek(ctx->start + position, SeekOrigin::kStart) ? OPJ_TRUE : OPJ_FALSE;
}

// Keeps the first error only, so later ones can't overwrite it. Trailing line ends are cut because
// Fail puts the text at the end of its own message; a message of nothing but line ends leaves the
// place free for the next one.
void ErrorHandler(const char* message, void* user) {
    auto* ctx = static_cast<MessageContext*>(user);
    if (!ctx->firstError.empty() || !message) return;
    ctx->firstError = message;
    while (!ctx->firstError.empty() &&
           (ctx->firstError.back() == '\n' || ctx->firstError.back() == '\r')) {
        ctx->firstError.pop_back();
    }
}

// The user pointer has to be a VtImage*, as Run passes it: a cast back from void* can't adjust a
// pointer to some other class.
void WarningHandler(const char* message, void* picture) {
    if (!message) return;
    std::string text = message;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    static_cast<VtImage*>(picture)->AddWarning("JPEG 2000: " + text);
}

void InfoHandler(const char*, void*) {}

struct StreamDeleter {
    void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct CodecDeleter {
    void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct ImageDeleter {
    void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Reads component c's sample for picture pixel (x, y) counted from the top
// left, scaled to 0..255. Subsampled components are sampled at the nearest
// position to the left and above.
class ComponentReader {
  public:
    // Keeps a reference to comp, so the library's image must outlive the reader. Precision must be
    // 1 to 31, which Run has checked. A signed 8-bit component gets offset 128 and maximum 255, so
    // -128..127 becomes 0..255.
    ComponentReader(const opj_image_t& image, const opj_image_comp_t& comp)
        : comp_(comp), x0_(image.x0), y0_(image.y0) {
        maxValue_ = (uint64_t{1} << comp.prec) - 1;
        offset_ = comp.sgnd ? int64_t{1} << (comp.prec - 1) : 0;
    }
    uint8_t At(uint32_t x, uint32_t y) const {
        // Positions are on the library's reference grid, hence the added origin. With a step of 2
        // and origin 0, pixels 0 and 1 read column 0, and pixels 2 and 3 column 1. With origin 1
        // the component starts at column 1, but pixel 0 gives 1 / 2 = 0; Clamp moves it to the
        // first column.
        const uint32_t cx = Clamp((x0_ + x) / comp_.dx, comp_.x0, comp_.w);
        const uint32_t cy = Clamp((y0_ + y) / comp_.dy, comp_.y0, comp_.h);
        int64_t v = comp_.data[static_cast<size_t>(cy) * comp_.w + cx];
        v += offset_;
        if (v < 0) v = 0;
        return ScaleSampleTo8(static_cast<uint64_t>(v), maxValue_);
    }

  private:
    // Turns a grid position into an index within the component, held to its edges. count must not
    // be 0, or count - 1 would wrap round; Run refuses components without width or height.
    static uint32_t Clamp(uint32_t pos, uint32_t origin, uint32_t count) {
        if (pos < origin) return 0;
        return pos - origin >= count ? count - 1 : pos - origin;
    }
    const opj_image_comp_t& comp_;
    uint32_t x0_;
    uint32_t y0_;
    uint64_t maxValue_;
    int64_t offset_;
};

// Rounds to nearest: 28.59 gives 29. The limits are tested first because converting a double
// outside the integer's range is undefined.
uint8_t ClampByte(double v) {
    if (v <= 0.0) return 0;
    if (v >= 255.0) return 255;
    return static_cast<uint8_t>(v + 0.5);
}

// Serves one decode and holds references only, so the picture and the file must outlive it.
class OpenJpegDecoder {
  public:
    OpenJpegDecoder(VtImage& target, VtFile& file, bool jp2, FormatCode code)
        : target_(target), file_(file), jp2_(jp2), code_(code) {}

    bool Run();

  private:
    // For failures of library calls, whose own first error is added if there is one. Returns false
    // so that callers can return it directly; checks made here set their message themselves.
    bool Fail(const char* what) {
        if (messages_.firstError.empty()) {
            target_.SetLastError("JPEG 2000: %s", what);
        } else {
            target_.SetLastError("JPEG 2000: %s: %s", what, messages_.firstError.c_str());
        }
        return false;
    }
    bool CheckHeader(const opj_image_t& image, uint32_t& width, uint32_t& height,
                     uint32_t& usedComponents, uint64_t& samples, uint64_t& componentMemory);
    bool Transfer(const opj_image_t& image, uint32_t width, uint32_t height, uint32_t used);

    VtImage& target_;
    VtFile& file_;
    bool jp2_;
    FormatCode code_;
    MessageContext messages_;
};

bool OpenJpegDecoder::CheckHeader(const opj_image_t& image, uint32_t& width, uint32_t& height,
                                  uint32_t& usedComponents, uint64_t& samples,
                                  uint64_t& componentMemory) {
    // Compared before subtracting: the coordinates are unsigned, and a reversed area would wrap to
    // a huge size.
    if (image.x1 <= image.x0 || image.y1 <= image.y0) {
        target_.SetLastError("JPEG 2000: empty picture area");
        return false;
    }
    width = image.x1 - image.x0;
    height = image.y1 - image.y0;
    if (image.numcomps == 0 || !image.comps) {
        target_.SetLastError("JPEG 2000: no components");
        return false;
    }
    // Transfer converts only SYCC; three or more components in other colour spaces are copied as
    // red, green and blue, which would be wrong for these two.
    if (image.color_space == OPJ_CLRSPC_CMYK || image.color_space == OPJ_CLRSPC_EYCC) {
        target_.SetLastError("JPEG 2000: unsupported colour space %d",
                             static_cast<int>(image.color_space));
        return false;
    }
    // One component is grey, two are grey and alpha, three are colour, four are colour and alpha.
    // Components from the fifth on are ignored.
    usedComponents = image.numcomps >= 3 ? (image.numcomps >= 4 ? 4 : 3) : image.numcomps;
    componentMemory = 0;
    samples = 0;
    // Runs over unused components too, since the library decodes them and they cost memory. Their
    // precision doesn't matter because they are never read.
    for (uint32_t c = 0; c < image.numcomps; ++c) {
        const opj_image_comp_t& comp = image.comps[c];
        if (comp.dx == 0 || comp.dy == 0) {
            target_.SetLastError("JPEG 2000: component %u has no sampling step", c);
            return false;
        }
        if (c < usedComponents && (comp.prec < 1 || comp.prec > kMaxPrecision)) {
            target_.SetLastError("JPEG 2000: component %u has unsupported precision %u", c,
                                 comp.prec);
            return false;
        }
        // Rounded up: a width of 5 with a step of 2 makes 3 columns. The 64-bit sum keeps a large
        // width from wrapping.
        const uint64_t cw = (uint64_t{width} + comp.dx - 1) / comp.dx;
        const uint64_t ch = (uint64_t{height} + comp.dy - 1) / comp.dy;
        samples += cw * ch;
        // Counts a spare column and row per component, so a 4 x 4 component is taken as 5 x 5 x 4
        // = 100 bytes, not 64.
        componentMemory += (cw + 1) * (ch + 1) * 4;
        if (componentMemory > kMaxComponentMemory) {
            target_.SetLastError("VTIMAGE_MAX_MEMORY exceeded");
            return false;
        }
    }
    return true;
}

bool OpenJpegDecoder::Run() {
    // Taken before the library reads anything, so that start is the picture's first byte. Declared
    // ahead of the stream, which keeps a pointer to it, and therefore destroyed after it.
    StreamContext streamContext{&file_, file_.Tell()};
    std::unique_ptr<opj_stream_t, StreamDeleter> stream(opj_stream_create(1 << 16, OPJ_TRUE));
    std::unique_ptr<opj_codec_t, CodecDeleter> codec(
        opj_create_decompress(jp2_ ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
    if (!stream || !codec) return Fail("can't set up the decoder");
    opj_stream_set_user_data(stream.get(), &streamContext, nullptr);
    const int64_t size = file_.Size();
    if (size >= streamContext.start) {
        // The length counts from the picture's first byte, as the positions in SeekCallback do.
        opj_stream_set_user_data_length(stream.get(),
                                        static_cast<OPJ_UINT64>(size - streamContext.start));
    }
    opj_stream_set_read_function(stream.get(), ReadCallback);
    opj_stream_set_skip_function(stream.get(), SkipCallback);
    opj_stream_set_seek_function(stream.get(), SeekCallback);

    // Installed before the decoder is set up, so that messages from setup and header reading are
    // caught as well.
    opj_set_error_handler(codec.get(), ErrorHandler, &messages_);
    opj_set_warning_handler(codec.get(), WarningHandler, &target_);
    opj_set_info_handler(codec.get(), InfoHandler, nullptr);

    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    if (!opj_setup_decoder(codec.get(), &parameters)) return Fail("can't set up the decoder");
    // A truncated code stream is an error, not a blurred picture.
    opj_decoder_set_strict_mode(codec.get(), OPJ_TRUE);

    opj_image_t* raw = nullptr;
    const bool headerRead = opj_read_header(stream.get(), codec.get(), &raw) != 0;
    // Takes ownership before the result is tested, so an image left by a failed header read is
    // released too.
    std::unique_ptr<opj_image_t, ImageDeleter> image(raw);
    if (!headerRead || !image) return Fail("can't read header");

    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t used = 0;
    uint64_t samples = 0;
    uint64_t componentMemory = 0;
    if (!CheckHeader(*image, width, height, used, samples, componentMemory)) return false;
    const uint16_t depth = used >= 3 ? 24 : 8;
    // The header's refusals come before the size-only answer, so that both
    // reads agree.
    const uint64_t streamBytes =
        size > streamContext.start ? static_cast<uint64_t>(size - streamContext.start) : 0;
    // A 3000 x 2000 picture with three components has 18,000,000 samples and needs 17,578 bytes.
    // At or below the floor, such as 1024 x 1024 in grey, any length passes. When the file's size
    // isn't above the start, streamBytes is 0 and every picture over the floor is refused.
    if (samples > kSampleFloor && samples / kSamplesPerByte > streamBytes) {
        target_.SetLastError("JPEG 2000: %llu bytes are too few for a %u x %u picture",
                             static_cast<unsigned long long>(streamBytes), width, height);
        return false;
    }
    if (target_.SizeOnlyRequested()) {
        // The library decodes every component at four bytes a sample and
        // keeps the code stream's data of a tile while it decodes it.
        target_.settings.workBytes = componentMemory + streamBytes;
        return SizeOnlyResult(target_, width, height, depth, code_);
    }
    if (StopRequested(target_)) return false;
    // The picture must fit before the library spends time and memory on it.
    const uint64_t stored = VtImage::StoredBytes(width, height, depth);
    if (stored > VTIMAGE_MAX_MEMORY) {
        target_.SetLastError("VTIMAGE_MAX_MEMORY exceeded");
        return false;
    }
    // A failure while finishing refuses the picture just like one while decoding, even though
    // samples already exist.
    if (!opj_decode(codec.get(), stream.get(), image.get()) ||
        !opj_end_decompress(codec.get(), stream.get())) {
        return Fail("can't decode picture");
    }
    // The decoded components must still agree with the header.
    if (image->numcomps < used || image->x1 - image->x0 != width ||
        image->y1 - image->y0 != height) {
        target_.SetLastError("JPEG 2000: decoded picture differs from its header");
        return false;
    }
    // ComponentReader relies on all of this without testing it: it divides by the steps, indexes
    // data, and shifts by the precision.
    for (uint32_t c = 0; c < used; ++c) {
        const opj_image_comp_t& comp = image->comps[c];
        if (!comp.data || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0 ||
            comp.prec < 1 || comp.prec > kMaxPrecision) {
            target_.SetLastError("JPEG 2000: component %u has no usable samples", c);
            return false;
        }
    }
    return Transfer(*image, width, height, used);
}

// Expects components that passed Run's checks. After a stop or a failed allocation the picture may
// be partly made, and only the false result tells the caller.
bool OpenJpegDecoder::Transfer(const opj_image_t& image, uint32_t width, uint32_t height,
                               uint32_t used) {
    const bool colour = used >= 3;
    if (!target_.Create(width, height, colour ? 24 : 8, code_)) return false;
    const bool alpha = used == 2 || used == 4;
    if (alpha && !target_.CreateAlphaPlane()) {
        target_.SetLastError("VtImage::Create can't allocate memory");
        return false;
    }
    if (!colour) target_.SetGreyPalette();
    const bool ycc = colour && image.color_space == OPJ_CLRSPC_SYCC;

    const ComponentReader c0(image, image.comps[0]);
    // Readers for components the picture lacks are built on component 0, so that each has a valid
    // one to refer to; they are never used. ca takes the last used component, which is alpha when
    // there are two or four.
    const ComponentReader c1(image, image.comps[used > 1 ? 1 : 0]);
    const ComponentReader c2(image, image.comps[used > 2 ? 2 : 0]);
    const ComponentReader ca(image, image.comps[used - 1]);
    uint8_t* alphaPlane = target_.AlphaPlane();
    for (uint32_t y = 0; y < height; ++y) {
        if (StopRequested(target_)) return false;
        // Rows are stored bottom first: in a picture 3 rows high, the top row goes to stored row
        // 2. The alpha plane has the same row order but no padding, so its rows are exactly width
        // bytes apart.
        const uint32_t stored = height - 1 - y;
        uint8_t* row = target_.RowPointer(stored);
        for (uint32_t x = 0; x < width; ++x) {
            if (!colour) {
                row[x] = c0.At(x, y);
            } else {
                uint8_t r = c0.At(x, y);
                uint8_t g = c1.At(x, y);
                uint8_t b = c2.At(x, y);
                if (ycc) {
                    // Here r, g and b still hold luma and the two chroma samples, whose neutral
                    // value is 128. Luma 100 with chroma 128 and 228 gives red 240, green 29 and
                    // blue 100.
                    const double luma = r;
                    const double cb = g - 128.0;
                    const double cr = b - 128.0;
                    r = ClampByte(luma + 1.402 * cr);
                    g = ClampByte(luma - 0.344136 * cb - 0.714136 * cr);
                    b = ClampByte(luma + 1.772 * cb);
                }
                uint8_t* out = row + 3 * static_cast<size_t>(x);
                // Pixels are stored blue first.
                out[0] = b;
                out[1] = g;
                out[2] = r;
            }
            if (alpha) alphaPlane[static_cast<size_t>(stored) * width + x] = ca.At(x, y);
        }
    }
    return true;
}

}  // namespace

// MIF and BMP are recognised too, but only to choose a refusal message, so they don't count here.
bool VtImageJAS::Probe(const StreamHead& head) {
    const Kind kind = Recognise(head.bytes);
    return kind == Kind::kJp2 || kind == Kind::kJpc;
}

void VtImageJAS::RefuseForFamily(VtImage& image, const StreamHead& head) {
    switch (Recognise(head.bytes)) {
        case Kind::kMif:
            image.SetLastError("JPEG 2000 family: MIF pictures are not supported");
            return;
        case Kind::kBmp:
            image.SetLastError("JPEG 2000 family: BMP pictures are read by the BMP decoder");
            return;
        case Kind::kJp2:
        case Kind::kJpc:
        case Kind::kOther:
            break;
    }
    image.SetLastError("Not a JPEG 2000, PGX, PNM or Sun raster file");
}

// Looks at up to 12 bytes, then must return to the start, because Run takes the current position
// as the picture's first byte. The span covers just the bytes read, so the zero filling of a short
// stream is never compared.
bool VtImageJAS::Decode(VtFile& stream) {
    const int64_t start = stream.Tell();
    uint8_t bytes[12] = {};
    StreamHead head;
    head.bytes = std::span<const uint8_t>(bytes, stream.Read(bytes, 1, sizeof bytes));
    if (!stream.Seek(start, SeekOrigin::kStart)) {
        SetLastError("JPEG 2000 family: can't seek in stream");
        return false;
    }
    switch (Recognise(head.bytes)) {
        case Kind::kJp2:
            return OpenJpegDecoder(*this, stream, true, kFormatJP2).Run();
        case Kind::kJpc:
            return OpenJpegDecoder(*this, stream, false, kFormatJPC).Run();
        case Kind::kMif:
        case Kind::kBmp:
        case Kind::kOther:
            break;
    }
    RefuseForFamily(*this, head);
    return false;
}

}  // namespace vt
