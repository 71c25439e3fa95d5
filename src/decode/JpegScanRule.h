// The bound on a JPEG file's scans, shared by the JPEG decoder (which applies
// it through the library's progress hook as it reads) and the MNG decoder
// (which applies it to a JNG image's JPEG data before the MNG library reads
// them, walking the markers without decoding anything).
//
// Every scan walks all block rows of its components, even where its data are
// missing, so a small file of many scans over a large picture costs seconds or
// minutes. The rule: at most kMaxScans scans; the scans together walk the
// picture's blocks at most kMaxScanPasses times over and at most
// kBlocksPerByte blocks for every byte of the file (but always
// kMinBlockBudget); and a file of several scans over more than
// kMinBufferedBlocks blocks carries at least a byte for every kBlocksPerByte
// of them, since it keeps every coefficient from its first scan to its last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vt::jpeg {

// Scans a file may have at most.
inline constexpr int kMaxScans = 500;
// Scans together may walk the picture's blocks this many times over (a
// progressive file from the usual encoders walks them five or six times) ...
inline constexpr uint64_t kMaxScanPasses = 16;
// ... and this many blocks for every byte of the file: scans without data cost
// as much as full ones, while scans of a real file, even of a flat picture,
// carry far more than a byte for every 1024 blocks they walk.
inline constexpr uint64_t kBlocksPerByte = 1024;
// Coefficients a multi-scan file may keep whatever its size (128 MiB).
inline constexpr uint64_t kMinBufferedBlocks = uint64_t{1} << 20;
// Whatever the bounds above give, scans may walk this many blocks in all, so
// that small pictures keep every scan up to kMaxScans.
inline constexpr uint64_t kMinBlockBudget = uint64_t{1} << 23;
// The MNG library's JPEG reader also makes an output pass over the whole
// picture after every scan of a JNG image, some forty times the cost of a walk
// per block (499 empty scans over 1024 x 1024 pixels: 12 s, against 0.3 s for
// the same file read as a JPEG). Where a reader does, its passes are bounded
// too: together at most kMaxOutputPasses times the picture's blocks and
// kOutputBlocksPerByte blocks for every byte (but always
// kMinOutputBudget, about a second and a half of the library's time).
inline constexpr uint64_t kMaxOutputPasses = 32;
inline constexpr uint64_t kOutputBlocksPerByte = 256;
inline constexpr uint64_t kMinOutputBudget = uint64_t{1} << 20;

// The refusals, as the decoders report them; the first takes kMaxScans.
inline constexpr const char* kTooManyScansFormat = "JPEG file has more than %d scans";
std::string TooManyScansText();
inline constexpr const char* kTooManyScansForSizeText = "JPEG file has too many scans for its size";
inline constexpr const char* kTooShortText = "JPEG file too short for its picture size";

// Blocks the scans of a file of fileBytes bytes (0: not known) over a picture
// of pictureBlocks blocks may walk in all.
uint64_t BlockBudget(uint64_t pictureBlocks, uint64_t fileBytes);

// Blocks the output passes after the scans of such a file may cover in all.
uint64_t OutputPassBudget(uint64_t pictureBlocks, uint64_t fileBytes);

// Whether a file of several scans is too short for its picture (fileBytes 0:
// not known, never too short).
bool TooShortForPicture(bool multipleScans, uint64_t pictureBlocks, uint64_t fileBytes);

// Walks the markers of a JPEG datastream handed over in pieces (as a JNG's
// data chunks hold it) without decoding it, and applies the rule to its frame
// and scans as the library would walk them. Holds a few kilobytes whatever
// the stream's length.
class ScanWalk {
  public:
    // outputPasses: the reader makes an output pass over the whole picture
    // after every scan (the MNG library's does), bounded by OutputPassBudget.
    explicit ScanWalk(bool outputPasses = false) : outputPasses_(outputPasses) {}
    void Feed(const uint8_t* data, size_t size);
    // The refusal for the stream fed so far, taken as a whole file; empty when
    // the rule lets it through (or when it is no JPEG stream the rule speaks
    // of: the library refuses that itself).
    std::string Verdict() const;

  private:
    enum class State : uint8_t {
        kStart,      // expecting the start-of-image marker
        kMarker,     // expecting FF
        kCode,       // after FF: the marker code
        kLength,     // two length bytes of a segment
        kBody,       // a segment's payload
        kEntropy,    // coded data of a scan
        kEntropyFF,  // FF in coded data
        kDone,       // end of image, or nothing more to learn
    };
    struct Component {
        uint8_t id = 0;
        uint8_t h = 1;
        uint8_t v = 1;
    };

    void Byte(uint8_t b);
    void StartSegment(uint8_t code);
    void EndSegment();
    void ReadFrame();
    void ReadScan();

    bool outputPasses_;
    State state_ = State::kStart;
    uint8_t code_ = 0;
    uint32_t length_ = 0;  // payload bytes of the current segment
    uint32_t got_ = 0;     // payload bytes seen
    uint8_t lengthBytes_ = 0;
    uint8_t body_[1024] = {};

    bool frameSeen_ = false;
    bool progressive_ = false;
    bool multipleScans_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t componentCount_ = 0;
    Component components_[256] = {};
    uint8_t maxH_ = 1;
    uint8_t maxV_ = 1;

    uint64_t pictureBlocks_ = 0;
    uint64_t bytes_ = 0;
    int scans_ = 0;
    // Blocks walked by the scans up to each one (at most kMaxScans + 1 of
    // them): which refusal comes first depends on the budget, and so on the
    // stream's length, known only at the end.
    uint64_t walkedAfter_[kMaxScans + 1] = {};
};

}  // namespace vt::jpeg
