// Every frame of an MNG animation, as the MNG library composes and shows it.
//
// The library draws each frame onto one canvas and asks for it to be shown
// (its refresh) before each frame delay and at the end; each showing is a
// frame. Frame 1 is the MNG decoder's picture (VtImageMNG), which also
// refuses, before the library reads them, the streams the library cannot
// handle safely: nothing is read from a stream it refuses. Every frame is a
// 24-bit picture with an alpha plane where the canvas is not opaque, like the
// decoder's.
//
// Nothing is kept for replaying loops: the frames end with the stream.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace vt {

class VtFile;
class VtImage;

// Reads the MNG at the stream's position and calls onFrame with each frame,
// in order, at most maxFrames times; onFrame gives false to stop. Returns the
// number of frames handed out. error is set when the stream is refused or the
// library fails after some frames (those were handed out).
uint32_t ForEachMngFrame(VtFile& stream, uint32_t maxFrames,
                         const std::function<bool(VtImage&)>& onFrame, std::string& error);

// The frames ForEachMngFrame would hand out (the same number and the same
// error): the library still composes them, but no picture is made of them.
uint32_t CountMngFramesMade(VtFile& stream, uint32_t maxFrames, std::string& error);

// Images (image header chunks) of the MNG at the stream's position, at most
// maxFrames, counted without the library. The conversion takes at most this
// many frames of an MNG (one per image), the number its memory estimate
// reserves for. With screenPixels, also the pixels of the canvas the frames
// are composed on (the size in the first header chunk).
uint32_t CountMngImages(VtFile& stream, uint32_t maxFrames, uint64_t* screenPixels = nullptr);

}  // namespace vt
