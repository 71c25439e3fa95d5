#include "SignalStop.h"

#include <pthread.h>

namespace vt::cli {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

SignalStop::SignalStop() {
    sigemptyset(&watched_);
    int any = 0;
    for (const int sig : kStopSignals) {
        struct sigaction old {};
        // A signal the caller chose to ignore (nohup) stays ignored.
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaddset(&watched_, sig);
        any = sig;
    }
    if (any == 0) return;
    if (::pthread_sigmask(SIG_BLOCK, &watched_, &previous_) != 0) return;
    try {
        watcher_ = std::thread([this] { Watch(); });
    } catch (...) {
        ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
        return;
    }
    watching_ = true;
}

SignalStop::~SignalStop() {
    Finish();
}

void SignalStop::Watch() {
    for (;;) {
        int sig = 0;
        if (::sigwait(&watched_, &sig) != 0) continue;
        if (finishing_.load()) return;
        if (first_ == 0) {
            first_ = sig;
            source_.request_stop();
            continue;
        }
        // Asked twice: the signal is taken here, unblocked, by its handler
        // (which removes the temporaries) or by the default action.
        ::pthread_sigmask(SIG_UNBLOCK, &watched_, nullptr);
        ::raise(sig);
    }
}

void SignalStop::Finish() {
    if (!watching_) return;
    watching_ = false;
    finishing_.store(true);
    // One of the watched signals, sent to the watcher alone, ends its wait.
    int wake = SIGINT;
    while (!sigismember(&watched_, wake)) wake = wake == SIGINT ? SIGTERM : SIGHUP;
    ::pthread_kill(watcher_.native_handle(), wake);
    watcher_.join();
    // A signal that came meanwhile is taken as soon as it is unblocked.
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    if (first_ != 0) {
        ::signal(first_, SIG_DFL);
        ::raise(first_);
    }
}

}  // namespace vt::cli
