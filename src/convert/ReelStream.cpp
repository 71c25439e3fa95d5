#include "convert/ReelStream.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "convert/Conversion.h"
#include "convert/FrameRoad.h"
#include "convert/FrameVideo.h"
#include "convert/MemoryBudget.h"
#include "convert/RecordingPort.h"
#include "convert/ReelReader.h"
#include "decode/VideoSource.h"
#include "image/VtImage.h"

namespace vt {

namespace {

// What became of one picture.
struct Outcome {
    bool ready = false;
    bool loaded = false;
    RecordingPort told;  // what the worker would tell the user
    // Frames waiting to be written, after those the worker wrote itself.
    std::vector<ReelFrame> frames;
    size_t written = 0;        // frames the worker wrote itself (at the head)
    bool writeFailed = false;  // one of those writes failed
    std::string failure;       // set when a loaded picture gave no frame
    // The part of the picture's reservation that its frames keep until they
    // are written.
    uint64_t held = 0;
};

// The reel's end, shared with the workers: the picture whose turn it is (all
// before it are written) may write its frames itself, as they are made.
struct Queue {
    std::mutex mutex;
    std::condition_variable_any moved;  // consumed, stop or next changed
    size_t consumed = 0;                // pictures written (or left out) so far
    bool stop = false;
    FrameSink* sink = nullptr;
    std::stop_token token;  // the caller's stop

    bool Stopped() const { return stop || token.stop_requested(); }
};

// Where one picture's frames go: to the writer once the picture is at the
// head of the queue, else into the outcome, at most `room` of them; a frame
// beyond those waits until the picture is at the head.
class FrameRoute {
  public:
    FrameRoute(Queue& queue, size_t index, Outcome& out, uint64_t room)
        : queue_(queue), index_(index), out_(out), room_(room) {}

    bool Take(std::vector<uint8_t>&& frame) {
        if (!atHead_) {
            std::unique_lock lock(queue_.mutex);
            if (queue_.consumed != index_ && out_.frames.size() < room_) {
                out_.frames.push_back(std::move(frame));
                return true;
            }
            // Waits for its turn, or a stop.
            queue_.moved.wait(lock, queue_.token,
                              [&] { return queue_.consumed == index_ || queue_.stop; });
            if (queue_.consumed != index_ || queue_.Stopped()) return false;
            atHead_ = true;
            lock.unlock();
            // The frames that waited go first.
            for (const std::vector<uint8_t>& waiting : out_.frames) {
                if (!Write(waiting)) return false;
            }
            out_.frames.clear();
        }
        if (queue_.Stopped()) return false;
        return Write(frame);
    }

    // Takes back every frame of the input: those waiting and those it wrote
    // itself (at the head nobody else writes, so they are the reel's last).
    // False when the sink cannot take them back.
    bool Retract() {
        {
            std::lock_guard lock(queue_.mutex);
            out_.frames.clear();
        }
        if (out_.written == 0) return true;
        if (!queue_.sink->TakeBack(out_.written)) {
            out_.writeFailed = true;
            return false;
        }
        out_.written = 0;
        return true;
    }

  private:
    bool Write(const std::vector<uint8_t>& frame) {
        if (!queue_.sink->AddFrame(frame)) {
            out_.writeFailed = true;
            return false;
        }
        ++out_.written;
        return true;
    }

    Queue& queue_;
    const size_t index_;
    Outcome& out_;
    const uint64_t room_;
    bool atHead_ = false;
};

Outcome ProcessPicture(const RoadInput& input, uint64_t ticket, MemoryBudget& budget,
                       const FrameOptions& options, Queue& queue, const StreamOptions& stream) {
    const std::filesystem::path& path = input.path;
    Outcome out;
    RecordingPort& recorder = out.told;
    // The file is opened once: its header, frame count, picture and frames
    // all come from this one descriptor.
    std::string reason;
    std::unique_ptr<PictureSource> source = PictureSource::Open(path, reason);
    if (!source) {
        // Its turn passes on, with nothing reserved.
        budget.Acquire(ticket, 0);
        recorder.ShowLoadFailure(path, reason);
        return out;
    }
    // The decoders look at the stop within the picture.
    source->SetStop(stream.stop);
    const ConversionNeed estimate = EstimateConversionMemory(*source, options);
    const uint64_t need = estimate.bytes;
    if (!budget.Acquire(ticket, need)) {
        if (need > budget.Total()) {
            recorder.ShowLoadFailure(path, OverBudgetReason(need, budget.Total()));
        }
        return out;
    }
    try {
        // Frames wait here for their turn to be written: together they stay
        // within the reservation when it counts them, else within the
        // budget; beyond that they wait for the picture's turn.
        const uint64_t room = estimate.frames > 0
                                  ? estimate.frames
                                  : std::max<uint64_t>(1, budget.Total() / kReelFrameBytes);
        FrameRoute route(queue, static_cast<size_t>(ticket), out, room);
        const EmitFrame emit = [&route](std::vector<uint8_t>&& frame) {
            return route.Take(std::move(frame));
        };
        // What the user is told of the input once it is taken: the picture's
        // warnings, then those of its frames.
        Warnings warnings;
        // A video gives its frames as it is decoded; a picture whose rows can
        // be decoded as the scaler reads them is never held whole; any other
        // picture is loaded whole.
        VideoSource* video = source->Video();
        const VtImage* header = video ? nullptr : source->Header();
        if (header && TakesRowsOnDemand(*header, options)) {
            // The reservation holds the rows the scaler reads, not the picture.
            std::string unread;
            if (MakeFrameFromRows(*source, options, emit, out.failure, unread, warnings) ==
                RowsRoad::kUnread) {
                recorder.ShowLoadFailure(path, unread);
            } else {
                out.loaded = true;
            }
        } else if (std::unique_ptr<VtImage> picture =
                       video ? nullptr : LoadPicture(*source, recorder, warnings);
                   video || picture) {
            out.loaded = true;
            FrameNotes notes;
            // A video also stops between frames on a stop: its picks may lie
            // far apart.
            const VideoProgress progress = [&](int64_t reached, int64_t length) {
                if (stream.timeProgress) stream.timeProgress(path, reached, length);
                return !queue.token.stop_requested();
            };
            const bool made =
                video ? MakeVideoFrames(*video, path, options, emit, out.failure, &notes, progress,
                                        input.frames)
                      : MakeReelFrames(*picture, *source, options, emit, out.failure, &notes);
            if (!made && notes.noFrames) {
                // Like a picture that does not load: reported, left out.
                recorder.ShowLoadFailure(path, out.failure);
                out.failure.clear();
                out.loaded = false;
            }
            warnings.insert(warnings.end(), notes.warnings.begin(), notes.warnings.end());
        }
        if (stream.strict && out.loaded && out.failure.empty() && HasDamage(warnings)) {
            // Left out like a picture that does not load, with the damage as
            // the reason; the frames it gave are taken back.
            if (route.Retract()) {
                out.loaded = false;
                recorder.ShowLoadFailure(path, DamageText(warnings));
            }
        } else {
            for (const Warning& warning : warnings) recorder.ShowWarning(path, warning);
        }
    } catch (const std::bad_alloc&) {
        out.loaded = true;
        out.frames.clear();
        out.failure = "Can not convert " + path.string() + ": out of memory";
    }
    // Frames counted in the reservation keep their share until written.
    if (estimate.frames > 0) {
        out.held = std::min<uint64_t>(need, out.frames.size() * kReelFrameBytes);
    }
    budget.Release(need - out.held);
    return out;
}

// A reel's frames are read one by one from the file and copied: at most
// kFramesWaiting of them (fewer when the budget is small) wait for the reel's
// turn, counted in its reservation with the frame being read; the rest are
// read when it is the reel's turn, so a reel of any length passes in flat
// memory.
Outcome ProcessReel(const RoadInput& input, uint64_t ticket, MemoryBudget& budget, Queue& queue,
                    bool strict) {
    Outcome out;
    RecordingPort& recorder = out.told;
    const std::filesystem::path& path = input.path;
    std::string reason;
    std::unique_ptr<ReelReader> reel = ReelReader::Open(path, reason);
    const ReelTake take = reel ? PlanReelTake(reel->Info(), input.frames) : ReelTake{};
    if (!reel || !take.failure.empty() || (strict && !take.warning.empty())) {
        // A strict run takes nothing from a damaged reel.
        budget.Acquire(ticket, 0);
        recorder.ShowLoadFailure(path, !reel                   ? reason
                                       : !take.failure.empty() ? take.failure
                                                               : take.warning);
        return out;
    }
    // A small budget keeps fewer frames waiting; one frame at a time passes
    // whenever the budget holds one.
    const uint64_t fits = budget.Total() / kReelFrameBytes;
    const uint64_t room =
        std::min<uint64_t>({kFramesWaiting, take.frames, fits > 0 ? fits - 1 : 0});
    const uint64_t need = (room + 1) * kReelFrameBytes;
    if (!budget.Acquire(ticket, need)) {
        if (need > budget.Total()) {
            recorder.ShowLoadFailure(path, OverBudgetReason(need, budget.Total()));
        }
        return out;
    }
    if (!take.warning.empty()) recorder.ShowWarning(path, Damage(take.warning));
    out.loaded = true;
    try {
        FrameRoute route(queue, static_cast<size_t>(ticket), out, room);
        bool going = true;
        for (const FrameSpan& span : take.spans) {
            for (uint32_t k = span.begin; going && k < span.end; ++k) {
                ReelFrame frame;
                std::string why;
                if (!reel->ReadFrame(k, frame, &why)) {
                    out.failure = "Can not read frame " + std::to_string(k) + " of " +
                                  path.string() + ": " + why;
                    going = false;
                    break;
                }
                going = route.Take(std::move(frame));
            }
            if (!going) break;
        }
    } catch (const std::bad_alloc&) {
        out.frames.clear();
        out.failure = "Can not convert " + path.string() + ": out of memory";
    }
    out.held = std::min<uint64_t>(need, out.frames.size() * kReelFrameBytes);
    budget.Release(need - out.held);
    return out;
}

Outcome Process(const RoadInput& input, uint64_t ticket, MemoryBudget& budget,
                const FrameOptions& options, Queue& queue, const StreamOptions& stream) {
    switch (input.kind) {
        case RoadInput::Kind::kReel:
            return ProcessReel(input, ticket, budget, queue, stream.strict);
        case RoadInput::Kind::kPicture:
            break;
    }
    return ProcessPicture(input, ticket, budget, options, queue, stream);
}

// One run of StreamInputs: the workers, the queue they share, and the
// outcomes taken from them in the inputs' order.
class StreamRun {
  public:
    StreamRun(const RoadInputList& inputs, FrameSink& sink, UserPort& port,
              const StreamOptions& options)
        : inputs_(inputs),
          sink_(sink),
          port_(port),
          options_(options),
          total_(inputs.size()),
          jobs_(
              std::max<size_t>(1, std::min<size_t>(options.jobs == 0 ? 1 : options.jobs, total_))),
          window_(2 * jobs_),
          budget_(options.memoryBudget ? options.memoryBudget : DefaultMemoryBudget()),
          outcomes_(window_) {
        queue_.sink = &sink;
        queue_.token = options.stop;
    }

    StreamResult Run() {
        bool ok = sink_.Start();
        if (ok && total_ > 0) ok = StartWorkers();
        for (size_t i = 0; ok && i < total_; ++i) ok = TakeOutcome(i);
        StopWorkers();
        return Finish(ok);
    }

  private:
    // The outcome of input i: only the inputs of the window are in flight,
    // so their outcomes take turns in as many slots.
    Outcome& OutcomeOf(size_t i) { return outcomes_[i % window_]; }

    bool Cancelled() const { return options_.stop.stop_requested(); }

    // Takes pictures in order while the window allows, until there are none.
    void Work() {
        for (;;) {
            size_t index;
            {
                std::unique_lock lock(queue_.mutex);
                queue_.moved.wait(lock, queue_.token, [&] {
                    return queue_.stop || next_ >= total_ || next_ < queue_.consumed + window_;
                });
                if (queue_.Stopped() || next_ >= total_) return;
                index = next_++;
            }
            Outcome outcome =
                Process(inputs_[index], index, budget_, options_.frame, queue_, options_);
            {
                std::lock_guard lock(queue_.mutex);
                Outcome& slot = OutcomeOf(index);
                slot = std::move(outcome);
                slot.ready = true;
            }
            outcomeReady_.notify_all();
        }
    }

    // A thread that cannot be started fails the run; the threads already
    // started are stopped and joined by StopWorkers.
    bool StartWorkers() {
        threads_.reserve(jobs_);
        try {
            for (size_t t = 0; t < jobs_; ++t) {
                auto work = [this] { Work(); };
                threads_.push_back(options_.startThread ? options_.startThread(work)
                                                        : std::thread(work));
            }
        } catch (const std::system_error& e) {
            failure_ = std::string("Can not start a worker thread: ") + e.what();
            return false;
        }
        return true;
    }

    // Waits for picture i (or a stop, which wakes the wait at once), tells
    // what its worker would have told, and writes the frames that waited.
    // False when the run stops. After a stop nothing more is told: a picture
    // whose decoding the stop cut short did not fail.
    bool TakeOutcome(size_t i) {
        Outcome outcome;
        {
            std::unique_lock lock(queue_.mutex);
            outcomeReady_.wait(lock, options_.stop, [&] { return OutcomeOf(i).ready; });
            if (Cancelled()) {
                result_.cancelled = true;
                return false;
            }
            outcome = std::move(OutcomeOf(i));
            OutcomeOf(i) = Outcome{};
        }
        outcome.told.Replay(port_);
        const bool ok = WriteOutcome(outcome);
        budget_.Release(outcome.held);
        {
            std::lock_guard lock(queue_.mutex);
            queue_.consumed = i + 1;
        }
        queue_.moved.notify_all();
        if (ok && options_.progress) options_.progress(i + 1, total_, inputs_.Path(i));
        return ok;
    }

    bool WriteOutcome(const Outcome& outcome) {
        result_.frames += outcome.written;
        if (outcome.writeFailed) return false;
        if (!outcome.loaded) {
            ++result_.failed;
            return true;
        }
        if (!outcome.failure.empty()) {
            failure_ = outcome.failure;
            return false;
        }
        for (const ReelFrame& frame : outcome.frames) {
            if (!sink_.AddFrame(frame)) return false;
            ++result_.frames;
        }
        ++result_.loaded;
        return true;
    }

    void StopWorkers() {
        {
            std::lock_guard lock(queue_.mutex);
            queue_.stop = true;
        }
        queue_.moved.notify_all();
        budget_.Abort();
        for (std::thread& t : threads_) t.join();
    }

    // Finishes the sink, or drops it: on a cancel, when nothing loaded and
    // nothing is to be written then, or after a failure (told to the user).
    StreamResult Finish(bool ok) {
        // A stop also explains a failure it caused (a decode or a write cut
        // short): nothing is told then.
        if (Cancelled()) {
            result_.cancelled = true;
            ok = false;
        }
        if (ok && total_ > 0 && result_.loaded == 0 && !options_.writeWhenNoneLoaded) {
            sink_.Abandon();
            result_.noneLoaded = true;
            return result_;
        }
        if (result_.cancelled) return Dropped();
        if (ok) ok = sink_.Finish();
        if (!ok) {
            const StreamResult dropped = Dropped();
            port_.ShowMessage(failure_.empty() ? sink_.FailureText() : failure_,
                              failure_.empty() ? "Save Error" : "FAILURE");
            return dropped;
        }
        result_.written = true;
        return result_;
    }

    StreamResult Dropped() {
        sink_.Abandon();
        result_.loaded = 0;
        result_.frames = 0;
        return result_;
    }

    const RoadInputList& inputs_;
    FrameSink& sink_;
    UserPort& port_;
    const StreamOptions& options_;
    const size_t total_;
    const size_t jobs_;
    // Pictures handed out but not yet written: the threads at work plus as
    // many finished frames waiting for their turn.
    const size_t window_;
    MemoryBudget budget_;
    Queue queue_;
    std::condition_variable_any outcomeReady_;
    std::vector<Outcome> outcomes_;  // window_ slots, see OutcomeOf
    size_t next_ = 0;                // the next picture handed out
    std::vector<std::thread> threads_;
    StreamResult result_;
    std::string failure_;
};

}  // namespace

StreamResult StreamInputs(const RoadInputList& inputs, FrameSink& sink, UserPort& port,
                          const StreamOptions& options) {
    return StreamRun(inputs, sink, port, options).Run();
}

StreamResult StreamPictures(const std::vector<std::filesystem::path>& pictures, FrameSink& sink,
                            UserPort& port, const StreamOptions& options) {
    RoadInputList inputs;
    for (const std::filesystem::path& picture : pictures) {
        RoadInput input;
        input.path = picture;
        inputs.push_back(input);
    }
    return StreamInputs(inputs, sink, port, options);
}

}  // namespace vt
