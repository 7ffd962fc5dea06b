// The X display as a cover sees it (CoverDisplay.h), and the display-wide questions of LockCover.h.
#include "platform/cover/CoverDisplay.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/composite.h>
#include <xcb/res.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/cover/LockCover.h"

namespace lockcover {
namespace display {

using windows::kCoverName;

xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.c_str()), nullptr);
    const xcb_atom_t atom = r ? r->atom : XCB_NONE;
    free(r);
    return atom;
}

xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
    if (selection == XCB_NONE) return XCB_NONE;
    xcb_get_selection_owner_reply_t* r =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const xcb_window_t owner = r ? r->owner : XCB_NONE;
    free(r);
    return owner;
}

bool processGone(int pid) {
    if (pid <= 0) return true;
    std::string stat;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

std::vector<int> resourcePids(xcb_connection_t* c, const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_res_query_client_ids_cookie_t> asked;
    for (xcb_window_t w : windows) {
        const xcb_res_client_id_spec_t query{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        asked.push_back(xcb_res_query_client_ids(c, 1, &query));
    }
    std::vector<int> pids;
    for (const xcb_res_query_client_ids_cookie_t& cookie : asked) {
        int pid = 0;
        if (xcb_res_query_client_ids_reply_t* r = xcb_res_query_client_ids_reply(c, cookie, nullptr)) {
            // Only the process id was asked for, so every value the server sends back is one.
            for (xcb_res_client_id_value_iterator_t it = xcb_res_query_client_ids_ids_iterator(r); it.rem;
                 xcb_res_client_id_value_next(&it))
                if (xcb_res_client_id_value_value_length(it.data) >= 1) pid = int(*xcb_res_client_id_value_value(it.data));
            free(r);
        }
        pids.push_back(pid);
    }
    return pids;
}

int resourcePid(xcb_connection_t* c, xcb_window_t w) { return resourcePids(c, {w})[0]; }

std::vector<int> netWmPids(xcb_connection_t* c, xcb_atom_t atom, const std::vector<xcb_window_t>& windows) {
    if (atom == XCB_NONE) return std::vector<int>(windows.size(), 0);
    std::vector<xcb_get_property_cookie_t> asked;
    for (xcb_window_t w : windows) asked.push_back(xcb_get_property(c, 0, w, atom, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<int> pids;
    for (const xcb_get_property_cookie_t& cookie : asked) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(c, cookie, nullptr);
        pids.push_back(p && xcb_get_property_value_length(p) >= 4 ? int(*static_cast<uint32_t*>(xcb_get_property_value(p)))
                                                                    : 0);
        free(p);
    }
    return pids;
}

int netWmPid(xcb_connection_t* c, xcb_atom_t atom, xcb_window_t w) { return netWmPids(c, atom, {w})[0]; }

std::vector<xcb_window_t> namedAsCovers(xcb_connection_t* c, const std::vector<Child>& candidates) {
    std::vector<xcb_get_property_cookie_t> names;
    for (const Child& k : candidates)
        names.push_back(xcb_get_property(c, 0, k.window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64));
    std::vector<xcb_window_t> named;
    for (size_t i = 0; i < candidates.size(); ++i) {
        xcb_get_property_reply_t* p = xcb_get_property_reply(c, names[i], nullptr);
        if (p && std::string(static_cast<const char*>(xcb_get_property_value(p)),
                             size_t(xcb_get_property_value_length(p))) == kCoverName)
            named.push_back(candidates[i].window);
        free(p);
    }
    return named;
}

xcb_atom_t compositingSelection(xcb_connection_t* c, int screen) {
    return internAtom(c, "_NET_WM_CM_S" + std::to_string(screen));
}

bool redirected(xcb_connection_t* c, xcb_window_t w) {
    const xcb_query_extension_reply_t* composite = xcb_get_extension_data(c, &xcb_composite_id);
    if (!composite || !composite->present) return false;
    // A name for a window's own pixmap is refused (a match error) unless it is redirected.
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_generic_error_t* refused = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, w, pixmap));
    if (refused) {
        free(refused);
        return false;
    }
    xcb_free_pixmap(c, pixmap);
    return true;
}

}  // namespace display

using namespace display;

namespace {
// Whether a connection to that address is refused: not one that is accepted, or waits (a stopped or
// busy server's queue). Never blocks past a second.
bool refusesAt(int family, const sockaddr* address, socklen_t length) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool refused = false;
    if (::connect(fd, address, length) != 0) {
        if (errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            int error = 0;
            socklen_t size = sizeof error;
            refused = ::poll(&p, 1, 1000) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
                      error != 0;
        } else {
            refused = errno != EAGAIN;
        }
    }
    ::close(fd);
    return refused;
}
}  // namespace

bool displayRefuses() {
    // Only the server's socket is asked: a full server accepts it and then refuses the connection's
    // setup, which libxcb reports as it reports a socket that is gone.
    char* host = nullptr;
    int number = 0;
    if (!xcb_parse_display(nullptr, &host, &number, nullptr)) return false;  // no display to be gone
    const std::string name = host ? host : "";
    free(host);
    if (name.empty() || name == "unix") {
        // The abstract socket, then the file, as libxcb tries them.
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        for (const bool abstract : {true, false}) {
            sockaddr_un a{};
            a.sun_family = AF_UNIX;
            std::memcpy(a.sun_path + (abstract ? 1 : 0), path.data(), path.size());
            const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + path.size() + 1);
            if (!refusesAt(AF_UNIX, reinterpret_cast<const sockaddr*>(&a), length)) return false;
        }
        return true;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), std::to_string(6000 + number).c_str(), &hints, &found) != 0) return true;
    bool refused = true;
    for (addrinfo* a = found; a && refused; a = a->ai_next) refused = refusesAt(a->ai_family, a->ai_addr, a->ai_addrlen);
    ::freeaddrinfo(found);
    return refused;
}

namespace {
// Whether a window's process is gone: what a process that died holding a cover left (the server
// keeps such a window, and tells the process it had). Without X-Resource every window counts.
bool clientGone(xcb_connection_t* c, xcb_window_t w) {
    const xcb_query_extension_reply_t* res = xcb_get_extension_data(c, &xcb_res_id);
    return !res || !res->present || processGone(resourcePid(c, w));
}

// A cover window shows on the display's roots; with leftBehind, only while nobody owns the selection
// and only one whose process died (a window that a live client named as the covers is none).
bool aCoverOnTheDisplay(bool leftBehind) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        return false;
    }
    const bool owned = selectionOwner(c, internAtom(c, kSelection)) != XCB_NONE;
    bool shows = owned && !leftBehind;
    if (!owned)
        for (xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem && !shows;
             xcb_screen_next(&it)) {
            std::vector<Child> shown = children(c, it.data->root);
            shown.erase(std::remove_if(shown.begin(), shown.end(), [](const Child& k) { return !k.viewable; }),
                        shown.end());
            for (xcb_window_t w : namedAsCovers(c, shown)) shows = shows || !leftBehind || clientGone(c, w);
        }
    xcb_disconnect(c);
    return shows;
}
}  // namespace

bool coverShows() { return aCoverOnTheDisplay(false); }

bool coverLeftBehind() { return aCoverOnTheDisplay(true); }

}  // namespace lockcover
