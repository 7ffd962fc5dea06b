#pragma once
// The unlock screen: a fixed 514 x 470 picture panel in the middle of the screen with the live
// video, two gauges and the password field, and the keyboard handling that checks the account's
// password on Enter.
#include <wx/modalhook.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/core/LockKeeper.h"
#include "app/gui/KeeperKeys.h"
#include "app/gui/KeyDecoder.h"
#include "app/gui/UnlockDialog.h"

class CustomGauge;
class wxLog;
class ImagePanel;
class VideoWindow;

class TarveloUnlockDialog : public UnlockDialog, private wxModalDialogHook {
public:
    TarveloUnlockDialog(UnlockHost& host, wxWindow* parent);
    ~TarveloUnlockDialog() override;

    // The keyboard reaches the screen: its own grab, or the keeper's keys.
    bool hasKeyboard() const { return keyboardGrabbed || keeperKeys.active(); }
    bool hasPointer() const { return pointerGrabbed; }

    void onVerificationStarted() override;
    void showMessage(const wxString& text) override;
    void clearPassword() override;
    void setMode(int mode) override;
    void showDetectionConfidence(int value) override;
    void showVerificationResult(int value) override;
    void refreshGauges() override;
    HWND videoWindowHandle() override;
    wxString password() override;

    void onSize(wxSizeEvent& event);
    // The toolkit's keys, taken only while the screen holds the keyboard itself.
    void onKeyDown(wxKeyEvent& event);
    // Every key the screen takes, from the toolkit or from the keeper, decoded by one KeyDecoder:
    // the password field changes as the attempt says (UnlockAttempt::passwordEdit), nothing pasted,
    // and a key past the password's bound is said under the panel; an open box takes Enter,
    // Escape and space.
    void onTypedKey(const TypedKey& typed);

    ImagePanel* backgroundPanel = nullptr;
    VideoWindow* videoWindow = nullptr;
    wxControl* idleWindow = nullptr;
    CustomGauge* detectionGauge = nullptr;
    CustomGauge* verificationGauge = nullptr;
    wxTextCtrl* passwordField = nullptr;
    wxStaticText* helpText = nullptr;

protected:
    void showInvalidPassword(const std::string& text, const std::string& caption) override;
    // While the password is checked the field takes nothing and the line under the panel says so.
    void showPasswordCheck(bool running) override;

private:
    void layout(int W, int H);
    void centrePanelOnScreen();
    void placeHelpText();
    void setHelpText(const wxString& text);
    wxString helpLine;  // the help line's own text, shown again after a check
    // The help line says that the password is too long, or says its own text again.
    void sayTooLong(bool tooLong);
    bool tooLongSaid = false;
    void grabInput();
    // The screen's own grab, taken or refused (judged by ownGrab): another program's hold is said
    // and told.
    void judgeOwnGrab(void* seat, void* window, bool held);
    // What another program holds (lockcover::kHeldElsewhere, kPointerHeldElsewhere bits), said on
    // the help line; 0 the help line again.
    void sayHeldElsewhere(uint16_t held);
    static std::string heldDevices(uint16_t held);
    // The toolkit's X events, before its own handling: a window of the screen that another client
    // unmapped is mapped again.
    static int onXEvent(void* xevent, void* event, void* data);
    unsigned long windowsHidden = 0;
    // Lets the screen's own grab go, if it holds one.
    void releaseGrab();
    // The keeper is gone: the screen holds the lock itself (heartbeat::holdTheLock) and takes its
    // keys from that lock's cover.
    void holdTheLockHere();
    // The keys of that pipe (-1: the keeper's, named in the environment) to the password.
    void takeKeys(int pipe);
    static constexpr int kGrabTimerId = 2;
    // GDK's seat capabilities: all, the keyboard alone, the pointer alone.
    static constexpr unsigned kSeatAll = 15, kSeatKeyboard = 8, kSeatPointer = 1;
    lockkeeper::OwnGrab ownGrab;
    wxTimer grabTimer;
    void* xDisplay = nullptr;
    unsigned long xWindow = 0;
    bool keyboardGrabbed = false;
    bool pointerGrabbed = false;
    std::unique_ptr<KeyDecoder> keyDecoder;
    KeeperKeys keeperKeys;
    // Every modal box shown while the screen lives (its refusal, the toolkit's): made to show above
    // the cover before its first map, and the innermost one takes the keys.
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;
    std::vector<wxDialog*> openBoxes;  // innermost last
    // The toolkit's messages and failed checks go to the log while the screen lives; what took
    // them before.
    std::function<void(const std::string&)> toolkitSaidBefore;
    wxLog* toolkitLogBefore = nullptr;
    wxAssertHandler_t toolkitCheckBefore = nullptr;

    wxDECLARE_ABSTRACT_CLASS(TarveloUnlockDialog);
    wxDECLARE_EVENT_TABLE();
};
