// Short lossless videos written by the tests with FFmpeg's libraries: every
// frame from a pixel function, at the presentation times given, in the
// container and codec asked for, with a rotation when asked; and the same
// frames as PNG files, which the video must match frame for frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "cli/PngOut.h"
#include "convert/PictureFiles.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/imgutils.h>
}

namespace vt::testing {

struct VideoRecipe {
    const char* muxer = "matroska";
    const char* codec = "ffv1";
    AVPixelFormat pixels = AV_PIX_FMT_BGR0;
    // Presentation times in ticks of timeBase, one a frame (empty: 0, 1, ...).
    AVRational timeBase{1, 25};
    std::vector<int64_t> times;
    int64_t lastDuration = 1;  // ticks the last frame is shown
    // Key frames every this many frames, and B-frames between (inter codecs).
    int gop = 0;
    int bFrames = 0;
    // The display matrix's rotation as av_display_rotation_set takes it:
    // degrees clockwise (0: none).
    double rotation = 0;
};

namespace video_detail {

inline void Fill(AVFrame& f, int32_t w, int32_t h, const PixelFn& pixel) {
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* row = f.data[0] + static_cast<ptrdiff_t>(y) * f.linesize[0];
        for (int32_t x = 0; x < w; ++x) {
            const Rgb c = pixel(x, y);
            switch (f.format) {
                case AV_PIX_FMT_BGR0:
                    row[4 * x] = c.b, row[4 * x + 1] = c.g, row[4 * x + 2] = c.r,
                            row[4 * x + 3] = 0;
                    break;
                case AV_PIX_FMT_BGR24:
                    row[3 * x] = c.b, row[3 * x + 1] = c.g, row[3 * x + 2] = c.r;
                    break;
                default:  // AV_PIX_FMT_RGB24
                    row[3 * x] = c.r, row[3 * x + 1] = c.g, row[3 * x + 2] = c.b;
                    break;
            }
        }
    }
}

// Every packet carries its frame's duration (pts to duration), so that the
// container keeps the last frame's too.
inline bool Drain(AVCodecContext* enc, AVFormatContext* out, AVStream* st, AVPacket* pkt,
                  const std::map<int64_t, int64_t>& durations) {
    for (;;) {
        const int got = avcodec_receive_packet(enc, pkt);
        if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return true;
        if (got < 0) return false;
        if (const auto d = durations.find(pkt->pts); d != durations.end())
            pkt->duration = d->second;
        av_packet_rescale_ts(pkt, enc->time_base, st->time_base);
        pkt->stream_index = st->index;
        if (av_interleaved_write_frame(out, pkt) < 0) return false;
    }
}

}  // namespace video_detail

// Writes the frames (each w x h) as a video at path; false when the
// libraries refuse.
inline bool WriteVideo(const std::filesystem::path& path, int32_t w, int32_t h,
                       const std::vector<PixelFn>& frames, const VideoRecipe& recipe) {
    using namespace video_detail;
    AVFormatContext* out = nullptr;
    if (avformat_alloc_output_context2(&out, nullptr, recipe.muxer, path.c_str()) < 0) return false;
    const AVCodec* codec = avcodec_find_encoder_by_name(recipe.codec);
    AVStream* st = avformat_new_stream(out, nullptr);
    AVCodecContext* enc = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    bool ok = codec && st && enc && frame && pkt;
    std::map<int64_t, int64_t> durations;
    if (ok) {
        enc->width = w;
        enc->height = h;
        enc->pix_fmt = recipe.pixels;
        enc->time_base = recipe.timeBase;
        enc->thread_count = 1;
        if (recipe.gop > 0) enc->gop_size = recipe.gop;
        enc->max_b_frames = recipe.bFrames;
        if (out->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ok = avcodec_open2(enc, codec, nullptr) >= 0 &&
             avcodec_parameters_from_context(st->codecpar, enc) >= 0;
        st->time_base = recipe.timeBase;
    }
    if (ok && recipe.rotation != 0) {
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        ok = matrix != nullptr;
        if (ok) av_display_rotation_set(matrix, recipe.rotation);
    }
    ok = ok && avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    for (size_t i = 0; ok && i < frames.size(); ++i) {
        frame->format = recipe.pixels;
        frame->width = w;
        frame->height = h;
        ok = av_frame_get_buffer(frame, 0) >= 0;
        if (!ok) break;
        Fill(*frame, w, h, frames[i]);
        frame->pts = recipe.times.empty() ? static_cast<int64_t>(i) : recipe.times[i];
        const int64_t next = i + 1 < frames.size()
                                 ? (recipe.times.empty() ? frame->pts + 1 : recipe.times[i + 1])
                                 : frame->pts + recipe.lastDuration;
        durations[frame->pts] = next - frame->pts;
        ok = avcodec_send_frame(enc, frame) >= 0 && Drain(enc, out, st, pkt, durations);
        av_frame_unref(frame);
    }
    ok = ok && avcodec_send_frame(enc, nullptr) >= 0 && Drain(enc, out, st, pkt, durations);
    ok = ok && av_write_trailer(out) >= 0;
    if (out && out->pb) avio_closep(&out->pb);
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    avformat_free_context(out);
    return ok;
}

// The packets of the video at `from` written unchanged into the container
// `muxer` at `to` (the same bitstream in another container); false when the
// libraries refuse.
inline bool Remux(const std::filesystem::path& from, const std::filesystem::path& to,
                  const char* muxer) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, from.c_str(), nullptr, nullptr) < 0) return false;
    AVFormatContext* out = nullptr;
    bool ok = avformat_find_stream_info(in, nullptr) >= 0 && in->nb_streams == 1 &&
              avformat_alloc_output_context2(&out, nullptr, muxer, to.c_str()) >= 0;
    AVStream* st = ok ? avformat_new_stream(out, nullptr) : nullptr;
    AVPacket* pkt = av_packet_alloc();
    ok = ok && st && pkt && avcodec_parameters_copy(st->codecpar, in->streams[0]->codecpar) >= 0;
    if (ok) {
        st->codecpar->codec_tag = 0;
        st->time_base = in->streams[0]->time_base;
    }
    ok = ok && avio_open(&out->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0;
    ok = ok && avformat_write_header(out, nullptr) >= 0;
    while (ok && av_read_frame(in, pkt) >= 0) {
        av_packet_rescale_ts(pkt, in->streams[0]->time_base, st->time_base);
        pkt->stream_index = 0;
        ok = av_interleaved_write_frame(out, pkt) >= 0;
        av_packet_unref(pkt);
    }
    ok = ok && av_write_trailer(out) >= 0;
    if (out && out->pb) avio_closep(&out->pb);
    av_packet_free(&pkt);
    avformat_free_context(out);
    avformat_close_input(&in);
    return ok;
}

// The frame as a PNG file (8-bit RGB).
inline bool WritePng(const std::filesystem::path& path, int32_t w, int32_t h,
                     const PixelFn& pixel) {
    std::vector<uint8_t> rgb;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const Rgb c = pixel(x, y);
            rgb.insert(rgb.end(), {c.r, c.g, c.b});
        }
    }
    std::vector<uint8_t> png;
    std::string error;
    if (!EncodePngRGB(static_cast<uint32_t>(w), static_cast<uint32_t>(h), rgb.data(), png, error)) {
        return false;
    }
    WriteFile(path, png);
    return true;
}

}  // namespace vt::testing
