#pragma once
// SIGINT, SIGTERM and SIGHUP (a terminal's Ctrl+C or close, a session's end) end the tray instance
// as its Exit menu item does, so that its shutdown puts the screen saver back. GLib's loop, which
// the toolkit runs on, turns each signal into a call on the GUI thread: no code of ours runs in a
// signal handler. A modal dialog (the settings dialog opened at start, a message box) would keep
// the main loop from ending: those that run are asked to close, as the window manager would.
#include <functional>
#include <vector>

#include <wx/modalhook.h>
#include <wx/timer.h>

class EndSignals : private wxTimer, private wxModalDialogHook {
public:
    // Watches the signals from now on. At the first one, received(signal) is called; then, at once
    // and every 100 ms until the process ends, the innermost modal dialog is asked to close and,
    // while mayEnd() says so, end() is called (it ends the main loop, which a modal loop above it
    // holds up). A start-up that has not reached the main loop asks endsNow().
    EndSignals(std::function<void(int)> received, std::function<bool()> mayEnd, std::function<void()> end);
    ~EndSignals() override;
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // A signal came and mayEnd() says the end may come now.
    bool endsNow() const { return signal != 0 && mayEnd(); }

private:
    struct Watch {
        EndSignals* owner;
        int number;
        unsigned source;
    };
    static int onSignal(void* watch);
    void Notify() override;
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

    std::function<void(int)> received;
    std::function<bool()> mayEnd;
    std::function<void()> end;
    Watch watches[3];
    std::vector<wxDialog*> modal;  // innermost last
    int signal = 0;
};
