#include "decode/VtImageJPG.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "decode/DecoderSupport.h"
#include "decode/ExifReader.h"
#include "decode/JpegScanRule.h"
#include "decode/VtFile.h"
#include "image/Resample.h"
#include "image/RowWindow.h"

namespace vt {

namespace {

// The marker of the sections that carry an EXIF block (APP1).
constexpr int kExifMarker = JPEG_APP0 + 1;

// Input buffer of the stream source.
constexpr size_t kSourceBufferSize = 4096;

// Memory the library may take for its own whole-picture buffers (the
// coefficients of a progressive file, the two-pass quantiser's picture). A
// picture the image model accepts needs at most 8/3 of its own size there
// (four components at full resolution); files that ask for more are refused
// before the library allocates anything large.
constexpr long kLibraryMemoryLimit = static_cast<long>(3 * VTIMAGE_MAX_MEMORY);

// Error manager: the library's standard one, with an exit that records the
// message and returns to the decoder's recovery point.
struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf recovery;
    VtImage* image;
};

// The library's data source over a picture stream.
struct StreamSource {
    jpeg_source_mgr pub;
    VtFile* stream;
    bool startOfFile;
    JOCTET buffer[kSourceBufferSize];
};

// Bounds the number of scans, and the blocks that scans walk, through the
// library's progress hook (the rule is in JpegScanRule.h).
struct ScanLimit {
    jpeg_progress_mgr pub;
    VtImage* image;
    jmp_buf* recovery;
    uint64_t blockBudget;  // 0 until the frame header is known
    uint64_t blocksWalked;
    int lastScan;
    JDIMENSION lastRow;
};

// Float to integer, truncating toward zero. Values the integer cannot hold
// (and NaN) give the lowest value, which the resolution setters turn into 96.
int32_t TruncateToInt(float v) {
    if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace

// Everything one decode holds from the library. Lives in the frame of Decode,
// below the recovery point, and releases the library object on every way out.
struct JpegSession {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    StreamSource source;
    ScanLimit scanLimit;
    uint64_t fileBytes = 0;  // from the start of the picture; 0: not known
    ExifResolution exif;     // from the sections in front of the first scan

    JpegSession() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&err, 0, sizeof err);
        std::memset(&source, 0, sizeof source);
        std::memset(&scanLimit, 0, sizeof scanLimit);
    }
    ~JpegSession() { jpeg_destroy_decompress(&cinfo); }  // no-op before creation
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
};

namespace {

extern "C" {

static void ExitToRecoveryPoint(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    err->image->SetLastError("%s", text);
    std::longjmp(err->recovery, 1);
}

// Warnings (corrupt data, a premature end) stay with the picture instead of
// going to standard error; the loader reports those of the decode that made it.
static void WarningToPicture(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    err->image->AddWarning(text);
}

// The library's own emitter passes on only the first warning of a picture;
// every warning goes to the picture here, which keeps each distinct text once.
// Trace messages (levels 0 and up) are not warnings and are dropped.
static void EmitWarnings(j_common_ptr cinfo, int msgLevel) {
    if (msgLevel >= 0) return;
    ++cinfo->err->num_warnings;
    (*cinfo->err->output_message)(cinfo);
}

static void CheckScanCount(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    const auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
    // The hook also carries the caller's stop into the library's own loops
    // (a progressive file's scans are all read before its first row).
    if (limit->image->CancelRequested()) {
        limit->image->SetLastError("Cancelled");
        std::longjmp(*limit->recovery, 1);
    }
    if (dinfo->input_scan_number > jpeg::kMaxScans) {
        limit->image->SetLastError(jpeg::kTooManyScansFormat, jpeg::kMaxScans);
        std::longjmp(*limit->recovery, 1);
    }
    // The hook runs before each block row of a scan is read (and again during
    // output, when the input position no longer moves): count each row once.
    if (limit->blockBudget == 0 ||
        (dinfo->input_scan_number == limit->lastScan && dinfo->input_iMCU_row == limit->lastRow)) {
        return;
    }
    limit->lastScan = dinfo->input_scan_number;
    limit->lastRow = dinfo->input_iMCU_row;
    for (int i = 0; i < dinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i) {
        const jpeg_component_info* c = dinfo->cur_comp_info[i];
        if (c) limit->blocksWalked += uint64_t{c->width_in_blocks} * c->v_samp_factor;
    }
    if (limit->blocksWalked > limit->blockBudget) {
        limit->image->SetLastError("%s", jpeg::kTooManyScansForSizeText);
        std::longjmp(*limit->recovery, 1);
    }
}

static void InitSource(j_decompress_ptr cinfo) {
    reinterpret_cast<StreamSource*>(cinfo->src)->startOfFile = true;
}

static boolean FillInputBuffer(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    size_t got = 0;
    try {
        got = src->stream->Read(src->buffer, 1, kSourceBufferSize);
    } catch (...) {
        got = 0;  // a stream must not unwind through the library
    }
    if (got == 0) {
        if (src->startOfFile) ERREXIT(cinfo, JERR_INPUT_EMPTY);
        WARNMS(cinfo, JWRN_JPEG_EOF);
        // An inserted end-of-image marker lets the library finish the picture.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        got = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = got;
    src->startOfFile = false;
    return TRUE;
}

static void SkipInputData(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    auto* src = reinterpret_cast<StreamSource*>(cinfo->src);
    auto n = static_cast<size_t>(count);
    while (n > src->pub.bytes_in_buffer) {
        n -= src->pub.bytes_in_buffer;
        FillInputBuffer(cinfo);
    }
    src->pub.next_input_byte += n;
    src->pub.bytes_in_buffer -= n;
}

static void TermSource(j_decompress_ptr) {}

}  // extern "C"

}  // namespace

void VtImageJPG::SetResolution(const ExifResolution& exif, int densityUnit, int xDensity,
                               int yDensity) {
    if (exif.valid) {
        const float f = exif.UnitFactor();
        if (exif.xResolution != 0.0f && f != 0.0f) SetXDpi(TruncateToInt(exif.xResolution / f));
        if (exif.yResolution != 0.0f && f != 0.0f) SetYDpi(TruncateToInt(exif.yResolution / f));
        return;
    }
    switch (densityUnit) {
        case 0:  // aspect ratio only
            if (yDensity > 0 && xDensity > 0) {
                const float ratio = static_cast<float>(yDensity) / static_cast<float>(xDensity);
                SetYDpi(TruncateToInt(static_cast<float>(GetXDpi()) * ratio));
            }
            break;
        case 2:  // dots per centimetre
            SetXDpi(static_cast<int32_t>(std::floor(xDensity * 2.54 + 0.5)));
            SetYDpi(static_cast<int32_t>(std::floor(yDensity * 2.54 + 0.5)));
            break;
        default:
            SetXDpi(xDensity);
            SetYDpi(yDensity);
            break;
    }
}

namespace {

// The resolution and orientation of the EXIF blocks among the markers the
// library kept while it read the header (APP1 sections that start "Exif"; a
// later valid block replaces an earlier one).
ExifResolution ExifOfMarkers(jpeg_saved_marker_ptr marker) {
    ExifReader reader;
    for (; marker; marker = marker->next) {
        if (marker->marker == kExifMarker && marker->data_length >= 4 &&
            std::memcmp(marker->data, "Exif", 4) == 0) {
            reader.ParseBlock(marker->data, marker->data_length);
        }
    }
    return reader.Result();
}

// Blocks of every component at the file's full resolution.
uint64_t PictureBlocks(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        blocks += uint64_t{c.width_in_blocks} * c.height_in_blocks;
    }
    return blocks;
}

// Whether the library can deliver the output it was set up for row by row,
// skipping rows: one or three components as grey or colour, unquantised. The
// colour conversion of other files (CMYK) happens on whole rows here, and
// the quantiser cannot skip.
bool DeliversRowsOnDemand(const jpeg_decompress_struct& cinfo) {
    if (cinfo.quantize_colors) return false;
    if (cinfo.num_components == 1) return cinfo.out_color_space == JCS_GRAYSCALE;
    return cinfo.num_components == 3 &&
           (cinfo.out_color_space == JCS_RGB || cinfo.out_color_space == JCS_GRAYSCALE);
}

// What a decode with rows on demand holds besides a multi-scan file's
// coefficients: the library's rows of samples (for each component three block
// rows, the one being converted with those above and below it that the
// upsampler reads, and the upsampled rows of one row group) and the rows the
// scaler keeps.
uint64_t RowsOnDemandBytes(const jpeg_decompress_struct& cinfo) {
    const uint64_t width = cinfo.output_width;
    uint64_t library = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        library += 3 * uint64_t{c.width_in_blocks} * DCTSIZE *
                   static_cast<uint64_t>(c.v_samp_factor) * DCTSIZE;
        library += (width + 2 * DCTSIZE) * static_cast<uint64_t>(cinfo.max_v_samp_factor);
    }
    return library + RowWindow::Bytes(VtImage::StoredBytes(width, 1, 24), cinfo.output_height);
}

}  // namespace

// The library's hooks: errors and warnings to this picture, the scan limit,
// the stream source, the memory limit, and the EXIF sections kept.
void VtImageJPG::InstallHooks(JpegSession& s) {
    j_decompress_ptr const cinfo = &s.cinfo;
    // Large library buffers beyond this limit fail cleanly ("Backing store
    // not supported") instead of being allocated.
    cinfo->mem->max_memory_to_use = kLibraryMemoryLimit;
    s.scanLimit.pub.progress_monitor = CheckScanCount;
    s.scanLimit.image = this;
    s.scanLimit.recovery = &s.err.recovery;
    cinfo->progress = &s.scanLimit.pub;

    s.source.pub.init_source = InitSource;
    s.source.pub.fill_input_buffer = FillInputBuffer;
    s.source.pub.skip_input_data = SkipInputData;
    s.source.pub.resync_to_restart = jpeg_resync_to_restart;
    s.source.pub.term_source = TermSource;
    s.source.pub.bytes_in_buffer = 0;
    s.source.pub.next_input_byte = nullptr;
    cinfo->src = &s.source.pub;

    // Whole APP1 sections (at most 65533 bytes each, as the file has them)
    // are kept in the library's picture pool while it reads the header.
    jpeg_save_markers(cinfo, kExifMarker, 0xFFFF);
}

// The codec option word and the scale byte as the library's output settings.
void VtImageJPG::ApplyCodecOptions(JpegSession& s) {
    j_decompress_ptr const cinfo = &s.cinfo;
    const uint32_t options = CodecOption(kFormatJPG);
    if (options & kOptionGrey) cinfo->out_color_space = JCS_GRAYSCALE;
    if (options & kOptionQuantize) {
        cinfo->quantize_colors = TRUE;
        cinfo->desired_number_of_colors = GetJpegQuality();
    }
    if (options & kOptionDither) cinfo->dither_mode = static_cast<J_DITHER_MODE>(quantizeDither_);
    if (options & kOptionOnePassQuantize) cinfo->two_pass_quantize = FALSE;
    if (options & kOptionNoFancyUpsampling) cinfo->do_fancy_upsampling = FALSE;

    // The scale byte is a denominator: below 2 means full size. Larger values
    // give the nearest reduction of 1/2, 1/4 or 1/8 not above the request.
    const uint8_t scale = GetJpegScale();
    cinfo->scale_num = 1;
    cinfo->scale_denom = scale >= 8 ? 8 : scale >= 4 ? 4 : scale >= 2 ? 2 : 1;
    jpeg_calc_output_dimensions(cinfo);
}

// The size-only answer from the header: the picture's size, what the library
// holds besides it, and the orientation the memory estimate counts.
bool VtImageJPG::AnswerSizeOnly(JpegSession& s) {
    j_decompress_ptr const cinfo = &s.cinfo;
    // A file of several scans keeps every coefficient (128 bytes a block) in
    // the library until its last scan.
    if (jpeg_has_multiple_scans(cinfo)) {
        settings.workBytes = std::min<uint64_t>(128 * PictureBlocks(*cinfo), kLibraryMemoryLimit);
    }
    if (DeliversRowsOnDemand(*cinfo)) settings.rowWorkBytes = RowsOnDemandBytes(*cinfo);
    // The memory estimate counts the turned copy that --orient makes.
    settings.orientation = s.exif.valid ? s.exif.orientation : 0;
    return SizeOnlyResult(*this, cinfo->output_width, cinfo->output_height,
                          static_cast<uint16_t>(8 * cinfo->output_components), kFormatJPG);
}

// The palette of the output the library started: grey, the quantiser's
// colour map, or none.
void VtImageJPG::TakePalette(JpegSession& s) {
    j_decompress_ptr const cinfo = &s.cinfo;
    if (cinfo->out_color_space == JCS_GRAYSCALE) {
        SetGreyPalette();
        dibHeader.biClrUsed = 256;
    } else if (cinfo->quantize_colors) {
        // One colour-map row per output component; missing rows repeat the last.
        const int rows = cinfo->out_color_components;
        const auto colours = static_cast<uint32_t>(std::max(cinfo->actual_number_of_colors, 0));
        CopyPaletteChannels(colours, cinfo->colormap[0], rows > 1 ? cinfo->colormap[1] : nullptr,
                            rows > 2 ? cinfo->colormap[2] : nullptr);
        dibHeader.biClrUsed = colours;
    } else {
        dibHeader.biClrUsed = 0;
    }
}

// The row reader: the library's output rows into the picture, bottom row
// last. False when a stop was requested.
bool VtImageJPG::ReadRows(JpegSession& s) {
    j_decompress_ptr const cinfo = &s.cinfo;
    const JDIMENSION width = cinfo->output_width;
    const size_t rowSamples =
        static_cast<size_t>(width) * static_cast<size_t>(cinfo->output_components);
    JSAMPARRAY sampleRow = (*cinfo->mem->alloc_sarray)(
        reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, static_cast<JDIMENSION>(rowSamples), 1);
    const bool cmyk =
        cinfo->num_components == 4 && !cinfo->quantize_colors && cinfo->output_components == 4;
    const size_t copyBytes = std::min<size_t>(rowSamples, GetRowBytes());
    // A row that fits its stored row whole is delivered straight into it: the
    // same bytes as a copy from the sample row, without the copy.
    const bool direct = !cmyk && rowSamples <= GetRowBytes();

    uint32_t stored = cinfo->output_height;  // one above the next stored row
    while (cinfo->output_scanline < cinfo->output_height && stored > 0) {
        if (StopRequested(*this)) return false;
        uint8_t* dst = RowPointer(stored - 1);
        JSAMPROW target = direct ? dst : sampleRow[0];
        if (jpeg_read_scanlines(cinfo, &target, 1) != 1) break;
        --stored;
        const JSAMPLE* src = sampleRow[0];
        if (direct) {
            // already in place
        } else if (cmyk) {
            for (JDIMENSION x = 0; x < width; ++x, src += 4) {
                const unsigned k = src[3];
                dst[3 * x + 0] = static_cast<uint8_t>(src[2] * k / 255);
                dst[3 * x + 1] = static_cast<uint8_t>(src[1] * k / 255);
                dst[3 * x + 2] = static_cast<uint8_t>(src[0] * k / 255);
            }
        } else {
            std::memcpy(dst, src, copyBytes);
        }
    }
    return true;
}

// The library part of the decode. Fatal library errors come back to the
// recovery point below by a long jump, so this function and everything it
// calls while the library runs hold only trivial locals; the session in the
// caller's frame releases the library object.
bool VtImageJPG::Decompress(JpegSession& s, bool rowsOnDemand) {
    j_decompress_ptr const cinfo = &s.cinfo;

    cinfo->err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = ExitToRecoveryPoint;
    s.err.pub.output_message = WarningToPicture;
    s.err.pub.emit_message = EmitWarnings;
    s.err.image = this;

    if (setjmp(s.err.recovery)) return false;

    jpeg_create_decompress(cinfo);
    InstallHooks(s);
    jpeg_read_header(cinfo, TRUE);
    // Only the sections before the first scan: those the library reads later
    // are not the picture's header.
    s.exif = ExifOfMarkers(cinfo->marker_list);

    ApplyCodecOptions(s);
    if (SizeOnlyRequested()) return AnswerSizeOnly(s);

    // The picture is allocated before the library starts, so a picture the
    // image model refuses costs nothing more than its header. Rows on demand
    // are refused by the same rule, and keep one row.
    const uint32_t depth = 8 * static_cast<uint32_t>(cinfo->output_components);
    if (rowsOnDemand) {
        if (!DeliversRowsOnDemand(*cinfo)) {
            SetLastError("JPEG: this file's rows are only decoded whole");
            return false;
        }
        if (const char* refusal = SizeRefusal(cinfo->output_width, cinfo->output_height, depth)) {
            SetLastError("%s", refusal);
            return false;
        }
    }
    if (!Create(cinfo->output_width, rowsOnDemand ? 1 : cinfo->output_height, depth, kFormatJPG)) {
        return false;
    }

    const uint64_t pictureBlocks = PictureBlocks(*cinfo);
    // A file of several scans keeps every coefficient (128 bytes a block) from
    // its first scan to its last, cleared as the first scan walks them whether
    // or not it has data. Every scan carries at least a bit a block, so a file
    // far shorter than its blocks is refused before that memory is taken.
    if (jpeg::TooShortForPicture(jpeg_has_multiple_scans(cinfo), pictureBlocks, s.fileBytes)) {
        SetLastError("%s", jpeg::kTooShortText);
        return false;
    }

    // Three components: the model stores blue first, so the library is asked
    // for its RGB conversion written blue first (the same samples in the
    // other order) instead of a red-blue exchange afterwards. Any other output
    // of a three-component file (grey by option, or quantised) is paletted
    // and has nothing to exchange.
    if (cinfo->num_components == 3 && !cinfo->quantize_colors &&
        cinfo->out_color_space == JCS_RGB) {
        cinfo->out_color_space = JCS_EXT_BGR;
    }
    s.scanLimit.lastScan = -1;
    s.scanLimit.blockBudget = jpeg::BlockBudget(pictureBlocks, s.fileBytes);
    jpeg_start_decompress(cinfo);

    TakePalette(s);
    SetResolution(s.exif, cinfo->density_unit, cinfo->X_density, cinfo->Y_density);
    settings.orientation = s.exif.valid ? s.exif.orientation : 0;

    if (rowsOnDemand) return true;
    if (!ReadRows(s)) return false;
    jpeg_finish_decompress(cinfo);
    return true;
}

bool VtImageJPG::Probe(const StreamHead& head) {
    // The library refuses anything that does not open with this marker.
    const auto& b = head.bytes;
    return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8;
}

bool VtImageJPG::Decode(VtFile& stream) {
    JpegSession session;
    session.source.stream = &stream;
    const int64_t size = stream.Size();
    const int64_t start = stream.Tell();
    if (size > 0 && start >= 0 && size > start) {
        session.fileBytes = static_cast<uint64_t>(size - start);
    }
    return Decompress(session);
}

namespace {

// The library part of one row read: skips to output row `row` and reads it
// into target. Holds only trivial locals, for the recovery point.
bool ReadRowAt(JpegSession& s, JDIMENSION row, JSAMPROW target) {
    j_decompress_ptr const cinfo = &s.cinfo;
    if (setjmp(s.err.recovery)) return false;
    if (row > cinfo->output_scanline) jpeg_skip_scanlines(cinfo, row - cinfo->output_scanline);
    return cinfo->output_scanline == row && jpeg_read_scanlines(cinfo, &target, 1) == 1;
}

// The library part of the end: the rows after the last one read are skipped
// up to the last row, which is read into scratch (a skip to the end would
// leave the rest of the file unread, and a whole decode reads it), and the
// decode is finished as a whole decode finishes it.
bool FinishAfterRows(JpegSession& s, JSAMPROW scratch) {
    j_decompress_ptr const cinfo = &s.cinfo;
    if (setjmp(s.err.recovery)) return false;
    const JDIMENSION last = cinfo->output_height - 1;
    if (cinfo->output_scanline < last) {
        jpeg_skip_scanlines(cinfo, last - cinfo->output_scanline);
    }
    if (cinfo->output_scanline == last && jpeg_read_scanlines(cinfo, &scratch, 1) != 1) {
        return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

}  // namespace

// Rows of a JPEG file read from the library as the scaler asks for them,
// into a window of the last four rows read.
class JpegRows final : public RowSource {
  public:
    explicit JpegRows(VtFile& stream) : session_(std::make_unique<JpegSession>()) {
        session_->source.stream = &stream;
        const int64_t size = stream.Size();
        const int64_t start = stream.Tell();
        if (size > 0 && start >= 0 && size > start) {
            session_->fileBytes = static_cast<uint64_t>(size - start);
        }
        // As the loader hands a decoder a fresh picture's settings.
        model_.AdoptSettings(VtImage(0));
    }

    bool Start() {
        if (!model_.Decompress(*session_, true)) return false;
        height_ = static_cast<int32_t>(session_->cinfo.output_height);
        width_ = static_cast<int32_t>(session_->cinfo.output_width);
        if (!window_.Assign(model_.GetRowBytes(), static_cast<uint64_t>(height_))) {
            model_.SetLastError("VtImage::Create can't allocate memory");
            return false;
        }
        return true;
    }

    VtImage& Model() override { return model_; }
    int32_t Width() const override { return width_; }
    int32_t Height() const override { return height_; }
    bool TopFirst() const override { return true; }

    const uint8_t* Row(int32_t y) override {
        if (failed_) return nullptr;
        // The library's row: counted from the top.
        const int32_t at = height_ - 1 - y;
        if (y < 0 || at < 0) return Refuse("JPEG: no such row");
        if (const uint8_t* held = window_.Held(at)) return held;
        if (window_.Behind(at)) return Refuse("JPEG: a row was asked for after the rows below it");
        uint8_t* row = window_.Slot(at);
        if (!ReadRowAt(*session_, static_cast<JDIMENSION>(at), row)) {
            if (model_.LastErrorText()[0] == '\0') model_.SetLastError("JPEG: a row is missing");
            failed_ = true;
            return nullptr;
        }
        window_.Took(at);
        return row;
    }

    bool Finish() override {
        if (failed_) return false;
        // The scratch row is the window's: no row is asked for after the end.
        window_.Forget();
        failed_ = !FinishAfterRows(*session_, window_.Scratch());
        return !failed_;
    }

  private:
    const uint8_t* Refuse(const char* why) {
        model_.SetLastError("%s", why);
        failed_ = true;
        return nullptr;
    }

    VtImageJPG model_;
    // The library's state, at a fixed place (its hooks point into it).
    std::unique_ptr<JpegSession> session_;
    RowWindow window_;  // counted as the library counts rows, from the top
    int32_t width_ = 0;
    int32_t height_ = 0;
    bool failed_ = false;
};

std::unique_ptr<RowSource> VtImageJPG::OpenRows(VtFile& stream, std::string& reason,
                                                std::stop_token stop) {
    auto rows = std::make_unique<JpegRows>(stream);
    rows->Model().SetStop(std::move(stop));
    if (!rows->Start()) {
        reason = rows->Model().LastErrorText();
        return nullptr;
    }
    return rows;
}

}  // namespace vt
