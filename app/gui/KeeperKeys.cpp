#include "app/gui/KeeperKeys.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "app/core/LockKeeper.h"
#include "platform/cover/LockCover.h"

// GLib's main loop, which the toolkit runs on: the pipe is read when it has something.
extern "C" unsigned g_unix_fd_add(int fd, int condition, int (*function)(int, int, void*), void* data);
extern "C" int g_source_remove(unsigned tag);
extern "C" unsigned gdk_keyval_to_unicode(unsigned keyval);

// Last: its macros would clash with the toolkit's headers.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {
constexpr int kIn = 1, kErr = 8, kHup = 16;  // G_IO_IN, G_IO_ERR, G_IO_HUP

int wxKeyOf(KeySym keysym, unsigned unicode) {
    switch (keysym) {
        case XK_Return:
            return WXK_RETURN;
        case XK_KP_Enter:
            return WXK_NUMPAD_ENTER;
        case XK_BackSpace:
            return WXK_BACK;
        case XK_Escape:
            return WXK_ESCAPE;
        case XK_Tab:
            return WXK_TAB;
        case XK_space:
            return WXK_SPACE;
        default:
            break;
    }
    if (unicode >= 'a' && unicode <= 'z') return int(unicode - 'a' + 'A');  // as the toolkit gives letters
    return unicode >= 0x20 && unicode < 0x7f ? int(unicode) : WXK_NONE;
}
}  // namespace

KeeperKeys::~KeeperKeys() {
    if (source) g_source_remove(source);
    if (fd >= 0) ::close(fd);
}

bool KeeperKeys::take(void* xDisplay, wxEvtHandler* handlerOwner, std::function<void(wxKeyEvent&)> handler,
                      std::function<void(bool)> heldHandler, std::function<void()> goneHandler) {
    fd = supervisor::takeInherited(lockkeeper::kKeysVariable);
    if (fd < 0) return false;
    display = xDisplay;
    target = handlerOwner;
    onKey = std::move(handler);
    onHeld = std::move(heldHandler);
    onGone = std::move(goneHandler);
    source = g_unix_fd_add(fd, kIn | kErr | kHup, &KeeperKeys::readable, this);
    return true;
}

bool KeeperKeys::adopt(int pipe) {
    if (pipe < 0) return false;
    if (source) g_source_remove(source);
    if (fd >= 0) ::close(fd);
    ::fcntl(pipe, F_SETFD, FD_CLOEXEC);
    ::fcntl(pipe, F_SETFL, O_NONBLOCK);
    fd = pipe;
    source = g_unix_fd_add(fd, kIn | kErr | kHup, &KeeperKeys::readable, this);
    return true;
}

int KeeperKeys::readable(int, int, void* self) {
    auto* keys = static_cast<KeeperKeys*>(self);
    if (keys->read()) return 1;
    // No more keys from the keeper (gone, or its cover lost): the screen holds the input itself (a
    // keeper that is gone ends it at its next beat).
    keys->source = 0;
    ::close(keys->fd);
    keys->fd = -1;
    if (keys->target && keys->onGone) keys->target->CallAfter([handler = keys->onGone] { handler(); });
    return 0;
}

bool KeeperKeys::read() {
    lockcover::KeyRecord records[64];
    for (;;) {
        const ssize_t n = ::read(fd, records, sizeof records);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN;
        if (n == 0) return false;
        for (ssize_t i = 0; i < n / ssize_t(sizeof records[0]); ++i) {
            if (records[i].keycode == 0) {
                const bool held = records[i].state == lockcover::kHeldElsewhere;
                if (target && onHeld) target->CallAfter([handler = onHeld, held] { handler(held); });
                continue;
            }
            XKeyEvent x{};
            x.type = KeyPress;
            x.display = static_cast<Display*>(display);
            x.keycode = records[i].keycode;
            x.state = records[i].state;
            x.same_screen = True;
            KeySym keysym = NoSymbol;
            char text[16];
            if (x.display) XLookupString(&x, text, sizeof text, &keysym, nullptr);
            const unsigned unicode = keysym != NoSymbol ? gdk_keyval_to_unicode(unsigned(keysym)) : 0;
            wxKeyEvent event(wxEVT_KEY_DOWN);
            event.m_keyCode = wxKeyOf(keysym, unicode);
            event.m_uniChar = wxChar(unicode);
            event.m_rawCode = wxUint32(keysym);
            event.m_rawFlags = records[i].keycode;
            event.SetShiftDown(x.state & ShiftMask);
            event.SetControlDown(x.state & ControlMask);
            event.SetAltDown(x.state & Mod1Mask);
            if (target && onKey) target->CallAfter([handler = onKey, event]() mutable { handler(event); });
        }
    }
}
