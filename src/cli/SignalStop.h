// SIGINT, SIGTERM and SIGHUP as a stop request: while a SignalStop lives, the
// signals (those not ignored) are blocked in the thread that made it and in
// every thread started after, and a watcher thread of its own takes them. The
// first requests a stop through Token(), so that the run winds down as a
// Cancel does (the decoders stop within the picture at hand, the reel's
// temporary is removed); a second one does not wait for that: the registered
// temporaries are removed and the program dies of it at once.
#pragma once

#include <atomic>
#include <csignal>
#include <stop_token>
#include <thread>

namespace vt::cli {

class SignalStop {
  public:
    SignalStop();
    // Finish.
    ~SignalStop();
    SignalStop(const SignalStop&) = delete;
    SignalStop& operator=(const SignalStop&) = delete;

    std::stop_token Token() const { return source_.get_token(); }

    // Ends the watching and unblocks the signals; when a signal stopped the
    // run, the program then dies of it, as it would have without the watcher.
    void Finish();

  private:
    void Watch();

    sigset_t watched_{};
    sigset_t previous_{};
    bool watching_ = false;
    std::stop_source source_;
    std::thread watcher_;
    // Written by the watcher, read once it is joined.
    int first_ = 0;
    std::atomic<bool> finishing_{false};
};

}  // namespace vt::cli
