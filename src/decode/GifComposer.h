// The one composer of GIF frames: the first-frame decoder (VtImageGIF) and the
// frame reader (GifFrames) both draw a GIF's images with it, so frame 1 of the
// reader is the decoder's picture by construction.
//
// The logical screen starts filled with the first image's transparent index
// when it has one, else the background index, in the first image's colour
// table. Each image is drawn onto the screen (its transparent pixels leave the
// screen as it was), the screen is the frame, and then the image's disposal
// method applies to its area (see GifFrames.h). While every image uses the
// first image's colour table the screen is a paletted picture of that table;
// once an image brings other colours it turns to 24 bits.
#pragma once

#include <gif_lib.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "decode/GifSupport.h"
#include "image/VtImage.h"

namespace vt {

class VtFile;

namespace gif {

struct Source;

// The logical screen, kept as the frame handed out: a paletted picture of the
// first image's table, plus (when later frames follow) one index per pixel,
// since a packed row cannot keep an index beyond its depth and the colour such
// an index stands for is needed when the frames turn to full colour; after
// that, a 24-bit picture alone. Each image changes only its own rectangle, and
// so does its disposal.
class Screen {
  public:
    // frame is the picture the screen is kept in.
    Screen(VtImage& frame, bool keepIndices) : frame_(frame), keepIndices_(keepIndices) {}

    int width = 0, height = 0;

    // The first image's table and the index the screen starts filled with.
    bool Start(const GifColorType* table, int count, int transparent, uint8_t fill);
    bool Paletted() const { return paletted_; }
    // From now on full colour: every pixel as the colour its index stands for
    // in the first table (black beyond it).
    bool TurnToFullColour();
    // Row y (from the top), columns x0..x1, from values (values[0] is x0):
    // every value but clear (-1: none) becomes that index of table.
    void DrawRow(int y, int x0, int x1, const uint8_t* values, int clear, const GifColorType* table,
                 int count);
    // The area x0..x1, y0..y1 back to the colour the screen started with.
    void Clear(int x0, int x1, int y0, int y1);
    // What the area holds (indices or colour bytes), to put back with Restore.
    std::vector<uint8_t> Save(int x0, int x1, int y0, int y1) const;
    void Restore(int x0, int x1, int y0, int y1, const std::vector<uint8_t>& saved);

    VtImage& Frame() { return frame_; }

  private:
    void Put(int x, int y, uint8_t v, const GifColorType* table, int count);

    VtImage& frame_;
    const bool keepIndices_;
    bool paletted_ = true;
    std::vector<uint8_t> index_;           // rows from the top, while paletted
    const GifColorType* table_ = nullptr;  // the first image's colours
    int count_ = 0;
    uint8_t fill_ = 0;
};

// What stands before an image: its graphic control extension.
struct Control {
    int transparent = NO_TRANSPARENT_COLOR;
    int disposal = DISPOSAL_UNSPECIFIED;
};

// Reads a GIF image by image and composes each on the screen.
class Composer {
  public:
    // The screen is kept in canvas. everyFrame: frames after the first
    // follow, so the screen keeps what they need; otherwise only the first
    // image is read.
    Composer(VtFile& stream, VtImage& canvas, bool everyFrame);
    ~Composer();
    Composer(const Composer&) = delete;
    Composer& operator=(const Composer&) = delete;

    // The signature and the logical screen descriptor; false with the reason.
    bool Open(std::string& error);

    enum class Found { kImage, kEnd, kFailed };
    // Reads the records up to the next image and its descriptor, and checks
    // it (a colour table, a size within the memory limit). separator is set
    // once the image's separator is read, even when what follows is damaged.
    Found NextImage(std::string& error, bool* separator = nullptr);

    // The screen's size, fixed by the logical screen, or by the first image
    // when the screen is 0 x 0.
    int ScreenWidth() const { return screen_.width; }
    int ScreenHeight() const { return screen_.height; }
    // The depth of the first image's table.
    uint32_t FirstDepth() const { return DepthForColours(count_); }

    // Makes the screen ready for the image found: filled and paletted for
    // the first, turned to full colour when an image brings other colours.
    // With compose false only the decision is followed, nothing is made.
    bool Prepare(bool compose, std::string& error);
    // Reads the image's rows and, with compose, draws them; stop is asked
    // before each row (null: never). False with the reason.
    bool Draw(bool compose, VtImage* stop, std::string& error);
    // The image's disposal, applied to the screen after its frame is taken.
    void Dispose();

    VtImage& Frame() { return screen_.Frame(); }
    int Images() const { return images_; }

  private:
    Found ReadRecords(std::string& error, bool* separator);
    bool CheckImage(std::string& error);

    VtFile& stream_;
    const bool everyFrame_;
    // What the library reads from; it lives longer than the library's handle.
    std::unique_ptr<Source> source_;
    Handle gif_;
    Screen screen_;
    Control control_;
    std::vector<GifColorType> firstTable_;
    int count_ = 0;  // colours of the image's table in use
    int images_ = 0;
    bool paletted_ = true;  // every image so far used the first image's table
    int disposal_ = DISPOSAL_UNSPECIFIED;
    // The image's visible area on the screen, and what restore-to-previous
    // puts back there.
    int x0_ = 0, x1_ = 0, y0_ = 0, y1_ = 0;
    std::vector<uint8_t> saved_;
};

}  // namespace gif
}  // namespace vt
