#include "convert/Conversion.h"

#include <limits>
#include <system_error>

#include "decode/Loader.h"
#include "image/Resample.h"

namespace vt {

namespace {

constexpr const char* kFailureCaption = "FAILURE";
constexpr const char* kSaveErrorCaption = "Save Error";

// The last three characters of a path (the whole path when shorter).
std::string LastThree(const std::filesystem::path& path) {
    const std::string& s = path.native();
    return s.size() <= 3 ? s : s.substr(s.size() - 3);
}

}  // namespace

void ClearImageList(VtImageList& images) {
    for (auto& image : images) image.reset();
    images.clear();
}

std::unique_ptr<VtImage> LoadPicture(PictureSource& source, UserPort& port) {
    auto image = std::make_unique<VtImage>(0);
    if (source.Decode(*image)) {
        for (const std::string& warning : image->Warnings()) {
            port.ShowWarning(source.Path(), warning);
        }
        image->ClearWarnings();
        return image;
    }
    port.ShowLoadFailure(source.Path(), image->LastErrorText());
    return nullptr;
}

std::unique_ptr<VtImage> LoadPicture(const std::filesystem::path& path, UserPort& port) {
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    if (!source) {
        port.ShowLoadFailure(path, reason);
        return nullptr;
    }
    return LoadPicture(*source, port);
}

void OpenPictures(VtImageList& images, UserPort& port) {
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

std::filesystem::path ReelFileName(const std::filesystem::path& chosen) {
    std::string ext = LastThree(chosen);
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (ext == "vtl") return chosen;
    return std::filesystem::path(chosen.native() + ".vtl");
}

std::unique_ptr<ReelWriter> ChooseReelFile(UserPort& port, bool force) {
    std::optional<std::filesystem::path> chosen = port.ChooseSaveFile();
    if (!chosen) return nullptr;
    std::error_code ec;
    // A folder is no reel name: "dir/" would otherwise become "dir/.vtl".
    if (!chosen->has_filename() || std::filesystem::is_directory(*chosen, ec)) {
        port.ShowOpenFailure(*chosen, "is a folder");
        return nullptr;
    }
    const std::filesystem::path path = ReelFileName(*chosen);
    if (std::filesystem::exists(path, ec) && !port.ConfirmReplace(path)) return nullptr;
    std::string reason;
    std::unique_ptr<AtomicFileSink> sink = AtomicFileSink::Open(path, reason, force);
    if (!sink) {
        port.ShowOpenFailure(path, reason);
        return nullptr;
    }
    return std::make_unique<ReelWriter>(std::move(sink), path);
}

std::unique_ptr<VtImage> ScaleToDisplay(VtImage& picture) {
    auto scaled = std::make_unique<VtImage>(0);
    const bool ok = ScaleBicubic(picture, kReelWidth, kReelHeight, scaled.get());
    if (!ok || !scaled->HasPixels() || scaled->GetWidth() != kReelWidth ||
        scaled->GetHeight() != kReelHeight) {
        return nullptr;
    }
    return scaled;
}

bool WriteReel(const VtImageList& images, ReelWriter& writer, UserPort& port) {
    bool ok = images.size() <= std::numeric_limits<uint32_t>::max() &&
              writer.Begin(static_cast<uint32_t>(images.size()));
    for (size_t i = 0; ok && i < images.size(); ++i) ok = writer.AddPicture(*images[i]);
    if (ok) ok = writer.Finish();
    if (!ok) {
        writer.Abandon();
        port.ShowMessage(writer.FailureText(), kSaveErrorCaption);
    }
    return ok;
}

bool RunConversion(VtImageList& images, UserPort& port) {
    for (size_t i = 0; i < images.size(); ++i) {
        std::unique_ptr<VtImage> scaled = ScaleToDisplay(*images[i]);
        if (!scaled) {
            // Writing on would give a reel whose header counts a frame it lacks.
            std::string text = "Can not scale picture " + std::to_string(i + 1);
            if (images[i]->LastErrorText()[0] != '\0') {
                text += std::string(": ") + images[i]->LastErrorText();
            }
            port.ShowMessage(text, kFailureCaption);
            return false;
        }
        images[i] = std::move(scaled);
    }
    std::unique_ptr<ReelWriter> writer = ChooseReelFile(port);
    if (!writer) return false;
    return WriteReel(images, *writer, port);
}

}  // namespace vt
