#include "app/gui/TarveloUnlockDialog.h"
#include "app/gui/UnlockHeartbeat.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/image.h>
#include <wx/log.h>

#include "app/capture/FaceVerificatorGraphManager.h"
#include "app/capture/Notifications.h"
#include "app/core/LockKeeper.h"
#include "app/core/ProductConstants.h"
#include "app/core/SessionGuardCore.h"
#include "app/gui/CustomControls.h"
#include "app/gui/ToolkitCalls.h"
#include "app/gui/WindowBridge.h"
#include "platform/kernel.h"
#include "src/Logger.h"

wxIMPLEMENT_ABSTRACT_CLASS(TarveloUnlockDialog, UnlockDialog);

wxBEGIN_EVENT_TABLE(TarveloUnlockDialog, UnlockDialog)
    EVT_KEY_DOWN(TarveloUnlockDialog::onKeyDown)
    EVT_SIZE(TarveloUnlockDialog::onSize)
wxEND_EVENT_TABLE()

namespace {
constexpr int kPanelWidth = 514, kPanelHeight = 470;
constexpr int kMessageMargin = 20;  // on either side of the message in the panel
// The refused password's box: its text at most this wide, and no wider or taller than the screen
// less room for the box's icon, button, margins and borders.
constexpr int kRefusalWidth = 800, kRefusalMargins = 200;

// The text with its lines broken at blanks (inside a word too long for a line of its own) so that
// no line is wider than width in the window's font.
wxString wrapToWidth(wxWindow* window, const wxString& text, int width) {
    wxClientDC dc(window);
    dc.SetFont(window->GetFont());
    auto fits = [&](const wxString& line) {
        wxCoord w = 0, h = 0;
        dc.GetTextExtent(line, &w, &h);
        return w <= width;
    };
    wxString out;
    const wxArrayString paragraphs = wxSplit(text, '\n', '\0');
    for (size_t p = 0; p < paragraphs.size(); ++p) {
        if (p) out += '\n';
        wxString line;
        for (wxString word : wxSplit(paragraphs[p], ' ', '\0')) {
            const wxString joined = line.empty() ? word : line + ' ' + word;
            if (fits(joined)) {
                line = joined;
                continue;
            }
            if (!line.empty()) out += line + '\n';
            line.clear();
            while (!fits(word)) {
                size_t n = 1;
                while (n < word.length() && fits(word.Left(n + 1))) ++n;
                out += word.Left(n) + '\n';
                word = word.Mid(n);
            }
            line = word;
        }
        out += line;
    }
    return out;
}

struct XWindowOf {
    void* display = nullptr;  // null off X
    unsigned long window = 0;
};
XWindowOf xWindowOf(wxWindow* shown) {
    void* gdkWindow = nullptr;
    if (shown->GetHandle()) {
        gtk_widget_realize(shown->GetHandle());
        gdkWindow = gtk_widget_get_window(shown->GetHandle());
    }
    if (!gdkWindow) return {};
    return {gdk_x11_display_get_xdisplay(gdk_window_get_display(gdkWindow)), gdk_x11_window_get_xid(gdkWindow)};
}
// Every window the screen shows is override-redirect from its first map, as the lock's windows are:
// no window manager frames it (a frame is no window of the lock's processes, and the cover keeps
// it below), so the cover keeps it above with the screen's other windows. Its X window.
XWindowOf keepAboveTheCover(wxWindow* shown) {
    const XWindowOf x = xWindowOf(shown);
    tarvelo_platform::setLockScreenWindow(x.display, x.window);
    return x;
}

// While a screen lives, the toolkit's own messages and failed checks go to its log: the toolkit
// would show them in boxes of its own (native ones, its assertion dialog) that neither the modal
// hook nor the keeper's keys reach, framed and hidden by a window manager.
std::function<void(const std::string&)> g_toolkitSays;

class ToolkitLog : public wxLog {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& text, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Message && g_toolkitSays)
            g_toolkitSays("WARNING: The toolkit said: " + text.utf8_string());
    }
};

void toolkitCheckFailed(const wxString& file, int line, const wxString& function, const wxString& condition,
                        const wxString& message) {
    if (g_toolkitSays)
        g_toolkitSays(wxString::Format("ERROR: A check of the toolkit failed in %s (%s:%d): %s %s", function, file,
                                       line, condition, message)
                          .utf8_string());
}

// The count that ends what a stack said past its bounds, "(N more lines)"; 0 for any other line.
unsigned long stackCount(const wxString& line) {
    wxString rest;
    unsigned long count = 0;
    if (!line.StartsWith("(", &rest) || !(rest.EndsWith(" more lines)") || rest.EndsWith(" more line)"))) return 0;
    return rest.BeforeFirst(' ').ToULong(&count) ? count : 0;
}

// The text broken into lines no wider than width, and of its own lines as many whole as fit that
// height in the window's font (the first always); a last line counts the lines not shown, those the
// stack's own count stands for among them.
wxString linesThatFit(wxWindow* window, const wxString& text, int width, int height) {
    wxClientDC dc(window);
    dc.SetFont(window->GetFont());
    wxCoord w = 0, line = 0;
    dc.GetTextExtent("Ag", &w, &line);
    const size_t most = std::max<size_t>(2, size_t(height / std::max(line, 1)));
    const wxArrayString lines = wxSplit(text, '\n', '\0');
    std::vector<wxString> wrapped;
    std::vector<size_t> rows;
    size_t total = 0;
    for (const wxString& own : lines) {
        wrapped.push_back(wrapToWidth(window, own, width));
        rows.push_back(size_t(wrapped.back().Freq('\n')) + 1);
        total += rows.back();
    }
    size_t shown = 0, used = 0;
    const size_t room = total <= most ? most : most - 1;  // the count takes a line
    while (shown < lines.size() && (shown == 0 || used + rows[shown] <= room)) used += rows[shown++];
    wxString out;
    for (size_t i = 0; i < shown; ++i) out += (i ? "\n" : "") + wrapped[i];
    if (shown == lines.size()) return out;
    const unsigned long counted = stackCount(lines.Last());
    const size_t hidden = lines.size() - shown + (counted ? counted - 1 : 0);
    return out + wxString::Format(hidden == 1 ? "\n(%zu more line)" : "\n(%zu more lines)", hidden);
}
}  // namespace

TarveloUnlockDialog::TarveloUnlockDialog(UnlockHost& host, wxWindow* parent) : UnlockDialog(host, parent) {
    SessionGuardCore& core = host.core();
    const Configuration& config = core.config;
    const int W = static_cast<int>(config.getFormatWidth()), H = static_cast<int>(config.getFormatHeight());
    SetBackgroundColour(*wxWHITE);

    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    wxBitmap* background = nullptr;
    {
        wxLogNull quiet;
        wxImage image;
        if (wxFileName::FileExists("Tarvelo_Background.png") && image.LoadFile("Tarvelo_Background.png"))
            background = new wxBitmap(image);
    }
    backgroundPanel = new ImagePanel(this, wxID_ANY, wxDefaultPosition, wxSize(kPanelWidth, kPanelHeight),
                                     wxTAB_TRAVERSAL, "panel");
    if (background) backgroundPanel->setBitmap(background);
    backgroundPanel->SetOwnFont(wxFont(8, wxFONTFAMILY_DECORATIVE, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_NORMAL, false,
                                       "Comic Sans MS"));
    centrePanelOnScreen();

    videoWindow = new VideoWindow(backgroundPanel, wxPoint(80, 170), wxSize(W, H));
    videoWindow->SetBackgroundColour(wxColour(40, 40, 40));
    idleWindow = new wxControl(backgroundPanel, wxID_ANY, wxPoint(80, 170), wxSize(W, H), wxBORDER_NONE,
                               wxDefaultValidator, "control");
    idleWindow->SetBackgroundColour(wxColour(40, 40, 40));
    idleWindow->Hide();

    detectionGauge = new CustomGauge(backgroundPanel, wxID_ANY, gaugeThousandths(config.maxDetectionConfidence), 0, -1,
                                     wxPoint(W + 94, 170), wxSize(10, H), 1, true, wxDefaultValidator, "gauge");
    detectionGauge->SetForegroundColour(*wxRED);
    detectionGauge->setBorderColour(wxColour(183, 183, 183));
    detectionGauge->SetBackgroundColour(*wxWHITE);
    detectionGauge->SetToolTip("Detection level (Green = Very good, Yellow = Good, Red = Bad)");

    verificationGauge = new CustomGauge(backgroundPanel, wxID_ANY, gaugeThousandths(config.maxVerificationConfidence),
                                        -500, gaugeThousandths(config.badVerificationConfidence), wxPoint(W + 103, 170), wxSize(10, H), 1,
                                        true, wxDefaultValidator, "gauge");
    verificationGauge->SetForegroundColour(*wxRED);
    verificationGauge->setBorderColour(wxColour(183, 183, 183));
    verificationGauge->SetBackgroundColour(*wxWHITE);
    verificationGauge->setMarkerColour(wxColour(183, 183, 183));
    verificationGauge->SetToolTip("Verification level (Green, Yellow = Authentified, Red = Not authentified)");

    std::string domain, user;
    core.currentWindowsUser(domain, user);
    const wxSize label =
        backgroundPanel->setLabel(0, wxString::Format("Locked by %s, password: ", wxString::FromUTF8(user)),
                                  wxPoint(80, H + 180));
    const int width = W + 33 - label.x;
    passwordField = new wxTextCtrl(backgroundPanel, wxID_ANY, "", wxDefaultPosition,
                                   width < 50 ? wxDefaultSize : wxSize(width, -1),
                                   wxBORDER_SIMPLE | wxTE_PASSWORD | wxTE_PROCESS_ENTER, wxDefaultValidator, "text");
    passwordField->SetForegroundColour(*wxBLACK);
    passwordField->SetBackgroundColour(*wxWHITE);
    // Every key typed into the field reaches the dialog's key handler first, which alone edits the
    // field: it takes no paste (Ctrl+V, Shift+Insert, the middle button), menu or drop.
    passwordField->Bind(wxEVT_KEY_DOWN, &TarveloUnlockDialog::onKeyDown, this);
    passwordField->SetEditable(false);
    for (const wxEventTypeTag<wxMouseEvent>& type :
         {wxEVT_MIDDLE_DOWN, wxEVT_MIDDLE_UP, wxEVT_RIGHT_DOWN, wxEVT_RIGHT_UP})
        passwordField->Bind(type, [](wxMouseEvent&) {});
    passwordField->Bind(wxEVT_CONTEXT_MENU, [](wxContextMenuEvent&) {});
    if (passwordField->GetHandle()) gtk_drag_dest_unset(passwordField->GetHandle());
    const int fh = passwordField->GetSize().y;
    passwordField->Move(80 + label.x, (H + 180) - (fh - label.y) / 2);

    helpLine = wxString::Format("%s, if you cannot unlock the system, enter your password and %s will update your "
                                "face model!",
                                wxString::FromUTF8(user), kProductConstants[PC_PRODUCT]);
    // A tray that holds the lock itself says why, and the screen says it too.
    const std::string notice = lockkeeper::notice();
    if (!notice.empty()) {
        core.log("WARNING: " + notice);
        helpLine = wxString::FromUTF8(notice) + "\n" + helpLine;
    }
    helpText = new wxStaticText(this, wxID_ANY, helpLine, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL,
                                "staticText");
    helpText->SetForegroundColour(*wxRED);
    helpText->SetFont(backgroundPanel->GetFont());
    setHelpText(helpLine);
    passwordField->SetFocus();
    const XWindowOf x = keepAboveTheCover(this);
    xDisplay = x.display;
    xWindow = x.window;
    toolkitSaidBefore = g_toolkitSays;
    g_toolkitSays = [this](const std::string& line) { log(line); };
    toolkitLogBefore = wxLog::SetActiveTarget(new ToolkitLog);
    toolkitCheckBefore = wxSetAssertHandler(toolkitCheckFailed);
    Register();
    if (xDisplay) {
        keyDecoder = std::make_unique<KeyDecoder>(xDisplay);
        gdk_window_add_filter(nullptr, &TarveloUnlockDialog::onXEvent, this);
    }
    // Under a lock keeper the keys come from its cover, which holds the keyboard for the whole lock.
    takeKeys(-1);
    heartbeat::onKeeperGone([this] { holdTheLockHere(); });
    grabTimer.SetOwner(this, kGrabTimerId);
    Bind(wxEVT_TIMER, [this](wxTimerEvent&) { grabInput(); }, kGrabTimerId);
    Bind(wxEVT_SHOW, [this](wxShowEvent& event) {
        if (event.IsShown()) CallAfter([this] {
                ownGrab.shown(wxGetLocalTimeMillis().GetValue());
                grabInput();
            });
        event.Skip();
    });
}

TarveloUnlockDialog::~TarveloUnlockDialog() {
    if (xDisplay) gdk_window_remove_filter(nullptr, &TarveloUnlockDialog::onXEvent, this);
    wxSetAssertHandler(toolkitCheckBefore);
    delete wxLog::SetActiveTarget(toolkitLogBefore);
    g_toolkitSays = toolkitSaidBefore;
    grabTimer.Stop();
    releaseGrab();
}

int TarveloUnlockDialog::onXEvent(void* xevent, void*, void* data) {
    // Another client unmapped a window that the screen shows (the screen's own hiding of one makes
    // it no longer shown first): it is mapped again at once.
    auto* self = static_cast<TarveloUnlockDialog*>(data);
    const unsigned long unmapped = tarvelo_platform::unmappedLockScreenWindow(xevent);
    if (!unmapped) return 0;
    std::vector<wxWindow*> shown{self};
    shown.insert(shown.end(), self->openBoxes.begin(), self->openBoxes.end());
    for (wxWindow* window : shown) {
        if (!window->IsShown() || xWindowOf(window).window != unmapped) continue;
        // That client may have destroyed it since.
        gdk_x11_display_error_trap_push(gdk_display_get_default());
        const bool mapped = tarvelo_platform::mapLockScreenWindowAgain(self->xDisplay, unmapped);
        gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
        if (mapped && writtenAgainAt(++self->windowsHidden))
            self->log("WARNING: Another program hid a window of the unlock screen (" +
                      std::to_string(self->windowsHidden) + " in all), showing it again");
    }
    return 0;
}

void TarveloUnlockDialog::releaseGrab() {
    if (!keyboardGrabbed && !pointerGrabbed) return;
    void* window = GetHandle() ? gtk_widget_get_window(GetHandle()) : nullptr;
    if (window) gdk_seat_ungrab(gdk_display_get_default_seat(gdk_window_get_display(window)));
    keyboardGrabbed = pointerGrabbed = false;
}

void TarveloUnlockDialog::takeKeys(int pipe) {
    if (!keyDecoder) return;
    keeperKeys.take(
        pipe, *keyDecoder, this, [this](const TypedKey& key) { onTypedKey(key); },
        [this](uint16_t held) {
            // The screen hides the cover's own words on this monitor: it says them in its place.
            log(held ? "WARNING: Another program holds the " + heldDevices(held) + ", the screen says so"
                     : std::string("The lock holds the keyboard and the pointer again"));
            sayHeldElsewhere(held);
        },
        [this] {
            switch (heartbeat::whenKeysEnd()) {
                case heartbeat::KeysEnded::GrabHere:
                    grabInput();
                    break;
                case heartbeat::KeysEnded::AwaitTheKeeper:
                    log("The lock keeper closed this screen's keys, waiting for it to end the screen...");
                    break;
                case heartbeat::KeysEnded::HoldTheLock:
                    holdTheLockHere();
                    break;
            }
        });
}

std::string TarveloUnlockDialog::heldDevices(uint16_t held) {
    const bool keyboard = held & lockcover::kHeldElsewhere, pointer = held & lockcover::kPointerHeldElsewhere;
    return keyboard && pointer ? "keyboard and the pointer" : keyboard ? "keyboard" : "pointer";
}

void TarveloUnlockDialog::sayHeldElsewhere(uint16_t held) {
    if (!held) {
        setHelpText(helpLine);
        return;
    }
    const bool keyboard = held & lockcover::kHeldElsewhere;
    setHelpText("Another program holds the " + heldDevices(held) + ": the lock cannot take " +
                (keyboard && (held & lockcover::kPointerHeldElsewhere) ? "them" : "it") + ". What is " +
                (keyboard ? "typed" : "clicked") + " now may reach that program.");
}

void TarveloUnlockDialog::holdTheLockHere() {
    // The screen's own grab (if it held one) makes way for the cover it puts up.
    releaseGrab();
    const int keys = heartbeat::holdTheLock();
    if (keys >= 0) takeKeys(keys);
}

void TarveloUnlockDialog::grabInput() {
    if (!xDisplay || !IsShown() || keeperKeys.active()) return;
    // Another client (the lock desktop's cover until this window shows, or anyone) may hold a grab:
    // tried again every 100 ms until both are held, then kept every second.
    void* window = GetHandle() ? gtk_widget_get_window(GetHandle()) : nullptr;
    void* seat = window ? gdk_display_get_default_seat(gdk_window_get_display(window)) : nullptr;
    // Through GDK's seat: the toolkit reads input as XInput2 events, which a core grab of the same
    // client would keep from it (the screen would hold the keyboard and hear no key).
    // GDK_SEAT_CAPABILITY_ALL (pointer, touch, stylus, keyboard); 0 is GDK_GRAB_SUCCESS.
    const bool held = seat && gdk_seat_grab(seat, window, kSeatAll, 1, nullptr, nullptr, nullptr, nullptr) == 0;
    keyboardGrabbed = pointerGrabbed = held;
    grabTimer.StartOnce(keyboardGrabbed && pointerGrabbed ? 1000 : 100);
    if (seat) judgeOwnGrab(seat, window, held);
}

void TarveloUnlockDialog::judgeOwnGrab(void* seat, void* window, bool held) {
    const long long now = wxGetLocalTimeMillis().GetValue();
    if (held) {
        if (ownGrab.held()) sayHeldElsewhere(0);
        return;
    }
    if (!ownGrab.judged(now)) return;
    // Which of the two: each asked alone (and let go at once).
    const auto refused = [&](unsigned capability) {
        const bool got = gdk_seat_grab(seat, window, capability, 1, nullptr, nullptr, nullptr, nullptr) == 0;
        if (got) gdk_seat_ungrab(seat);
        return !got;
    };
    const bool keyboard = refused(kSeatKeyboard), pointer = refused(kSeatPointer);
    if (!keyboard && !pointer) return;
    const lockkeeper::OwnGrab::Refusal refusal = ownGrab.refusedElsewhere(now);
    if (refusal.first)
        log(std::string("WARNING: Another program held the ") + (keyboard ? "keyboard" : "pointer") +
            " while the unlock screen showed, it is told after the lock");
    heartbeat::heldElsewhere(keyboard, pointer);
    if (refusal.said)
        sayHeldElsewhere((keyboard ? lockcover::kHeldElsewhere : 0) | (pointer ? lockcover::kPointerHeldElsewhere : 0));
}

void TarveloUnlockDialog::centrePanelOnScreen() {
    // The middle of the screen, whatever part of it the dialog covers.
    const wxRect screen = wxDisplay(static_cast<unsigned>(std::max(wxDisplay::GetFromWindow(this), 0))).GetGeometry();
    const wxPoint topLeft(screen.x + (screen.width - kPanelWidth) / 2, screen.y + (screen.height - kPanelHeight) / 2);
    backgroundPanel->Move(ScreenToClient(topLeft));
}

void TarveloUnlockDialog::placeHelpText() {
    // Centred under the panel, which stands in the middle of the screen.
    const int middle = backgroundPanel->GetPosition().x + kPanelWidth / 2;
    helpText->Move(middle - helpText->GetSize().x / 2, backgroundPanel->GetPosition().y + kPanelHeight + 40);
}

void TarveloUnlockDialog::setHelpText(const wxString& text) {
    // No wider than the panel above it (a long user name would run past it), in the panel's font.
    const wxString wrapped = wrapToWidth(helpText, text, kPanelWidth);
    helpText->SetLabel(wrapped);
    wxClientDC dc(helpText);
    dc.SetFont(helpText->GetFont());
    helpText->SetSize(dc.GetMultiLineTextExtent(wrapped));
    placeHelpText();
    helpText->Refresh();
}

void TarveloUnlockDialog::sayTooLong(bool tooLong) {
    if (tooLong == tooLongSaid) return;
    tooLongSaid = tooLong;
    setHelpText(tooLong ? wxString("The password is too long: no more characters are taken.") : helpLine);
}

void TarveloUnlockDialog::showPasswordCheck(bool running) {
    passwordField->SetEditable(!running);
    tooLongSaid = false;
    setHelpText(running ? wxString("Checking your password, please wait...") : helpLine);
    if (!running) passwordField->SetFocus();
}

void TarveloUnlockDialog::layout(int W, int H) {
    videoWindow->SetSize(80, 170, W, H);
    idleWindow->SetSize(80, 170, W, H);
    detectionGauge->SetSize(W + 94, 170, 10, H);
    verificationGauge->SetSize(W + 103, 170, 10, H);
    backgroundPanel->setLabelPosition(0, wxPoint(80, H + 180));
    const wxSize label = backgroundPanel->getLabelSize(0);
    const int fh = passwordField->GetSize().y;
    passwordField->SetSize(80 + label.x, (H + 180) - (fh - label.y) / 2, std::max(W + 33 - label.x, 50), fh);
    placeHelpText();
    backgroundPanel->Refresh();
}

void TarveloUnlockDialog::onVerificationStarted() {
    const Configuration& config = host.core().config;
    int32_t w = 0, h = 0;
    FaceVerificatorGraphManager* graphManager = getGraphManager();
    if (!graphManager || !graphManager->getVideoSize(w, h) || w <= 0 || h <= 0) {
        w = static_cast<int32_t>(config.getFormatWidth());
        h = static_cast<int32_t>(config.getFormatHeight());
    }
    layout(w, h);
}

void TarveloUnlockDialog::showMessage(const wxString& text) {
    videoWindow->Hide();
    idleWindow->Hide();
    detectionGauge->Hide();
    verificationGauge->Hide();
    // A message wider than the panel would be cut at both edges: it is broken into lines that fit.
    const wxSize size =
        backgroundPanel->setLabel(1, wrapToWidth(backgroundPanel, text, kPanelWidth - 2 * kMessageMargin), wxDefaultPosition);
    backgroundPanel->setLabelPosition(
        1, wxPoint((kPanelWidth - size.x) / 2, 170 + (videoWindow->GetSize().y - size.y) / 2));
    backgroundPanel->Refresh();
    passwordField->SetFocus();
}

void TarveloUnlockDialog::clearPassword() {
    passwordField->SetValue("");
    sayTooLong(false);
}

void TarveloUnlockDialog::setMode(int newMode) {
    if (newMode == MODE_SCREENSAVER) {
        idleWindow->Show();
        videoWindow->Hide();
        detectionGauge->setValue(detectionGauge->getMinimum());
        verificationGauge->setValue(verificationGauge->getMinimum());
        detectionGauge->SetForegroundColour(*wxRED);
        verificationGauge->SetForegroundColour(*wxRED);
        detectionGauge->Refresh();
        verificationGauge->Refresh();
    } else if (newMode == MODE_DETECTION) {
        videoWindow->Show();
        idleWindow->Hide();
    }
}

void TarveloUnlockDialog::showDetectionConfidence(int value) {
    const Configuration& config = host.core().config;
    detectionGauge->colourByScore(value, gaugeThousandths(config.badDetectionConfidence),
                                  gaugeThousandths(config.goodDetectionConfidence));
    detectionGauge->setValue(value);
    detectionGauge->Refresh();
}

void TarveloUnlockDialog::showVerificationResult(int value) {
    const Configuration& config = host.core().config;
    verificationGauge->colourByScore(value, gaugeThousandths(config.badVerificationConfidence),
                                     gaugeThousandths(config.goodVerificationConfidence));
    verificationGauge->setValue(value);
    verificationGauge->Refresh();
}

void TarveloUnlockDialog::refreshGauges() {
    detectionGauge->Refresh();
    detectionGauge->Update();
    verificationGauge->Refresh();
    verificationGauge->Update();
}

HWND TarveloUnlockDialog::videoWindowHandle() { return windowHandle(videoWindow); }

wxString TarveloUnlockDialog::password() { return passwordField->GetValue(); }

void TarveloUnlockDialog::onSize(wxSizeEvent& event) {
    if (backgroundPanel) {
        centrePanelOnScreen();
        if (helpText) placeHelpText();
    }
    event.Skip();
}

void TarveloUnlockDialog::showInvalidPassword(const std::string& text, const std::string& caption) {
    // The toolkit's box is as large as its text: the text is broken into lines as the screen's
    // others are, to what the screen holds beside the box's icon, button and margins. What a stack
    // said may still be taller: its last lines give way (the sentence is first), and are counted.
    const wxRect screen = wxDisplay(static_cast<unsigned>(std::max(wxDisplay::GetFromWindow(this), 0))).GetGeometry();
    const wxString shown = linesThatFit(this, wxString::FromUTF8(text),
                                        std::min(screen.width - kRefusalMargins, kRefusalWidth),
                                        screen.height - kRefusalMargins);
    // The toolkit's own box: the keeper's keys can close it, where a native one hears no key.
    wxGenericMessageDialog box(this, shown, wxString::FromUTF8(caption), wxOK | wxICON_ERROR);
    box.ShowModal();
}

int TarveloUnlockDialog::Enter(wxDialog* dialog) {
    if (dialog == this) return wxID_NONE;
    keepAboveTheCover(dialog);
    openBoxes.push_back(dialog);
    return wxID_NONE;
}

void TarveloUnlockDialog::Exit(wxDialog* dialog) {
    openBoxes.erase(std::remove(openBoxes.begin(), openBoxes.end(), dialog), openBoxes.end());
}

void TarveloUnlockDialog::onKeyDown(wxKeyEvent& event) {
    // Without the keyboard grab a key may come from anywhere (another client's synthetic event),
    // and under a keeper every key comes from its cover: the toolkit's keys are then none of ours.
    if (!keyboardGrabbed || keeperKeys.active() || !keyDecoder) return;
    // The press's own state (the toolkit's raw flags are its X keycode); the keyboard's now without it.
    unsigned state = 0;
    void* current = gtk_get_current_event();
    if (!current || !gdk_event_get_state(current, &state)) state = keyDecoder->currentState();
    if (current) gdk_event_free(current);
    onTypedKey(keyDecoder->decode(event.GetRawKeyFlags(), state));
}

void TarveloUnlockDialog::onTypedKey(const TypedKey& typed) {
    // While a password is checked the field takes no key and no second password.
    if (attempt.isCheckingPassword()) return;
    if (!openBoxes.empty()) {
        if (typed.enter || typed.escape || typed.text == " ") openBoxes.back()->EndModal(wxID_OK);
        return;
    }
    // The field holds at most the password's bound: each key costs alike, however much was typed.
    switch (attempt.passwordEdit(typed, passwordField->GetValue().utf8_str().length())) {
    case PasswordEdit::EraseLast:
        if (const long end = passwordField->GetLastPosition(); end > 0) passwordField->Remove(end - 1, end);
        sayTooLong(false);
        break;
    case PasswordEdit::Add:
        passwordField->AppendText(wxString::FromUTF8(typed.text));
        break;
    case PasswordEdit::TooLong:
        sayTooLong(true);
        break;
    case PasswordEdit::None:
        break;
    }
    attempt.onKey(typed.enter, typed.enter ? password().ToStdString(wxConvUTF8) : std::string());
}
