// A stop reaches into the decoding of one picture: a large interlaced PNG, a
// progressive JPEG (whose scans the library reads before the first row) and
// pictures read row by row stop where they are, with "Cancelled", instead of
// reading to the end of the file; a run stopped while it decodes ends as
// cancelled, tells nothing and writes nothing.
#include <gtest/gtest.h>
#include <png.h>

#include <condition_variable>
#include <cstdarg>
#include <future>
#include <mutex>
#include <stop_token>
#include <thread>

#include "convert/FrameRoad.h"
#include "convert/PictureFiles.h"
#include "convert/ReelFile.h"
#include "convert/ReelStream.h"
#include "decode/PictureSource.h"
#include "decode/VtFile.h"
#include "image/VtImage.h"
#include "support/JpegWriter.h"

namespace vt {
namespace {

using testing::TempDir;

// Noise, so that the files are large and every part of them costs reading.
uint8_t Noise(uint32_t i) {
    i ^= i >> 13;
    i *= 0x5bd1e995u;
    i ^= i >> 15;
    return static_cast<uint8_t>(i);
}

void AppendPng(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> PngOf(uint32_t width, uint32_t height, bool interlaced) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, AppendPng, nullptr);
    png_set_compression_level(png, 1);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    std::vector<uint8_t> row(3 * static_cast<size_t>(width));
    for (int pass = 0; pass < passes; ++pass) {
        for (uint32_t y = 0; y < height; ++y) {
            for (size_t i = 0; i < row.size(); ++i) {
                row[i] = Noise(static_cast<uint32_t>(y * row.size() + i));
            }
            png_write_row(png, row.data());
        }
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::vector<uint8_t> JpegOf(int width, int height, bool progressive) {
    testing::JpegSettings s;
    s.width = width;
    s.height = height;
    s.quality = 95;
    s.progressive = progressive;
    return testing::JpegBytes(s, [width](int y, uint8_t* row) {
        for (int i = 0; i < 3 * width; ++i)
            row[i] = Noise(static_cast<uint32_t>(y * 3 * width + i));
    });
}

// Bytes in memory read as a file; the first read that reaches `pauseAt` tells
// the test (paused) and then waits until the stop is requested, so that the
// stop comes while the decoder is in the middle of the file.
class PausingStream final : public VtFile {
  public:
    PausingStream(const std::vector<uint8_t>& bytes, size_t pauseAt, std::stop_token stop)
        : file_(bytes), pauseAt_(pauseAt), stop_(std::move(stop)) {}

    std::future<void> Paused() { return paused_.get_future(); }
    size_t Furthest() const { return furthest_; }

    bool Close() override { return true; }
    size_t Read(void* buffer, size_t size, size_t count) override {
        const size_t n = file_.Read(buffer, size, count);
        Reached();
        return n;
    }
    size_t Write(const void*, size_t, size_t) override { return 0; }
    bool Seek(int64_t offset, SeekOrigin origin) override { return file_.Seek(offset, origin); }
    int64_t Tell() override { return file_.Tell(); }
    int64_t Size() override { return file_.Size(); }
    bool Flush() override { return true; }
    bool Eof() override { return file_.Eof(); }
    long Error() override { return 0; }
    int GetChar() override {
        const int c = file_.GetChar();
        Reached();
        return c;
    }
    char* GetLine(char* buffer, int capacity) override { return file_.GetLine(buffer, capacity); }
    int ScanFormatted(const char*, ...) override { return -1; }

  private:
    void Reached() {
        const auto at = static_cast<size_t>(file_.Tell());
        furthest_ = std::max(furthest_, at);
        if (pausing_ || at < pauseAt_) return;
        pausing_ = true;
        paused_.set_value();
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait(lock, stop_, [] { return false; });
    }

    VtMemFile file_;
    const size_t pauseAt_;
    std::stop_token stop_;
    std::promise<void> paused_;
    bool pausing_ = false;
    size_t furthest_ = 0;
};

struct StopCase {
    const char* name;
    const char* file;  // its name ending picks the decoder
    std::function<std::vector<uint8_t>()> bytes;
    bool byRows;  // the frame made from rows on demand, else a whole decode
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class DecodeStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(DecodeStop, StopsWithinThePicture) {
    const StopCase& c = GetParam();
    const std::vector<uint8_t> bytes = c.bytes();
    std::stop_source stop;
    PausingStream stream(bytes, bytes.size() / 4, stop.get_token());
    std::future<void> paused = stream.Paused();
    PictureSource source(stream, c.file);
    source.SetStop(stop.get_token());
    ASSERT_TRUE(source.Header()) << "the test picture must be readable";

    std::string error;
    bool decoded = true;
    std::thread decoding([&] {
        if (c.byRows) {
            std::string failure;
            Warnings warnings;
            const RowsRoad road = MakeFrameFromRows(
                source, FrameOptions{}, [](std::vector<uint8_t>&&) { return true; }, failure, error,
                warnings);
            decoded = road != RowsRoad::kUnread;
        } else {
            VtImage picture;
            decoded = source.Decode(picture);
            error = picture.LastErrorText();
        }
    });
    ASSERT_EQ(paused.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    stop.request_stop();
    decoding.join();
    EXPECT_FALSE(decoded);
    EXPECT_EQ(error, "Cancelled");
    // A few rows or block rows past the pause at most, never the rest.
    EXPECT_LT(stream.Furthest(), bytes.size() / 2) << "of " << bytes.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DecodeStop,
    ::testing::Values(
        StopCase{"InterlacedPng", "i.png", [] { return PngOf(1400, 1400, true); }, false},
        StopCase{"PngByRows", "r.png", [] { return PngOf(1400, 1400, false); }, true},
        StopCase{"ProgressiveJpeg", "p.jpg", [] { return JpegOf(2400, 1600, true); }, false},
        StopCase{"ProgressiveJpegByRows", "p.jpg", [] { return JpegOf(2400, 1600, true); }, true},
        StopCase{"JpegByRows", "b.jpg", [] { return JpegOf(2400, 1600, false); }, true}),
    [](const ::testing::TestParamInfo<StopCase>& p) { return std::string(p.param.name); });

// Keeps what the user is told.
class CountingPort final : public UserPort {
  public:
    int told = 0;
    std::optional<std::vector<std::filesystem::path>> ChoosePicturesToOpen() override {
        return std::nullopt;
    }
    std::optional<std::filesystem::path> ChooseSaveFile() override { return std::nullopt; }
    bool ConfirmReplace(const std::filesystem::path&) override { return true; }
    void ShowMessage(const std::string&, const std::string&) override { ++told; }
    void ShowLoadFailure(const std::filesystem::path&, const std::string&) override { ++told; }
    void ShowWarning(const std::filesystem::path&, const Warning&) override { ++told; }
};

// The stop comes from another thread while the workers decode large
// pictures: the run ends as cancelled, whatever the stop cut short is not
// reported as a failure, and the target is left as it was.
TEST(StoppedRun, EndsCancelledWithoutMessagesOrReel) {
    TempDir dir;
    testing::WriteFile(dir / "a.png", PngOf(2000, 2000, true));
    testing::WriteFile(dir / "b.jpg", JpegOf(3000, 2000, true));
    const std::vector<std::uint8_t> old = {'o', 'l', 'd'};
    testing::WriteFile(dir / "r.vtl", old);
    std::string error;
    auto sink = AtomicFileSink::Open(dir / "r.vtl", error);
    ASSERT_TRUE(sink) << error;
    ReelWriter writer(std::move(sink), dir / "r.vtl");
    CountingPort port;
    std::stop_source stop;
    StreamOptions options;
    options.jobs = 2;
    options.stop = stop.get_token();
    std::promise<void> started;
    std::once_flag once;
    options.startThread = [&](std::function<void()> work) {
        return std::thread([&, work = std::move(work)] {
            std::call_once(once, [&] { started.set_value(); });
            work();
        });
    };
    std::thread stopper([&] {
        started.get_future().wait();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    const StreamResult result =
        StreamPictures({dir / "a.png", dir / "b.jpg", dir / "a.png"}, writer, port, options);
    stopper.join();
    EXPECT_TRUE(result.cancelled);
    EXPECT_FALSE(result.written);
    EXPECT_EQ(port.told, 0);
    EXPECT_EQ(testing::ReadFile(dir / "r.vtl"), old);
    EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"a.png", "b.jpg", "r.vtl"}));
}

}  // namespace
}  // namespace vt
