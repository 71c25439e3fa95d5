// The conversion road as the first version of the program took it: every
// picture of the Open command loaded into a list, scaled in place, and the
// list written as a reel. The programs take StreamPictures now; the tests keep
// this simple road as the reference that the streaming road must equal, byte
// for byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/Conversion.h"
#include "convert/ReelFile.h"
#include "convert/UserPort.h"
#include "image/VtImage.h"

namespace vt {

inline bool RunConversion(VtImageList& images, UserPort& port);

// Destroys every image of the list, first to last, then empties it.
inline void ClearImageList(VtImageList& images) {
    for (auto& image : images) image.reset();
    images.clear();
}

// The Open command: choose pictures, refill the list when confirmed, then
// always run the conversion.
inline void OpenPictures(VtImageList& images, UserPort& port) {
    if (std::optional<std::vector<std::filesystem::path>> chosen = port.ChoosePicturesToOpen()) {
        ClearImageList(images);
        for (const std::filesystem::path& path : *chosen) {
            if (std::unique_ptr<VtImage> image = LoadPicture(path, port)) {
                images.push_back(std::move(image));
            }
        }
    }
    RunConversion(images, port);
}

// Writes the header and one frame per image, in list order, and commits the
// reel. On a failure the user is told (naming the file and the reason) and the
// target is left as it was.
inline bool WriteReel(const VtImageList& images, ReelWriter& writer, UserPort& port) {
    bool ok = images.size() <= std::numeric_limits<uint32_t>::max() &&
              writer.Begin(static_cast<uint32_t>(images.size()));
    for (size_t i = 0; ok && i < images.size(); ++i) ok = writer.AddPicture(*images[i]);
    if (ok) ok = writer.Finish();
    if (!ok) {
        writer.Abandon();
        port.ShowMessage(writer.FailureText(), "Save Error");
    }
    return ok;
}

// Scales every image to the display size in place, asks for the reel file and
// writes it. Returns true when a reel was written.
inline bool RunConversion(VtImageList& images, UserPort& port) {
    for (size_t i = 0; i < images.size(); ++i) {
        std::unique_ptr<VtImage> scaled = ScaleToDisplay(*images[i]);
        if (!scaled) {
            // Writing on would give a reel whose header counts a frame it lacks.
            std::string text = "Can not scale picture " + std::to_string(i + 1);
            if (images[i]->LastErrorText()[0] != '\0') {
                text += std::string(": ") + images[i]->LastErrorText();
            }
            port.ShowMessage(text, "FAILURE");
            return false;
        }
        images[i] = std::move(scaled);
    }
    std::unique_ptr<ReelWriter> writer = ChooseReelFile(port);
    if (!writer) return false;
    return WriteReel(images, *writer, port);
}

}  // namespace vt
