#include "decode/VideoSource.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/VideoModule.h"
#include "decode/VtFile.h"
#include "decode/YuvToRgb.h"
#include "image/VtImage.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace vt {

// The video source over FFmpeg's libraries: the whole of the video module,
// made only through its entry point at the end of this file.
class VideoReader final : public VideoSource {
  public:
    static std::unique_ptr<VideoSource> Open(VtFile& stream, std::string& reason,
                                             const VideoLimits& limits);
    ~VideoReader() override;

    uint32_t Width() const override;
    uint32_t Height() const override;
    int32_t Orientation() const override;
    std::string Describe() const override;
    uint64_t DecoderBytes() const override;
    const VideoFrames* Frames(std::string& error) override;
    uint32_t Decode(const FramePicks& picks, const FrameFn& onFrame, std::string& error,
                    const ProgressFn& progress) override;

  private:
    struct State;
    explicit VideoReader(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

namespace {

// The fixed conversion to 24-bit pictures of frames in other pixel formats
// than YuvToRgb takes (see VideoSource.h).
constexpr int kConversionFlags =
    SWS_BILINEAR | SWS_BITEXACT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;

// Frames a decoder may hold at once: references and reordering, counted in the memory a video is
// budgeted for.
constexpr uint64_t kHeldFrames = 20;
constexpr int kIoBufferBytes = 64 * 1024;

// The stream details that a container's header leaves open are learnt from
// its first packets, by the codec's parser and, where that is not enough, by
// decoding a few frames: only frames of at most this many pixels (1920 x
// 1088), so that this look costs little whatever the video, before its budget
// is known. Larger frames are refused by the decoder before anything is made
// for them; their size is then the container's, or the parser's.
constexpr int64_t kProbePixels = int64_t{1} << 21;

std::string AvText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Opening another file or address is refused, whatever names it.
int RefuseOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct IoCloser {
    void operator()(AVIOContext* io) const {
        if (io) av_freep(&io->buffer);
        avio_context_free(&io);
    }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketCloser {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameCloser {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct ScaleCloser {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};

// A frame's colour fields hold what the stream declares, which may be a value
// beyond the enumeration's list (a damaged or unusual stream); read as the
// enumeration, such a value would be undefined, so it is read as an integer.
template <typename Enum>
int DeclaredValue(const Enum& field) {
    static_assert(sizeof(Enum) == sizeof(int));
    int value = 0;
    std::memcpy(&value, &field, sizeof value);
    return value;
}

YuvMatrix MatrixOf(int space) {
    switch (space) {
        case AVCOL_SPC_BT709:
            return YuvMatrix::kBt709;
        case AVCOL_SPC_FCC:
            return YuvMatrix::kFcc;
        case AVCOL_SPC_SMPTE240M:
            return YuvMatrix::kSmpte240m;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return YuvMatrix::kBt2020;
        default:
            return YuvMatrix::kBt601;
    }
}

// swscale's name for the same matrix, for frames that go through it.
int SwsMatrix(YuvMatrix matrix) {
    switch (matrix) {
        case YuvMatrix::kBt709:
            return SWS_CS_ITU709;
        case YuvMatrix::kFcc:
            return SWS_CS_FCC;
        case YuvMatrix::kSmpte240m:
            return SWS_CS_SMPTE240M;
        case YuvMatrix::kBt2020:
            return SWS_CS_BT2020;
        case YuvMatrix::kBt601:
            break;
    }
    return SWS_CS_ITU601;
}

bool FullRange(const AVFrame& frame) {
    if (DeclaredValue(frame.color_range) == AVCOL_RANGE_JPEG) return true;
    switch (frame.format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            return true;
        default:
            return false;
    }
}

// The frame as YuvToRgb takes it: 8-bit 4:2:0, 4:2:2 and 4:4:4 in planes, and
// 4:2:0 with Cb and Cr side by side. False for any other pixel format.
bool DescribeYuv(const AVFrame& frame, YuvPicture& in) {
    in.chromaStep = 1;
    in.cb = frame.data[1];
    in.cr = frame.data[2];
    in.chromaStride = frame.linesize[1];
    switch (frame.format) {
        case AV_PIX_FMT_YUV420P:
        case AV_PIX_FMT_YUVJ420P:
            in.chromaShiftX = in.chromaShiftY = 1;
            break;
        case AV_PIX_FMT_YUV422P:
        case AV_PIX_FMT_YUVJ422P:
            in.chromaShiftX = 1;
            in.chromaShiftY = 0;
            break;
        case AV_PIX_FMT_YUV444P:
        case AV_PIX_FMT_YUVJ444P:
            in.chromaShiftX = in.chromaShiftY = 0;
            break;
        case AV_PIX_FMT_NV12:
        case AV_PIX_FMT_NV21:
            in.chromaShiftX = in.chromaShiftY = 1;
            in.chromaStep = 2;
            in.cb = frame.data[1] + (frame.format == AV_PIX_FMT_NV21 ? 1 : 0);
            in.cr = frame.data[1] + (frame.format == AV_PIX_FMT_NV21 ? 0 : 1);
            break;
        default:
            return false;
    }
    in.width = static_cast<uint32_t>(frame.width);
    in.height = static_cast<uint32_t>(frame.height);
    in.y = frame.data[0];
    in.yStride = frame.linesize[0];
    in.matrix = MatrixOf(DeclaredValue(frame.colorspace));
    in.fullRange = FullRange(frame);
    switch (DeclaredValue(frame.chroma_location)) {
        case AVCHROMA_LOC_CENTER:
        case AVCHROMA_LOC_TOP:
        case AVCHROMA_LOC_BOTTOM:
            in.siting = ChromaSiting::kCentred;
            break;
        default:
            in.siting = ChromaSiting::kCosited;
            break;
    }
    return true;
}

}  // namespace

struct VideoReader::State {
    VtFile& stream;
    int64_t base = 0;  // where the file begins in stream
    VideoLimits limits;
    std::unique_ptr<AVIOContext, IoCloser> io;
    std::unique_ptr<AVFormatContext, FormatCloser> format;
    bool packetsRead = false;  // the demuxer is past its first packets
    int64_t probePixels = 0;   // the largest frames its first look decodes
    int64_t resume = 0;        // where the stream was when the demuxer was left
    int index = -1;            // the video stream
    AVRational timeBase{1, 1};
    const AVCodec* decoder = nullptr;
    std::unique_ptr<AVCodecContext, CodecCloser> codec;
    std::unique_ptr<SwsContext, ScaleCloser> scale;
    YuvToRgb yuv;
    uint32_t width = 0;
    uint32_t height = 0;
    AVPixelFormat pixels = AV_PIX_FMT_NONE;
    int32_t orientation = 1;
    AVRational frameRate{0, 1};
    bool framesKnown = false;
    // The container gives no presentation time to some frames (AVI; the
    // library's guess for the others holds only without B-frames): the
    // frames' times are then their decoding times, sorted, and the frames
    // out of the decoder are matched to them in order, every frame decoded
    // from the first.
    bool byOrder = false;
    int64_t sending = 0;  // the time of the packet going to the decoder
    std::string grown;    // set when the frames grew beyond the reservation
    std::string framesError;
    VideoFrames frames;

    explicit State(VtFile& s) : stream(s), base(s.Tell()) {}

    ~State() {
        // The demuxer goes before the I/O context it reads.
        format.reset();
        io.reset();
    }

    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<State*>(opaque);
        if (size <= 0) return 0;
        const size_t got = self->stream.Read(buffer, 1, static_cast<size_t>(size));
        return got == 0 ? AVERROR_EOF : static_cast<int>(got);
    }

    static int64_t Seek(void* opaque, int64_t offset, int whence) {
        auto* self = static_cast<State*>(opaque);
        VtFile& s = self->stream;
        whence &= ~AVSEEK_FORCE;
        if (whence == AVSEEK_SIZE) {
            const int64_t size = s.Size();
            return size < self->base ? AVERROR(ENOSYS) : size - self->base;
        }
        bool ok = false;
        switch (whence) {
            case SEEK_SET:
                ok = offset >= 0 && offset <= INT64_MAX - self->base &&
                     s.Seek(self->base + offset, SeekOrigin::kStart);
                break;
            case SEEK_CUR:
                ok = s.Seek(offset, SeekOrigin::kCurrent);
                break;
            case SEEK_END:
                ok = s.Seek(offset, SeekOrigin::kEnd);
                break;
            default:
                return AVERROR(EINVAL);
        }
        if (!ok) return AVERROR(EIO);
        return s.Tell() - self->base;
    }

    // Stream details from the first packets, each decoder refusing frames of
    // more than `most` pixels; no decoder used here starts threads.
    int FindStreamInfo(int64_t most) {
        AVFormatContext* f = format.get();
        std::vector<AVDictionary*> streamOptions(f->nb_streams, nullptr);
        for (AVDictionary*& o : streamOptions) {
            av_dict_set(&o, "threads", "1", 0);
            av_dict_set_int(&o, "max_pixels", most, 0);
        }
        const int found = avformat_find_stream_info(f, streamOptions.data());
        for (AVDictionary*& o : streamOptions) av_dict_free(&o);
        return found;
    }

    // True, with the reason, for frames of w x h beyond the limits.
    bool BeyondLimits(uint64_t w, uint64_t h, std::string& reason) const {
        if (w <= limits.maxSide && h <= limits.maxSide && w * h <= limits.maxPixels) return false;
        reason = "its frames of " + std::to_string(w) + " x " + std::to_string(h) +
                 " are beyond the limit of " + std::to_string(limits.maxPixels) +
                 " pixels a frame (sides up to " + std::to_string(limits.maxSide) + ")";
        return true;
    }

    // The frame size a YUV4MPEG2 header line declares (W and H), read from
    // the file's first bytes; false when it is not such a header or declares
    // none. The library refuses a size beyond its own limit without saying
    // so, and the size is the reason then.
    bool DeclaredY4mSize(uint64_t& w, uint64_t& h) {
        char line[256] = {};
        if (!stream.Seek(base, SeekOrigin::kStart)) return false;
        const size_t got = stream.Read(line, 1, sizeof line - 1);
        std::string_view text(line, got);
        constexpr std::string_view kMagic = "YUV4MPEG2 ";
        if (!text.starts_with(kMagic)) return false;
        text = text.substr(0, text.find('\n'));
        w = h = 0;
        for (size_t at = 0; at < text.size(); ++at) {
            if (text[at] != ' ' || at + 1 >= text.size()) continue;
            const char tag = text[at + 1];
            if (tag != 'W' && tag != 'H') continue;
            uint64_t value = 0;
            size_t digit = at + 2;
            for (; digit < text.size() && text[digit] >= '0' && text[digit] <= '9'; ++digit) {
                value = std::min<uint64_t>(value * 10 + static_cast<uint64_t>(text[digit] - '0'),
                                           uint64_t{1} << 40);
            }
            (tag == 'W' ? w : h) = value;
        }
        return w > 0 && h > 0;
    }

    // A demuxer on the file from its first byte; the reason when none of the
    // allowed ones takes it.
    bool OpenDemuxer(std::string& reason) {
        format.reset();
        io.reset();
        packetsRead = false;
        if (!stream.Seek(base, SeekOrigin::kStart)) {
            reason = "can't seek in the file";
            return false;
        }
        auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferBytes));
        if (!buffer) {
            reason = "out of memory";
            return false;
        }
        io.reset(avio_alloc_context(buffer, kIoBufferBytes, 0, this, &State::Read, nullptr,
                                    &State::Seek));
        if (!io) {
            av_free(buffer);
            reason = "out of memory";
            return false;
        }
        AVFormatContext* f = avformat_alloc_context();
        if (!f) {
            reason = "out of memory";
            return false;
        }
        f->pb = io.get();
        f->flags |= AVFMT_FLAG_CUSTOM_IO;
        f->io_open = &RefuseOpen;
        f->format_whitelist = av_strdup(VideoDemuxers());
        f->protocol_whitelist = av_strdup("none");
        AVDictionary* options = nullptr;
        av_dict_set(&options, "enable_drefs", "0", 0);
        av_dict_set(&options, "use_absolute_path", "0", 0);
        av_dict_set(&options, "max_streams", "64", 0);
        const int opened = avformat_open_input(&f, nullptr, nullptr, &options);
        av_dict_free(&options);
        if (opened < 0) {
            // avformat_open_input frees the context on failure.
            // A format that is found but not among the allowed demuxers
            // is refused as an invalid argument.
            if (opened == AVERROR_INVALIDDATA) {
                reason = "not a video of a known container format";
            } else if (opened == AVERROR(EINVAL)) {
                reason = "not a video: its container format is not one of those allowed (" +
                         std::string(VideoDemuxers()) + ")";
            } else if (uint64_t w = 0, h = 0;
                       !(DeclaredY4mSize(w, h) && BeyondLimits(w, h, reason))) {
                reason = "not a video: " + AvText(opened);
            }
            return false;
        }
        format.reset(f);
        // The frame sizes and pixel formats the header gives, kept: a
        // decoder that refuses a frame beyond the look's limit forgets them.
        const unsigned count = f->nb_streams;
        struct Declared {
            int width, height, format;
        };
        std::vector<Declared> declared(count);
        for (unsigned i = 0; i < count; ++i) {
            const AVCodecParameters* par = f->streams[i]->codecpar;
            declared[i] = {par->width, par->height, par->format};
        }
        if (probePixels == 0) probePixels = std::min<int64_t>(kProbePixels, limits.maxPixels);
        const int found = FindStreamInfo(probePixels);
        if (found < 0) {
            reason = "can't read the video's streams: " + AvText(found);
            return false;
        }
        bool unsized = false;
        for (unsigned i = 0; i < count; ++i) {
            AVCodecParameters* par = f->streams[i]->codecpar;
            if ((par->width <= 0 || par->height <= 0) && declared[i].width > 0 &&
                declared[i].height > 0) {
                par->width = declared[i].width;
                par->height = declared[i].height;
            }
            if (par->format < 0 && declared[i].format >= 0) par->format = declared[i].format;
            unsized = unsized || (par->codec_type == AVMEDIA_TYPE_VIDEO &&
                                  (par->width <= 0 || par->height <= 0));
        }
        // A stream whose size neither the container nor the parser tells (an
        // MPEG-2 or MPEG-4 part 2 stream in a transport stream, larger than
        // the first look's limit) is looked at again with frames up to the
        // reader's limit.
        if (unsized && probePixels < static_cast<int64_t>(limits.maxPixels)) {
            probePixels = static_cast<int64_t>(limits.maxPixels);
            return OpenDemuxer(reason);
        }
        resume = stream.Tell();
        return true;
    }

    // The best video stream that is not a cover picture and has a decoder.
    bool ChooseStream(std::string& reason) {
        AVFormatContext* f = format.get();
        const AVCodec* codecFound = nullptr;
        int best = av_find_best_stream(f, AVMEDIA_TYPE_VIDEO, -1, -1, &codecFound, 0);
        if (best >= 0 && (f->streams[best]->disposition & AV_DISPOSITION_ATTACHED_PIC)) best = -1;
        if (best < 0) {
            for (unsigned i = 0; i < f->nb_streams; ++i) {
                const AVStream* st = f->streams[i];
                if (st->codecpar->codec_type != AVMEDIA_TYPE_VIDEO ||
                    (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                    continue;
                }
                codecFound = avcodec_find_decoder(st->codecpar->codec_id);
                if (codecFound) {
                    best = static_cast<int>(i);
                    break;
                }
            }
        }
        if (best < 0 || !codecFound) {
            reason = "holds no video stream that can be decoded";
            return false;
        }
        index = best;
        decoder = codecFound;
        return true;
    }

    // Every stream but the video is skipped by the demuxer.
    void DiscardOthers() {
        AVFormatContext* f = format.get();
        for (unsigned i = 0; i < f->nb_streams; ++i) {
            f->streams[i]->discard =
                static_cast<int>(i) == index ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
        }
    }

    bool TakeStreamDetails(std::string& reason) {
        const AVStream* st = format->streams[index];
        const AVCodecParameters* par = st->codecpar;
        timeBase = st->time_base;
        frameRate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
        if (par->width <= 0 || par->height <= 0) {
            reason = "the video stream has no frame size";
            return false;
        }
        width = static_cast<uint32_t>(par->width);
        height = static_cast<uint32_t>(par->height);
        pixels = static_cast<AVPixelFormat>(par->format);
        if (BeyondLimits(width, height, reason)) return false;
        if (const char* refusal = VtImage::SizeRefusal(width, height, 24)) {
            reason = refusal;
            return false;
        }
        size_t size = 0;
        const uint8_t* matrix = av_stream_get_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, &size);
        if (matrix && size >= 9 * sizeof(int32_t)) {
            int32_t m[9];
            std::memcpy(m, matrix, sizeof m);
            const double anticlockwise = av_display_rotation_get(m);
            if (std::isfinite(anticlockwise)) {
                // Turned clockwise by this many quarter turns for display.
                const long quarters = ((std::lround(-anticlockwise / 90.0) % 4) + 4) % 4;
                orientation = quarters == 1 ? 6 : quarters == 2 ? 3 : quarters == 3 ? 8 : 1;
            }
        }
        return true;
    }

    bool OpenDecoder(std::string& error) {
        if (codec) {
            avcodec_flush_buffers(codec.get());
            return true;
        }
        codec.reset(avcodec_alloc_context3(decoder));
        if (!codec) {
            error = "out of memory";
            return false;
        }
        int status = avcodec_parameters_to_context(codec.get(), format->streams[index]->codecpar);
        if (status >= 0) {
            codec->pkt_timebase = timeBase;
            // One thread: a frame decoded beside the one it refers to may
            // read that one half made when the stream is damaged, and slices
            // decoded apart conceal damage differently from slices decoded
            // in turn; either way the pixels would depend on the threads'
            // timing or number. The road runs pictures on its own threads.
            codec->thread_count = 1;
            codec->thread_type = 0;
            codec->max_pixels = static_cast<int64_t>(limits.maxPixels);
            codec->opaque = this;
            codec->get_buffer2 = &State::GetBuffer;
            status = avcodec_open2(codec.get(), decoder, nullptr);
        }
        if (status < 0) {
            codec.reset();
            error = "can't start the video decoder: " + AvText(status);
            return false;
        }
        return true;
    }

    // Why a frame of w x h is not made: the video's memory was reserved for
    // frames of its first size, and its frames grew beyond it.
    std::string GrowthText(int w, int h) const {
        return "its frames grow from " + std::to_string(width) + " x " + std::to_string(height) +
               " to " + std::to_string(w) + " x " + std::to_string(h) + " at " +
               VideoTimeText(sending) +
               ", beyond the memory reserved for it; the frames from there on are left out";
    }

    // The decoder's frames, refused when they are larger than the frames the
    // video's memory was reserved for (with the few rows and columns a
    // decoder adds to whole blocks): nothing is made for them.
    static int GetBuffer(AVCodecContext* c, AVFrame* frame, int flags) {
        auto* self = static_cast<State*>(c->opaque);
        constexpr uint64_t kBlockSlack = 64;
        const uint64_t room = (uint64_t{self->width} + kBlockSlack) * (self->height + kBlockSlack);
        if (frame->width <= 0 || frame->height <= 0 ||
            uint64_t{static_cast<uint32_t>(frame->width)} * static_cast<uint32_t>(frame->height) >
                room) {
            if (self->grown.empty()) self->grown = self->GrowthText(frame->width, frame->height);
            return AVERROR(ENOMEM);
        }
        return avcodec_default_get_buffer2(c, frame, flags);
    }

    // A packet's time on the stream's clock in microseconds; false when it
    // has none or one too far out to be a time.
    bool PacketTime(const AVPacket& packet, int64_t& micros) const {
        int64_t t = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
        if (t == AV_NOPTS_VALUE) return false;
        return StreamMicros(t, micros);
    }

    bool StreamMicros(int64_t t, int64_t& micros) const {
        constexpr int64_t kFar = int64_t{1} << 52;
        if (t < -kFar || t > kFar) return false;
        micros = av_rescale_q(t, timeBase, AVRational{1, 1'000'000});
        return micros > -kFar && micros < kFar;
    }

    // The demuxer where it was left, or a new one when it has read packets:
    // others may have read the stream meanwhile.
    bool ResumeDemuxer(std::string& reason) {
        if (packetsRead) return OpenDemuxer(reason) && ChooseStream(reason);
        if (!stream.Seek(resume, SeekOrigin::kStart)) {
            reason = "can't seek in the file";
            return false;
        }
        return true;
    }

    void ReadFrames() {
        framesKnown = true;
        std::string reason;
        if (!ResumeDemuxer(reason)) {
            framesError = reason;
            return;
        }
        DiscardOthers();
        packetsRead = true;
        std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
        if (!packet) {
            framesError = "out of memory";
            return;
        }
        std::vector<int64_t>& times = frames.times;
        int64_t latest = INT64_MIN;
        int64_t latestLength = 0;
        for (;;) {
            const int status = av_read_frame(format.get(), packet.get());
            if (status < 0) break;  // the end, or a file that ends damaged
            if (packet->stream_index == index && !(packet->flags & AV_PKT_FLAG_DISCARD)) {
                byOrder = byOrder || packet->pts == AV_NOPTS_VALUE;
                int64_t t = 0;
                if (PacketTime(*packet, t)) {
                    if (times.size() >= limits.maxPackets) {
                        frames.cut = true;
                        av_packet_unref(packet.get());
                        break;
                    }
                    times.push_back(t);
                    if (t > latest) {
                        latest = t;
                        int64_t length = 0;
                        latestLength =
                            packet->duration > 0 && StreamMicros(packet->duration, length) ? length
                                                                                           : 0;
                    }
                }
            }
            av_packet_unref(packet.get());
        }
        if (times.empty()) {
            framesError = "the video has no frame";
            return;
        }
        std::sort(times.begin(), times.end());
        times.shrink_to_fit();  // counted in the memory a video is budgeted for
        frames.zero = times.front();
        for (int64_t& t : times) t -= frames.zero;
        // The last frame is shown for its packet's duration, else for the
        // stream's frame interval, else for a microsecond.
        if (latestLength <= 0 && frameRate.num > 0 && frameRate.den > 0) {
            latestLength = av_rescale(1'000'000, frameRate.den, frameRate.num);
        }
        frames.end = times.back() + std::max<int64_t>(latestLength, 1);
    }

    // The decoded frame as a 24-bit picture (rows bottom-up, blue first).
    bool Convert(const AVFrame& frame, VtImage& picture, std::string& error) {
        const auto pixelFormat = static_cast<AVPixelFormat>(frame.format);
        if (frame.width <= 0 || frame.height <= 0 ||
            uint64_t{static_cast<uint32_t>(frame.width)} * static_cast<uint32_t>(frame.height) >
                uint64_t{width} * height) {
            error = GrowthText(frame.width, frame.height);
            return false;
        }
        YuvPicture in;
        const bool ownPath = DescribeYuv(frame, in);
        if (!ownPath && !sws_isSupportedInput(pixelFormat)) {
            const char* name = av_get_pix_fmt_name(pixelFormat);
            error = std::string("can't convert frames of pixel format ") + (name ? name : "?");
            return false;
        }
        const auto w = static_cast<uint32_t>(frame.width);
        const auto h = static_cast<uint32_t>(frame.height);
        const bool sameSize = picture.HasPixels() && picture.GetWidth() == frame.width &&
                              picture.GetHeight() == frame.height && picture.GetBitDepth() == 24;
        if (!sameSize && !picture.Create(w, h, 24, 0)) {
            error = picture.LastErrorText();
            return false;
        }
        // The picture's rows are stored bottom-up: written from its last row
        // with a negative stride.
        uint8_t* top = picture.RowPointer(h - 1);
        const auto stride = -static_cast<ptrdiff_t>(picture.GetRowBytes());
        if (ownPath) {
            if (!yuv.ToBgr(in, top, stride)) {
                error = "can't convert a frame of the video";
                return false;
            }
            return true;
        }
        SwsContext* s = sws_getCachedContext(
            scale.release(), frame.width, frame.height, pixelFormat, frame.width, frame.height,
            AV_PIX_FMT_BGR24, kConversionFlags, nullptr, nullptr, nullptr);
        scale.reset(s);
        if (!s) {
            error = "can't convert the video's frames";
            return false;
        }
        sws_setColorspaceDetails(
            s, sws_getCoefficients(SwsMatrix(MatrixOf(DeclaredValue(frame.colorspace)))),
            FullRange(frame) ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        uint8_t* rows[4] = {top, nullptr, nullptr, nullptr};
        int strides[4] = {static_cast<int>(stride), 0, 0, 0};
        const int made = sws_scale(s, frame.data, frame.linesize, 0, frame.height, rows, strides);
        if (made != frame.height) {
            error = "can't convert a frame of the video";
            return false;
        }
        return true;
    }
};

VideoReader::VideoReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
VideoReader::~VideoReader() = default;

std::unique_ptr<VideoSource> VideoReader::Open(VtFile& stream, std::string& reason,
                                               const VideoLimits& limits) {
    // The libraries' own messages would interleave with ours; reasons are
    // told through the road instead.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto state = std::make_unique<State>(stream);
    state->limits = limits;
    if (!state->OpenDemuxer(reason) || !state->ChooseStream(reason) ||
        !state->TakeStreamDetails(reason)) {
        return nullptr;
    }
    return std::unique_ptr<VideoSource>(new VideoReader(std::move(state)));
}

uint32_t VideoReader::Width() const {
    return state_->width;
}
uint32_t VideoReader::Height() const {
    return state_->height;
}
int32_t VideoReader::Orientation() const {
    return state_->orientation;
}

std::string VideoReader::Describe() const {
    const char* pixels = av_get_pix_fmt_name(state_->pixels);
    return std::string(state_->format->iformat->name) + " " + state_->decoder->name + " " +
           (pixels ? pixels : "?");
}

uint64_t VideoReader::DecoderBytes() const {
    int frame = av_image_get_buffer_size(state_->pixels, static_cast<int>(state_->width),
                                         static_cast<int>(state_->height), 64);
    const uint64_t frameBytes =
        frame > 0 ? static_cast<uint64_t>(frame) : uint64_t{8} * state_->width * state_->height;
    return frameBytes * kHeldFrames;
}

const VideoFrames* VideoReader::Frames(std::string& error) {
    if (!state_->framesKnown) state_->ReadFrames();
    if (!state_->framesError.empty()) {
        error = state_->framesError;
        return nullptr;
    }
    return &state_->frames;
}

uint32_t VideoReader::Decode(const FramePicks& picks, const FrameFn& onFrame, std::string& error,
                             const ProgressFn& progress) {
    State& s = *state_;
    std::string reason;
    const VideoFrames* known = Frames(reason);
    if (!known) {
        error = reason;
        return 0;
    }
    if (picks.frames.empty()) return 0;
    if (!s.ResumeDemuxer(reason)) {
        error = reason;
        return 0;
    }
    s.DiscardOthers();
    s.packetsRead = true;
    if (!s.OpenDecoder(error)) return 0;
    s.grown.clear();
    std::unique_ptr<AVPacket, PacketCloser> packet(av_packet_alloc());
    std::unique_ptr<AVFrame, FrameCloser> frame(av_frame_alloc());
    if (!packet || !frame) {
        error = "out of memory";
        return 0;
    }
    const std::vector<int64_t>& times = known->times;
    // Whether the frame of a packet may be picked: any frame at its time is,
    // or the packet gives no time to tell by.
    const auto mayBePicked = [&](const AVPacket& p) {
        int64_t t = 0;
        if (p.pts == AV_NOPTS_VALUE || !s.StreamMicros(p.pts, t)) return true;
        t -= known->zero;
        const auto [first, last] = std::equal_range(times.begin(), times.end(), t);
        if (first == last) return true;
        const auto from = static_cast<uint32_t>(first - times.begin());
        const auto to = static_cast<uint32_t>(last - times.begin());
        const auto pick =
            std::lower_bound(picks.frames.begin(), picks.frames.end(), from,
                             [](const PickedFrame& f, uint32_t index) { return f.index < index; });
        return pick != picks.frames.end() && pick->index < to;
    };
    size_t next = 0;  // the first frame time not yet matched
    size_t pick = 0;  // the first pick not yet handed over
    uint32_t handed = 0;
    bool stopped = false;  // by onFrame, or a frame that can't be converted
    std::string failure;

    // The picture each frame is converted into, made again only when the
    // frame size changes.
    VtImage picture(0);
    // One decoded frame: matched to its time, handed over as often as picked.
    const auto take = [&](const AVFrame& f) {
        int64_t t = 0;
        if (s.byOrder) {
            // The n-th frame out of the decoder is the n-th in presentation
            // order.
            if (next == times.size()) return;
            t = times[next];
        } else {
            if (f.best_effort_timestamp == AV_NOPTS_VALUE ||
                !s.StreamMicros(f.best_effort_timestamp, t)) {
                return;
            }
            t -= known->zero;
            while (next < times.size() && times[next] < t) ++next;
            if (next == times.size() || times[next] != t) return;
        }
        const auto index = static_cast<uint32_t>(next++);
        if (progress && !progress(t)) {
            stopped = true;
            return;
        }
        while (pick < picks.frames.size() && picks.frames[pick].index < index) ++pick;
        if (pick == picks.frames.size() || picks.frames[pick].index != index) return;
        if (!s.Convert(f, picture, failure)) {
            stopped = true;
            return;
        }
        while (pick < picks.frames.size() && picks.frames[pick].index == index) {
            ++handed;
            if (!onFrame(picture, picks.frames[pick++])) {
                stopped = true;
                return;
            }
        }
    };
    const auto drain = [&]() {
        for (;;) {
            const int got = avcodec_receive_frame(s.codec.get(), frame.get());
            if (got < 0) return got;
            take(*frame);
            av_frame_unref(frame.get());
            if (stopped || pick == picks.frames.size()) return 0;
        }
    };
    // Picks far into a video start at the key frame before the first of them,
    // where the container has an index to find it by; when that lands after
    // the pick (a key frame is where the index said it would not be), the
    // video is read again from its first frame.
    const int64_t firstTime = times[picks.frames.front().index];
    bool seek = firstTime > 0 && !s.byOrder &&
                avformat_index_get_entries_count(s.format->streams[s.index]) > 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        bool seeked = false;
        if (seek) {
            const int64_t target =
                av_rescale_q(firstTime + known->zero, AVRational{1, 1'000'000}, s.timeBase);
            seeked = av_seek_frame(s.format.get(), s.index, target, AVSEEK_FLAG_BACKWARD) >= 0;
            if (seeked) avcodec_flush_buffers(s.codec.get());
        }
        bool landed = !seeked;
        bool late = false;
        bool ended = false;
        while (!stopped && pick < picks.frames.size() && !ended) {
            const int status = av_read_frame(s.format.get(), packet.get());
            if (status < 0) {
                ended = true;
                avcodec_send_packet(s.codec.get(), nullptr);  // the frames held back
            } else if (packet->stream_index != s.index || (packet->flags & AV_PKT_FLAG_DISCARD)) {
                av_packet_unref(packet.get());
                continue;
            } else {
                if (!landed) {
                    landed = true;
                    int64_t t = 0;
                    late = !(packet->flags & AV_PKT_FLAG_KEY) || !s.PacketTime(*packet, t) ||
                           t - known->zero > firstTime;
                    if (late) {
                        av_packet_unref(packet.get());
                        break;
                    }
                }
                // A frame that is not picked need not be made when no other
                // frame is made from it: the decoder skips it when the stream
                // marks it so (B-frames, frames not kept for reference).
                // Frames counted in order are all made.
                s.codec->skip_frame =
                    s.byOrder || mayBePicked(*packet) ? AVDISCARD_DEFAULT : AVDISCARD_NONREF;
                if (int64_t t = 0; s.PacketTime(*packet, t)) s.sending = t - known->zero;
                // A damaged packet is passed over; its frame is then missing.
                int sent = avcodec_send_packet(s.codec.get(), packet.get());
                if (sent == AVERROR(EAGAIN)) {
                    drain();
                    sent = avcodec_send_packet(s.codec.get(), packet.get());
                }
                av_packet_unref(packet.get());
            }
            drain();
            if (!s.grown.empty() && failure.empty()) {
                failure = s.grown;
                stopped = true;
            }
        }
        if (!late) break;
        // From the first frame: a new demuxer, the decoder emptied.
        seek = false;
        next = 0;
        if (!s.ResumeDemuxer(error) || !s.OpenDecoder(error)) return handed;
        s.DiscardOthers();
    }
    if (!failure.empty()) {
        error = failure;
    } else if (!stopped && handed < picks.frames.size()) {
        const size_t missing = picks.frames.size() - handed;
        error = std::to_string(missing) + (missing == 1 ? " frame" : " frames") +
                " of the video could not be decoded";
    }
    return handed;
}

}  // namespace vt

// The module's one exported symbol (see VideoModule.h).
extern "C" __attribute__((visibility("default"))) const vt::VideoModuleEntry*
vt_video_module_entry() {
    static constexpr vt::VideoModuleEntry kEntry{vt::kVideoModuleInterface, vt::VideoModuleLayout(),
                                                 &vt::VideoReader::Open};
    return &kEntry;
}
