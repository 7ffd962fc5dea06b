/*
 * PrivateBus forks a dbus-daemon, reads the bus address it prints through a pipe, then, if asked,
 * starts dbusmock with DBUS_SYSTEM_BUS_ADDRESS pointing at that bus, polls until the login1 name
 * is owned and adds the session. MockLogind opens its own connection to that address and turns
 * each test action into a synchronous call on the mock. Tests check available() first, build the
 * PrivateBus, check ready, then drive it through MockLogind(address).
 */
#pragma once
// A private D-Bus daemon named as the system bus, with python3-dbusmock's logind on it and one active
// session "c7" of this user; and a driver for that mock (its manager's signals, the session's Lock
// and Unlock, its "Active" property). For the tests of the session notifications.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_exec.h"

namespace mocklogind {

inline const char* kPython = "/usr/bin/python3";

// Returns null when the bus cannot be reached; the error text is dropped. The message-bus flag
// makes the connection register with the daemon, so it can call services by bus name. The caller
// owns the reference.
inline GDBusConnection* connect(const std::string& address) {
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    return c;
}

// Drives the mock logind: its session "c7", the manager's signals.
class MockLogind {
public:
    // bus_ may be null; every method then reports failure (false, null or an empty list) without
    // calling.
    explicit MockLogind(const std::string& address) : bus_(connect(address)) {}
    ~MockLogind() {
        if (bus_) g_object_unref(bus_);
    }
    MockLogind(const MockLogind&) = delete;
    MockLogind& operator=(const MockLogind&) = delete;

    // Asks the daemon itself, not the mock, whether the login1 name has an owner. It waits 1 s; a
    // failed or timed-out call counts as not up.
    bool up() {
        if (!bus_) return false;
        GVariant* r = g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner",
                                                  g_variant_new("(s)", "org.freedesktop.login1"), G_VARIANT_TYPE("(b)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
        gboolean has = FALSE;
        if (r) {
            g_variant_get(r, "(b)", &has);
            g_variant_unref(r);
        }
        return has;
    }
    // Adds session "c7" on seat0 for this process's uid, with the final TRUE asking for it to be
    // active.
    bool addSession() {
        return call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "AddSession",
                    g_variant_new("(ssusb)", "c7", "seat0", guint32(getuid()), "tester", TRUE));
    }
    // EmitSignal takes the signal's signature ("b") and its arguments as an array of variants,
    // built here from the one boolean.
    bool prepareForSleep(bool sleeping) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_boolean(sleeping));
        return call("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "EmitSignal",
                    g_variant_new("(sssav)", "org.freedesktop.login1.Manager", "PrepareForSleep", "b", &args));
    }
    // "Lock" or "Unlock", as loginctl lock-session asks the session.
    bool session(const char* method) {
        return call("/org/freedesktop/login1/session/c7", "org.freedesktop.login1.Session", method, nullptr);
    }
    bool setActive(bool active) {
        return call("/org/freedesktop/login1/session/c7", "org.freedesktop.DBus.Properties", "Set",
                    g_variant_new("(ssv)", "org.freedesktop.login1.Session", "Active", g_variant_new_boolean(active)));
    }

    // The inhibitors the mock holds now (its descriptors still open), as "what who why mode".
    std::vector<std::string> inhibitors() {
        std::vector<std::string> held;
        // Null on any error or on a reply whose type differs from the one given.
        GVariant* r = query("/org/freedesktop/login1", "org.freedesktop.login1.Manager", "ListInhibitors", nullptr,
                            "(a(ssssuu))");
        if (!r) return held;
        GVariantIter* it = nullptr;
        // The "&s" strings borrow from r, so each is copied into a std::string before r is
        // released.
        g_variant_get(r, "(a(ssssuu))", &it);
        const gchar *what, *who, *why, *mode;
        guint32 uid, pid;
        while (g_variant_iter_next(it, "(&s&s&s&suu)", &what, &who, &why, &mode, &uid, &pid))
            held.push_back(std::string(what) + " " + who + " " + why + " " + mode);
        g_variant_iter_free(it);
        g_variant_unref(r);
        return held;
    }
    // The mock's call list: the arguments (printed) of each call of that method, in order.
    std::vector<std::string> calls(const std::string& method) {
        std::vector<std::string> found;
        GVariant* r = query("/org/freedesktop/login1", "org.freedesktop.DBus.Mock", "GetCalls", nullptr, "(a(tsav))");
        if (!r) return found;
        GVariantIter* it = nullptr;
        g_variant_get(r, "(a(tsav))", &it);
        guint64 when;
        const gchar* name;
        GVariant* args;
        // "@av" hands out a new reference each round, released whether or not the method matched;
        // name is borrowed.
        while (g_variant_iter_next(it, "(t&s@av)", &when, &name, &args)) {
            if (method == name) {
                gchar* text = g_variant_print(args, FALSE);
                found.push_back(text);
                g_free(text);
            }
            g_variant_unref(args);
        }
        g_variant_iter_free(it);
        g_variant_unref(r);
        return found;
    }

private:
    GDBusConnection* bus_;

    // Silent on errors, unlike call(), and GIO checks the reply type.
    GVariant* query(const char* path, const char* interface, const char* method, GVariant* args, const char* type) {
        if (!bus_) return nullptr;
        return g_dbus_connection_call_sync(bus_, "org.freedesktop.login1", path, interface, method, args,
                                           G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }

    // A D-Bus error becomes a non-fatal test failure naming the method. The reply's type is not
    // checked.
    bool call(const char* path, const char* interface, const char* method, GVariant* args) {
        if (!bus_) return false;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(bus_, "org.freedesktop.login1", path, interface, method, args,
                                                      nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (error) {
            ADD_FAILURE() << method << ": " << error->message;
            g_error_free(error);
        }
        if (reply) g_variant_unref(reply);
        return reply != nullptr;
    }
};

// A dbus-daemon of the test and, when asked, the mock logind on it with its session "c7".
class PrivateBus {
public:
    explicit PrivateBus(bool withLogind) {
        int out[2];
        if (pipe(out) != 0) return;
        daemon_ = fork();
        if (daemon_ == 0) {
            // The daemon's stdout is the pipe, so the address it prints arrives as the first line
            // there.
            dup2(out[1], 1);
            close(out[0]);
            execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address", nullptr);
            _exit(127);
        }
        // With the write end closed here, fgets sees end of file if the daemon dies before
        // printing, instead of blocking.
        close(out[1]);
        char line[512] = {0};
        FILE* in = fdopen(out[0], "r");
        if (in && fgets(line, sizeof line, in)) address = line;
        if (in) fclose(in);
        while (!address.empty() && (address.back() == '\n' || address.back() == '\r')) address.pop_back();
        // ready stays false for a bus without logind, even though address is set; such callers use
        // address alone.
        if (address.empty() || !withLogind) return;
        // Built before the fork, so the child only has to open and exec. The mock's stdout goes to
        // /dev/null.
        testutil::ChildExec exec(kPython, {"-m", "dbusmock", "--system", "--template", "logind"},
                                 {{"DBUS_SYSTEM_BUS_ADDRESS", address}});
        exec.outputTo("/dev/null", {1});
        mock_ = fork();
        if (mock_ == 0) exec.run();
        MockLogind logind(address);
        // Waits up to 200 × 50 ms = 10 s for the mock to own its name.
        for (int i = 0; i < 200 && !logind.up(); ++i) usleep(50000);
        // ready is true only when the name is owned and the session was added.
        ready = logind.up() && logind.addSession();
    }
    ~PrivateBus() {
        // Stops the mock first, then the daemon. A pid of -1, never started, is skipped.
        for (pid_t p : {mock_, daemon_})
            if (p > 0) {
                kill(p, SIGTERM);
                waitpid(p, nullptr, 0);
            }
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    std::string address;
    bool ready = false;

private:
    pid_t daemon_ = -1, mock_ = -1;
};

inline bool available() {
    // Both must hold: python3 is executable and it can import dbusmock. system() returns 0 only
    // when python exits with 0.
    return access(kPython, X_OK) == 0 && system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") == 0;
}

}  // namespace mocklogind
