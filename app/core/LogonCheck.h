#pragma once
// One password check of the system's at a time, run on a thread of its own: the password service
// takes as long as it takes (a slow network logon, a fail delay) while the caller's thread, the
// unlock screen's GUI thread that beats the lock keeper's heartbeat, runs on. The answer comes back
// on the caller's thread through the caller's post. A check given up (its owner ends, or it took
// too long) is left to finish on its own: its answer is dropped and nothing of its owner is touched.
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "app/core/LogonVerdict.h"

class LogonCheck {
public:
    // The check itself, run on the worker; it must not use what its owner may have freed by then.
    using Run = std::function<LogonAnswer()>;
    // Hands a task to the owner's thread; called from the worker, never after the check was given up.
    using Post = std::function<void(std::function<void()>)>;
    // The answer, on the owner's thread.
    using Done = std::function<void(const LogonAnswer&)>;

    LogonCheck() = default;
    ~LogonCheck() { abandon(); }
    LogonCheck(const LogonCheck&) = delete;
    LogonCheck& operator=(const LogonCheck&) = delete;

    // False (nothing started) while a check runs, or when no thread can be had.
    bool start(Run run, Post post, Done done);
    bool running() const { return shared != nullptr; }
    // The running check's answer will be dropped; its thread ends by itself.
    void abandon();

private:
    struct Shared {
        std::mutex lock;
        bool abandoned = false;
    };
    void finish(const LogonAnswer& answer);

    std::shared_ptr<Shared> shared;
    std::thread worker;
    Done done;
};
