#include "app/gui/KeeperKeys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/core/LockKeeper.h"
#include "app/gui/KeyDecoder.h"
#include "platform/cover/LockCover.h"

// GLib's main loop, which the toolkit runs on: the pipe is read when it has something.
extern "C" unsigned g_unix_fd_add(int fd, int condition, int (*function)(int, int, void*), void* data);
extern "C" int g_source_remove(unsigned tag);

namespace {
constexpr int kIn = 1, kErr = 8, kHup = 16;  // G_IO_IN, G_IO_ERR, G_IO_HUP
}  // namespace

KeeperKeys::~KeeperKeys() {
    if (source) g_source_remove(source);
    if (fd >= 0) ::close(fd);
}

bool KeeperKeys::take(int pipe, KeyDecoder& keyDecoder, wxEvtHandler* handlerOwner,
                      std::function<void(const TypedKey&)> handler, std::function<void(bool)> heldHandler,
                      std::function<void()> goneHandler) {
    if (source) g_source_remove(source);
    source = 0;
    if (fd >= 0) ::close(fd);
    fd = pipe >= 0 ? pipe : supervisor::takeInherited(lockkeeper::kKeysVariable);
    if (fd < 0) return false;
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, O_NONBLOCK);
    ended = false;
    decoder = &keyDecoder;
    target = handlerOwner;
    onKey = std::move(handler);
    onHeld = std::move(heldHandler);
    onGone = std::move(goneHandler);
    watch();
    return true;
}

void KeeperKeys::watch() {
    if (!source && fd >= 0 && !ended) source = g_unix_fd_add(fd, kIn | kErr | kHup, &KeeperKeys::readable, this);
}

int KeeperKeys::readable(int, int, void* self) {
    auto* keys = static_cast<KeeperKeys*>(self);
    // One batch, then the pipe waits until the batch is handed on (the loop turns in between).
    lockcover::KeyRecord records[kBatch];
    ssize_t n;
    do n = ::read(keys->fd, records, sizeof records);
    while (n < 0 && errno == EINTR);
    if (n < 0 && errno == EAGAIN) return 1;
    keys->source = 0;
    if (n <= 0) {
        // No more keys from the keeper (gone, or its cover lost): the screen holds the input itself.
        keys->ended = true;
    } else {
        for (ssize_t i = 0; i < n / ssize_t(sizeof records[0]); ++i)
            keys->queue.push_back({records[i].keycode, records[i].state});
    }
    if (keys->target && !keys->draining) {
        keys->draining = true;
        keys->target->CallAfter([keys] { keys->drain(); });
    }
    return 0;
}

void KeeperKeys::drain() {
    draining = false;
    // Read on meanwhile only if a key opens a modal loop here, which may wait for the next keys.
    watch();
    while (next < queue.size()) {
        const Record record = queue[next++];
        if (record.keycode == 0) {
            if (onHeld) onHeld(record.state == lockcover::kHeldElsewhere);
            continue;
        }
        const TypedKey key = decoder->decode(record.keycode, record.state);
        if (onKey) onKey(key);
    }
    queue.clear();
    next = 0;
    if (ended && fd >= 0) {
        ::close(fd);
        fd = -1;
        if (onGone) onGone();
    }
}
