#include "app/gui/KeeperKeys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/core/LockKeeper.h"
#include "app/gui/KeyDecoder.h"
#include "app/gui/ToolkitCalls.h"


namespace {
constexpr int kIn = 1, kErr = 8, kHup = 16;  // G_IO_IN, G_IO_ERR, G_IO_HUP
}  // namespace

KeeperKeys::~KeeperKeys() { release(); }

void KeeperKeys::release() {
    if (source) g_source_remove(source);
    source = 0;
    if (fd >= 0) ::close(fd);
    fd = -1;
}

bool KeeperKeys::take(int pipe, KeyDecoder& keyDecoder, wxEvtHandler* handlerOwner,
                      std::function<void(const TypedKey&)> handler, std::function<void(uint16_t)> heldHandler,
                      std::function<void()> goneHandler) {
    release();
    // The inherited pipe comes close-on-exec and non-blocking; the screen's own cover's is made so.
    fd = pipe >= 0 ? pipe : supervisor::takeInherited(lockkeeper::kKeysVariable);
    if (fd < 0) return false;
    if (pipe >= 0) {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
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
        keys->queue.insert(keys->queue.end(), records, records + n / ssize_t(sizeof records[0]));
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
    while (!queue.empty()) {
        const lockcover::KeyRecord record = queue.front();
        queue.pop_front();
        if (record.keycode == 0) {
            if (onHeld) onHeld(record.state);
            continue;
        }
        const TypedKey key = decoder->decode(record.keycode, record.state);
        if (onKey) onKey(key);
    }
    if (ended && fd >= 0) {
        release();
        if (onGone) onGone();
    }
}
