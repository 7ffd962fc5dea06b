#include "app/core/LogonCheck.h"

#include <system_error>

bool LogonCheck::start(Run run, Post post, Done whenDone) {
    if (running()) return false;
    auto state = std::make_shared<Shared>();
    try {
        worker = std::thread([this, state, run = std::move(run), post = std::move(post)] {
            const LogonAnswer answer = run();
            // Under the lock the owner cannot give up between the test and the post, so the post
            // reaches an owner that still waits for it.
            std::lock_guard<std::mutex> hold(state->lock);
            if (state->abandoned) return;
            post([this, state, answer] {
                // The owner's thread: given up since the post means this object may be gone.
                if (!state->abandoned) finish(answer);
            });
        });
    } catch (const std::system_error&) {
        return false;
    }
    shared = std::move(state);
    done = std::move(whenDone);
    return true;
}

void LogonCheck::finish(const LogonAnswer& answer) {
    worker.join();  // it has posted: it is ending
    shared.reset();
    Done deliver = std::move(done);
    done = nullptr;
    deliver(answer);
}

void LogonCheck::abandon() {
    if (!shared) return;
    {
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->abandoned = true;
    }
    worker.detach();
    shared.reset();
    done = nullptr;
}
