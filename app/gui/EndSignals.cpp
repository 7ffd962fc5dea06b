#include "app/gui/EndSignals.h"

#include <algorithm>
#include <csignal>

#include <wx/dialog.h>

#include "app/gui/ToolkitCalls.h"


EndSignals::EndSignals(std::function<void(int)> receivedHandler, std::function<bool()> mayEndCheck,
                       std::function<void()> endHandler)
    : received(std::move(receivedHandler)), mayEnd(std::move(mayEndCheck)), end(std::move(endHandler)),
      watches{{this, SIGINT, 0}, {this, SIGTERM, 0}, {this, SIGHUP, 0}} {
    for (Watch& watch : watches) watch.source = g_unix_signal_add(watch.number, &EndSignals::onSignal, &watch);
    Register();
}

EndSignals::~EndSignals() {
    Stop();
    Unregister();
    for (Watch& watch : watches)
        if (watch.source) g_source_remove(watch.source);
}

int EndSignals::onSignal(void* data) {
    Watch& watch = *static_cast<Watch*>(data);
    EndSignals& self = *watch.owner;
    // A second signal changes nothing: the end is under way, or waits for the lock to end.
    if (self.signal) return 1;
    self.signal = watch.number;
    self.received(watch.number);
    self.Notify();
    self.Start(100);
    return 1;
}

void EndSignals::Notify() {
    // The innermost only: an outer dialog's close is handled once the inner one's loop is over.
    if (!modal.empty()) {
        void* widget = modal.back()->GetHandle();
        if (widget && gtk_widget_get_window(widget)) gtk_window_close(widget);
    }
    if (endsNow()) end();
}

int EndSignals::Enter(wxDialog* dialog) {
    modal.push_back(dialog);
    return wxID_NONE;
}

void EndSignals::Exit(wxDialog* dialog) { modal.erase(std::remove(modal.begin(), modal.end(), dialog), modal.end()); }
