/*
 * Turns a path or picture source into a decoded image, and the user's choice of save file into a
 * reel writer. The LoadPicture overloads build on each other: the path one opens a source, the
 * next gathers the warnings and shows them, and the innermost decodes. Failure comes back as a
 * null pointer. Load and open failures have been shown through the port by then, while a cancelled
 * choice, a declined replacement or a failed scaling is not reported here.
 */
#include "convert/Conversion.h"

#include <system_error>

#include "decode/Loader.h"
#include "image/Resample.h"

namespace vt {

namespace {

// The last three characters of a path (the whole path when shorter).
std::string LastThree(const std::filesystem::path& path) {
    const std::string& s = path.native();
    return s.size() <= 3 ? s : s.substr(s.size() - 3);
}

}  // namespace

std::unique_ptr<VtImage> LoadPicture(PictureSource& source, UserPort& port, Warnings& warnings) {
    auto image = std::make_unique<VtImage>(0);
    if (source.Decode(*image)) {
        // The warnings move to the caller's list as damage, so the returned image no longer
        // carries them.
        for (const std::string& warning : image->Warnings()) warnings.push_back(Damage(warning));
        image->ClearWarnings();
        return image;
    }
    port.ShowLoadFailure(source.Path(), image->LastErrorText());
    return nullptr;
}

std::unique_ptr<VtImage> LoadPicture(PictureSource& source, UserPort& port) {
    Warnings warnings;
    std::unique_ptr<VtImage> image = LoadPicture(source, port, warnings);
    for (const Warning& warning : warnings) port.ShowWarning(source.Path(), warning);
    return image;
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

std::filesystem::path ReelFileName(const std::filesystem::path& chosen) {
    // Only this copy is lowercased: clip.VTL comes back as typed, while clip.avi becomes
    // clip.avi.vtl.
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
    // The question is about the final name: a choice of clip asks about clip.vtl. Given ec, exists
    // answers false on an error instead of throwing, and opening the sink then decides.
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
    // A true result is not enough: the image must also have pixels and exactly the reel's size.
    if (!ok || !scaled->HasPixels() || scaled->GetWidth() != kReelWidth ||
        scaled->GetHeight() != kReelHeight) {
        return nullptr;
    }
    return scaled;
}

}  // namespace vt
