// Session notifications and power broadcasts from logind (see session.h).
#include "platform/kernel.h"
#include "platform/session.h"

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include <unistd.h>

namespace {

constexpr const char* kLogin = "org.freedesktop.login1";
constexpr const char* kManagerPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSession = "org.freedesktop.login1.Session";

// Holds the process's single link to logind. available() starts run() on a detached thread. That
// thread connects, subscribes, finds the session and runs a main loop that dispatches onSignal.
// Callers on other threads share state_ and windows_ under mutex_, and the inhibitor descriptor
// under delayMutex_.
class SessionWatch {
public:
    static SessionWatch& instance() {
        static SessionWatch* watch = new SessionWatch();  // its thread outlives static destruction
        return *watch;
    }

    // Starts the watch once and waits for its first answer; false with the reason told once.
    bool available() {
        std::unique_lock<std::mutex> lock(mutex_);
        // Only the first caller starts the thread; later callers, concurrent or not, wait on the
        // same condition until finishStart moves the state out of Starting.
        if (state_ == NotStarted) {
            state_ = Starting;
            std::thread([this] { run(); }).detach();
        }
        // A bus that takes the connection but never answers must not hold the caller (the GUI
        // thread) for good: the calls of the start time out after 5 s each.
        if (!ready_.wait_for(lock, std::chrono::seconds(20), [this] { return state_ != Starting; })) {
            // On a timeout state_ stays Starting, so each later call waits again up to 20 s
            // instead of starting a second thread; nothing is printed to standard error in this
            // case.
            SetLastError(ERROR_NOT_SUPPORTED);
            return false;
        }
        // Failed returns false without setting an error here; WTSRegisterSessionNotification sets
        // ERROR_NOT_SUPPORTED itself.
        return state_ == Running;
    }

    // Unlike available(), this never starts the watch or waits: an unregistration before any
    // registration finds NotStarted and fails.
    bool running() {
        std::lock_guard<std::mutex> lock(mutex_);
        return state_ == Running;
    }

    bool holdSleepDelay(const char* who, const char* why) {
        // The Inhibit call needs bus_, and Running also needs a session of this process, so
        // without one the inhibitor is refused too.
        if (!available()) return false;
        std::lock_guard<std::mutex> lock(delayMutex_);
        // One per process: while a descriptor is held, a second call returns true without asking
        // logind again.
        if (delayFd_ >= 0) return true;
        GUnixFDList* fds = nullptr;
        GError* error = nullptr;
        // The reply holds an index into the returned descriptor list, not the descriptor itself.
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus_, kLogin, kManagerPath, kManager, "Inhibit", g_variant_new("(ssss)", "sleep", who, why, "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &fds, nullptr, &error);
        if (reply) {
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            // A duplicate, close-on-exec: the unlock screens and the keeper do not inherit it.
            if (fds) delayFd_ = g_unix_fd_list_get(fds, index, &error);
            g_variant_unref(reply);
        }
        // The refusal is printed once per process, but every later call still asks logind again.
        if (delayFd_ < 0 && !delayRefusalTold_) {
            delayRefusalTold_ = true;
            std::fprintf(stderr, "platform: logind gives no sleep inhibitor: %s\n",
                         error ? error->message : "no descriptor");
        }
        // The error may come from the call or from g_unix_fd_list_get.
        if (error) g_error_free(error);
        if (fds) g_object_unref(fds);
        return delayFd_ >= 0;
    }

    void releaseSleepDelay() {
        std::lock_guard<std::mutex> lock(delayMutex_);
        // Closing the descriptor lets logind drop the inhibitor. The reset to -1 makes the next
        // holdSleepDelay ask for a new one.
        if (delayFd_ >= 0) ::close(delayFd_);
        delayFd_ = -1;
    }
    // A window added twice is kept once, so a single unregistration ends it.
    void add(HWND window) {
        std::lock_guard<std::mutex> lock(mutex_);
        windows_.insert(window);
    }
    bool remove(HWND window) {
        std::lock_guard<std::mutex> lock(mutex_);
        // True only when the window was registered; the caller turns false into
        // ERROR_INVALID_PARAMETER.
        return windows_.erase(window) > 0;
    }

private:
    enum State { NotStarted, Starting, Running, Failed };
    std::mutex mutex_;
    std::condition_variable ready_;
    State state_ = NotStarted;
    std::set<HWND> windows_;
    GDBusConnection* bus_ = nullptr;
    std::string sessionPath_;
    LPARAM sessionNumber_ = 0;
    bool active_ = true;
    std::mutex delayMutex_;
    int delayFd_ = -1;
    bool delayRefusalTold_ = false;

    void finishStart(bool ok, const std::string& why) {
        // The message is printed before the lock is taken; notify_all wakes every caller waiting
        // in available().
        if (!ok) std::fprintf(stderr, "platform: session notifications are not available: %s\n", why.c_str());
        std::lock_guard<std::mutex> lock(mutex_);
        state_ = ok ? Running : Failed;
        ready_.notify_all();
    }

    // A blocking call on the watch's connection with a 5 s timeout. It returns null on failure,
    // with the error text in *why when given. The caller unrefs a non-null reply.
    GVariant* call(const char* path, const char* interface, const char* method, GVariant* args,
                   const char* replyType, std::string* why) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, kLogin, path, interface, method, args,
                                                      replyType ? G_VARIANT_TYPE(replyType) : nullptr,
                                                      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply && why) *why = error ? error->message : "no reply";
        if (error) g_error_free(error);
        return reply;
    }

    // The session of this process: the one logind puts it in, else the one it was told about, else
    // the user's graphical session.
    std::string findSession(std::string* why) {
        // Each failing step overwrites why, so the reason reported is the one from the last step
        // tried.
        std::string path;
        if (GVariant* r = call(kManagerPath, kManager, "GetSessionByPID", g_variant_new("(u)", guint32(getpid())),
                               "(o)", why)) {
            const gchar* p = nullptr;
            // &o borrows the string from the reply, so it is copied into path before the reply is
            // unreferenced.
            g_variant_get(r, "(&o)", &p);
            path = p;
            g_variant_unref(r);
            return path;
        }
        // XDG_SESSION_ID is only tried when it is set and non-empty.
        if (const char* id = getenv("XDG_SESSION_ID"); id && *id) {
            if (GVariant* r = call(kManagerPath, kManager, "GetSession", g_variant_new("(s)", id), "(o)", why)) {
                const gchar* p = nullptr;
                g_variant_get(r, "(&o)", &p);
                path = p;
                g_variant_unref(r);
                return path;
            }
        }
        if (GVariant* r = call(kManagerPath, kManager, "GetUser", g_variant_new("(u)", guint32(getuid())), "(o)", why)) {
            const gchar* user = nullptr;
            g_variant_get(r, "(&o)", &user);
            std::string userPath = user;
            g_variant_unref(r);
            if (GVariant* d = call(userPath.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"), "(v)", why)) {
                GVariant* value = nullptr;
                g_variant_get(d, "(v)", &value);
                const gchar* p = nullptr;
                // Display is an (id, object path) pair; a path of "/" counts as no session,
                // leaving path empty.
                if (g_variant_is_of_type(value, G_VARIANT_TYPE("(so)"))) g_variant_get(value, "(&s&o)", nullptr, &p);
                if (p && std::string(p) != "/") path = p;
                g_variant_unref(value);
                g_variant_unref(d);
            }
            // This reason is only set when GetUser answered but gave no display session.
            if (path.empty() && why) *why = "the user has no session";
        }
        return path;
    }

    void deliverToSessionWindows(WPARAM change) {
        std::set<HWND> windows;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The set is copied under the lock and delivered outside it. A handler that registers
            // or unregisters a window would otherwise block on mutex_, which is not recursive.
            windows = windows_;
        }
        for (HWND w : windows) tarvelo_platform::deliverSystemMessage(w, WM_WTSSESSION_CHANGE, change, sessionNumber_);
    }

    static void onSignal(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface, const gchar* name,
                         GVariant* parameters, gpointer data) {
        // Runs on the watch thread's loop. Manager signals are matched by interface and member,
        // session signals by member and an object path equal to sessionPath_.
        auto* self = static_cast<SessionWatch*>(data);
        const std::string member = name;
        if (std::string(interface) == kManager && member == "PrepareForSleep") {
            gboolean sleeping = FALSE;
            // A signal whose arguments have an unexpected type is dropped.
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
            g_variant_get(parameters, "(b)", &sleeping);
            tarvelo_platform::deliverSystemMessage(HWND_BROADCAST, WM_POWERBROADCAST,
                                                   sleeping ? PBT_APMSUSPEND : PBT_APMRESUMESUSPEND, 0);
        } else if (std::string(interface) == kManager && member == "SessionRemoved") {
            const gchar* removed = nullptr;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(so)"))) return;
            g_variant_get(parameters, "(&s&o)", nullptr, &removed);
            // SessionRemoved arrives for every session; only the removal of this process's session
            // becomes WTS_SESSION_LOGOFF.
            if (removed && self->sessionPath_ == removed) self->deliverToSessionWindows(WTS_SESSION_LOGOFF);
        } else if (path && self->sessionPath_ == path && member == "Lock") {
            self->deliverToSessionWindows(WTS_SESSION_LOCK);
        } else if (path && self->sessionPath_ == path && member == "Unlock") {
            self->deliverToSessionWindows(WTS_SESSION_UNLOCK);
        } else if (path && self->sessionPath_ == path && member == "PropertiesChanged") {
            const gchar* changedInterface = nullptr;
            GVariant* changed = nullptr;
            if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)"))) return;
            g_variant_get(parameters, "(&s@a{sv}@as)", &changedInterface, &changed, nullptr);
            gboolean active = FALSE;
            // Only a change from the last known value is delivered. For example, Active going
            // false and then true gives LOGOFF and then LOGON, while a repeated false gives
            // nothing.
            if (std::string(changedInterface) == kSession && g_variant_lookup(changed, "Active", "b", &active) &&
                bool(active) != self->active_) {
                self->active_ = active;
                self->deliverToSessionWindows(active ? WTS_SESSION_LOGON : WTS_SESSION_LOGOFF);
            }
            g_variant_unref(changed);
        }
    }

    void subscribe(const char* interface, const char* member, const char* path, const char* arg0 = nullptr) {
        // Callbacks run in the thread-default main context of the subscribing thread, which is
        // run()'s own context. Only signals sent by the login1 name are matched.
        g_dbus_connection_signal_subscribe(bus_, kLogin, interface, member, path, arg0, G_DBUS_SIGNAL_FLAGS_NONE,
                                           onSignal, this, nullptr);
    }

    void run() {
        GMainContext* context = g_main_context_new();
        // Pushed before connecting, so the connection and its subscriptions dispatch on this
        // thread's loop and not on the global default context.
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        // A private connection rather than the process-wide shared one; the message-bus flag makes
        // it register with the bus.
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (address)
            bus_ = g_dbus_connection_new_for_address_sync(
                address,
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                     G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        g_free(address);
        if (!bus_) {
            finishStart(false, std::string("no system bus (") + (error ? error->message : "unknown") + ")");
            if (error) g_error_free(error);
            return;
        }
        // Keeps a closing bus from ending the process.
        g_dbus_connection_set_exit_on_close(bus_, FALSE);
        // Subscribed before the session is looked up, so that nothing sent meanwhile is missed.
        subscribe(kManager, "PrepareForSleep", kManagerPath);
        subscribe(kManager, "SessionRemoved", kManagerPath);
        std::string why;
        std::string session = findSession(&why);
        if (session.empty()) {
            finishStart(false, "logind does not answer or knows no session of this process (" + why + ")");
            // The thread returns without running its loop, so the two manager subscriptions never
            // deliver anything.
            return;  // the connection stays, unused
        }
        sessionPath_ = session;
        // Session ids are names ("3", "c2"); their number stands for the Windows session id.
        const std::string id = session.substr(session.rfind('/') + 1);
        const size_t digits = id.find_first_of("0123456789");
        sessionNumber_ = digits == std::string::npos ? 0 : LPARAM(std::strtol(id.c_str() + digits, nullptr, 10));
        // The starting Active value is read here; if the call fails, active_ stays true.
        if (GVariant* r = call(session.c_str(), "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", kSession, "Active"), "(v)", nullptr)) {
            GVariant* value = nullptr;
            g_variant_get(r, "(v)", &value);
            if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) active_ = g_variant_get_boolean(value);
            g_variant_unref(value);
            g_variant_unref(r);
        }
        subscribe(kSession, "Lock", session.c_str());
        subscribe(kSession, "Unlock", session.c_str());
        // arg0 is the interface name of PropertiesChanged, so only Session properties arrive.
        subscribe("org.freedesktop.DBus.Properties", "PropertiesChanged", session.c_str(), kSession);
        // Running is reported only after every subscription is in place.
        finishStart(true, "");
        GMainLoop* loop = g_main_loop_new(context, FALSE);
        // Runs for the life of the process; the loop and the context are never freed.
        g_main_loop_run(loop);
    }
};

}  // namespace

extern "C" {

// The flags are ignored: every registered window gets every session change.
BOOL WTSRegisterSessionNotification(HWND window, DWORD) {
    SessionWatch& watch = SessionWatch::instance();
    // The first registration may block for up to 20 s while the watch starts.
    if (!watch.available()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    watch.add(window);
    return TRUE;
}

BOOL WTSUnRegisterSessionNotification(HWND window) {
    SessionWatch& watch = SessionWatch::instance();
    // A watch that never started, or failed, gives ERROR_NOT_SUPPORTED, the same error a failed
    // registration gives.
    if (!watch.running()) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return FALSE;
    }
    if (!watch.remove(window)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"

namespace tarvelo_platform {

// Both free functions forward to the singleton, so the inhibitor is shared by the whole process.
bool holdSleepDelay(const char* who, const char* why) { return SessionWatch::instance().holdSleepDelay(who, why); }

void releaseSleepDelay() { SessionWatch::instance().releaseSleepDelay(); }

}  // namespace tarvelo_platform
