// Every frame of an animated GIF, each composed on the logical screen.
//
// The screen starts as the first-frame decoder (VtImageGIF) fills it: the
// first image's transparent index when it has one, else the background index,
// in the first image's colour table. Each image is drawn onto the screen
// (its transparent pixels leave the screen as it was), the screen is handed
// out as one frame, and then the image's disposal method applies to its area:
//   0, 1 (and unknown values): kept;
//   2 (restore to background): the area goes back to the colour the screen
//      started with;
//   3 (restore to previous): the area goes back to what it was before the
//      image was drawn.
// As long as every image uses the first image's colour table the frames are
// paletted pictures of that table, exactly as the first-frame decoder gives
// them (so frame 1 is that decoder's picture); once an image brings other
// colours, frames are 24-bit pictures.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vt {

class VtFile;
class VtImage;

// Reads the GIF at the stream's position and calls onFrame with each composed
// frame, in order, at most maxFrames times; onFrame gives false to stop.
// Returns the number of frames handed out. error is set when the file is
// refused or an image is damaged (the frames before it were handed out).
//
// The frame handed out is the screen itself, which each image changes only
// where it lies (and its disposal only there): a small image on a large
// screen costs its own area, not a copy of the screen. It is valid until
// onFrame returns, and onFrame reads it without changing its pixels.
uint32_t ForEachGifFrame(VtFile& stream, uint32_t maxFrames,
                         const std::function<bool(VtImage&)>& onFrame, std::string& error);

// The frames ForEachGifFrame would hand out (the same number and the same
// error), found by decoding the images without composing them: no screen is
// made.
uint32_t CountGifFramesMade(VtFile& stream, uint32_t maxFrames, std::string& error);

// The number of images of the GIF at the stream's position, at most
// maxFrames, counted without decoding their pixels: never fewer than the
// frames ForEachGifFrame hands out. 0 when the file is not a GIF. With
// screenPixels, also the pixels of the screen the frames are composed on.
uint32_t CountGifFrames(VtFile& stream, uint32_t maxFrames, uint64_t* screenPixels = nullptr);

}  // namespace vt
