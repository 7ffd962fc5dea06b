// The unlock screen on real widgets: its layout, the modes and their idle timer, the filter
// notifications, and the password check on Enter.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include <wx/display.h>
#include <wx/msgdlg.h>
#include <wx/generic/msgdlgg.h>
#include <wx/stattext.h>

#include "app/capture/Notifications.h"
#include "app/core/LockKeeper.h"
#include "app/core/LogonVerdict.h"
#include "app/gui/CustomControls.h"
#include "app/gui/TarveloUnlockDialog.h"
#include "app/gui/ToolkitCalls.h"
#include "app/gui/WindowBridge.h"
#include "platform/kernel.h"
#include "gui_harness.h"
#include "platform/cover/LockCover.h"
#include "platform/logon_messages.h"
#include "fresh_process.h"
#include "private_display.h"
#include "test_app.h"
#include "tests/common/password_cases.h"
#include "read_file.h"

// Last: Xlib's macros would clash with the headers above.
#include "x_input_clients.h"

using testutil::readFile;

namespace {

class ScriptedUnlockDialog : public TarveloUnlockDialog {
public:
    ScriptedUnlockDialog() : TarveloUnlockDialog(testApp(), nullptr) {}
    int invalidShown = 0;
    wxString refusal, refusalCaption;
    DWORD now = 0, lastInput = 0;
    void setModeForTest(int m) { attempt.setModeForTest(m); }
    bool checking() const { return attempt.isCheckingPassword(); }
    // A key as the decoder gives it: Enter, or the character it types.
    void key(int code) {
        TypedKey typed;
        typed.enter = code == WXK_RETURN || code == WXK_NUMPAD_ENTER;
        if (!typed.enter) typed.text = std::string(1, char(code));
        onTypedKey(typed);
    }
    void tick() {
        wxTimer timer;
        wxTimerEvent event(timer);
        onIdleTimer(event);
    }

protected:
    void showInvalidPassword(const std::string& text, const std::string& caption) override {
        ++invalidShown;
        refusal = wxString::FromUTF8(text);
        refusalCaption = wxString::FromUTF8(caption);
    }
    bool readIdleClock(DWORD& n, DWORD& last) override {
        n = now;
        last = lastInput;
        return true;
    }
};

class UnlockDialogTest : public testing::Test {
protected:
    ~UnlockDialogTest() override {
        endKeys();
        if (keyMap) XCloseDisplay(keyMap);
    }
    void SetUp() override { start(); }
    // The screen as a keeper starts it when keys >= 0: its keys come down that pipe (its read end).
    void start(int keys = -1) {
        if (keys >= 0) setenv(lockkeeper::kKeysVariable, std::to_string(keys).c_str(), 1);
        app().reset();
        app().config.cameraName.clear();  // no graph: the message and the password only
        app().config.verificationIdleDelay = 300000;
        dialog = new ScriptedUnlockDialog();
        dialog->Show();
        guitest::pump(100);
    }
    void TearDown() override {
        if (!closed()) {
            dialog->Hide();
            delete dialog;
        }
        guitest::pump(50);
        app().reset();
        // A cover a test put up stays when the test ends early (covers outlive their process).
        lockcover::closeKeyPipe();
        lockcover::hide();
    }
    // The screen again, under a keeper whose key pipe the test writes (send, endKeys).
    void restartUnderKeeper() {
        int keys[2];
        ASSERT_EQ(::pipe(keys), 0);
        keysIn = keys[1];
        keyMap = XOpenDisplay(nullptr);
        ASSERT_NE(keyMap, nullptr);
        TearDown();
        start(keys[0]);
    }
    // A key as the keeper's cover passes it down the pipe, that many times (no keysym: a record
    // without a key, as the cover's notes are).
    void send(KeySym keysym, unsigned state = 0, int times = 1) {
        const lockcover::KeyRecord record{uint8_t(keysym ? XKeysymToKeycode(keyMap, keysym) : 0), 0, uint16_t(state)};
        for (int i = 0; i < times; ++i) ASSERT_EQ(::write(keysIn, &record, sizeof record), ssize_t(sizeof record));
    }
    // The keeper's end of the pipe closes.
    void endKeys() {
        if (keysIn >= 0) ::close(keysIn);
        keysIn = -1;
    }
    bool closed() { return app().lines.has("Closing the Unlock dialog..."); }
    // Runs the loop until the password check has answered (the dialog may have closed and gone
    // then); false when it never did.
    bool waitForTheCheck() {
        for (int i = 0; i < 600; ++i) {
            if (closed() || !dialog->checking()) return true;
            guitest::pump(50);
        }
        return false;
    }
    // Runs the loop until the state holds; false when it did not within 5 s.
    bool waitFor(const std::function<bool()>& state) {
        for (int i = 0; i < 250 && !state(); ++i) guitest::pump(20);
        return state();
    }
    TestApp& app() { return testApp(); }
    ScriptedUnlockDialog* dialog = nullptr;
    int keysIn = -1;             // the keeper's end of the key pipe
    Display* keyMap = nullptr;   // the keyboard map the keys are sent with
};

TEST_F(UnlockDialogTest, LayoutWithoutCameraShowsTheMessageAndKeepsThePassword) {
    EXPECT_TRUE(app().lines.has("Disabling Task switching..."));
    EXPECT_TRUE(app().lines.has("No webcam selected or found"));
    EXPECT_FALSE(dialog->videoWindow->IsShown());
    EXPECT_FALSE(dialog->detectionGauge->IsShown());
    EXPECT_TRUE(dialog->passwordField->IsShown());
    const wxSize panel = dialog->backgroundPanel->GetSize();
    EXPECT_EQ(panel, wxSize(514, 470));
    // The panel in the middle of the screen; the message centred on the panel.
    const wxRect screen = dialog->backgroundPanel->GetScreenRect();
    int sw = 0, sh = 0;
    wxDisplaySize(&sw, &sh);
    EXPECT_NEAR(screen.x, (sw - 514) / 2, 1);
    EXPECT_NEAR(screen.y, (sh - 470) / 2, 1);
    const auto& message = dialog->backgroundPanel->getLabels().at(1);
    EXPECT_EQ(message.x, (514 - message.width) / 2);
    EXPECT_EQ(message.text, "You didn't selected a webcam, or\nnone was found!");
    // The field ends at the right edge of the verification gauge: 80 + label + (W + 33 - label).
    EXPECT_EQ(dialog->passwordField->GetRect().GetRight() + 1, 80 + 320 + 33);
    // The help line under the panel is no wider than the panel, whatever the user's name.
    const wxRect help = dialog->helpText->GetScreenRect();
    EXPECT_GE(help.GetLeft(), screen.GetLeft());
    EXPECT_LE(help.GetRight(), screen.GetRight());
    wxString helpLine = dialog->helpText->GetLabel();
    helpLine.Replace("\n", " ");
    EXPECT_TRUE(helpLine.EndsWith(", if you cannot unlock the system, enter your password and Tarvelo will update your "
                                  "face model!"))
        << helpLine;
    guitest::screenshot(dialog, "unlock_no_camera");
    // Shown, the screen keeps the keyboard and the pointer for itself.
    EXPECT_TRUE(dialog->hasKeyboard());
    EXPECT_TRUE(dialog->hasPointer());
}

// The replay camera with the world model itself as the user's: it reads, and scores every face 0,
// below the acceptance. Returns the user model's path.
std::string useReplayCamera(TestApp& app) {
    app.reset();
    app.config.cameraName = guitest::replayCameraName();
    EXPECT_TRUE(app.createUserInfo("None", "None", 2000, true));
    const std::string model = app.userModelPath();
    (void)std::system(("mkdir -p '" + model.substr(0, model.rfind('/')) + "' && cp '" + app.config.worldModel +
                       "' '" + model + "'")
                          .c_str());
    return model;
}

TEST(UnlockScreenTest, LiveVideoInThePanel) {
    if (guitest::replayCameraName().empty()) GTEST_SKIP() << "no video data for the replay camera";
    TestApp& app = testApp();
    const std::string model = useReplayCamera(app);
    ScriptedUnlockDialog* dialog = new ScriptedUnlockDialog();
    dialog->Show();
    for (int i = 0; i < 100 && dialog->videoWindow->framesShown() < 5; ++i) guitest::pump(50);
    EXPECT_GE(dialog->videoWindow->framesShown(), 5u);
    EXPECT_TRUE(dialog->videoWindow->IsShown());
    for (int i = 0; i < 100 && dialog->getMode() == UnlockDialog::MODE_STARTING; ++i) guitest::pump(50);
    EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_DETECTION);
    guitest::screenshot(dialog, "unlock_screen_live");
    // A close that is not an unlock is refused, forced or not.
    dialog->Close(false);
    dialog->Close(true);
    guitest::pump(100);
    EXPECT_TRUE(app.lines.has("WARNING: Close request refused, the session stays locked"));
    EXPECT_FALSE(app.lines.has("Closing the Unlock dialog..."));
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_EQ(app.unlockStatus, kStillLocked);
    dialog->Hide();
    delete dialog;
    std::remove(model.c_str());
    app.config.cameraName.clear();
    app.reset();
}

// A face accepted while the user types does not open the lock: the keyboard mode holds until no key
// came for its idle time, then the face opens it again (the verifier re-armed).
TEST(UnlockScreenTest, NoFaceOpensTheLockWhileAPasswordIsTyped) {
    if (guitest::replayCameraName().empty()) GTEST_SKIP() << "no video data for the replay camera";
    TestApp& app = testApp();
    const std::string model = useReplayCamera(app);
    app.config.verificationIdleDelay = 300000;
    ScriptedUnlockDialog* dialog = new ScriptedUnlockDialog();
    dialog->Show();
    for (int i = 0; i < 200 && dialog->getMode() == UnlockDialog::MODE_STARTING; ++i) guitest::pump(50);
    ASSERT_EQ(dialog->getMode(), UnlockDialog::MODE_DETECTION);
    ASSERT_NE(dialog->getGraphManager(), nullptr);
    for (int key : {'s', 'e', 'c'}) {
        dialog->key(key);
        EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_KEYBOARD);
        EXPECT_TRUE(dialog->getIdleTimer()->IsOneShot());
        EXPECT_EQ(dialog->getIdleTimer()->GetInterval(), static_cast<int>(UnlockAttempt::kKeyboardIdleTime));
        EXPECT_TRUE(dialog->MSWWindowProc(WM_FACE_AUTHENTICATED, 900, 0));
        EXPECT_FALSE(app.lines.has("Closing the Unlock dialog..."));
    }
    int keyLines = 0;
    for (const std::string& line : app.lines.plain()) keyLines += line == "Event: KeyDown";
    EXPECT_EQ(keyLines, 1) << "one line for the password, none per key";
    // No key for the keyboard's idle time.
    dialog->tick();
    EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_DETECTION);
    EXPECT_EQ(dialog->getIdleTimer()->GetInterval(), 300000);
    EXPECT_TRUE(dialog->MSWWindowProc(WM_FACE_AUTHENTICATED, 900, 0));
    EXPECT_TRUE(app.lines.has("Closing the Unlock dialog..."));
    EXPECT_EQ(app.unlockStatus, kUnlockedByFace);
    guitest::pump(50);
    std::remove(model.c_str());
    app.config.cameraName.clear();
    app.reset();
}

TEST_F(UnlockDialogTest, WithoutAModelThePasswordAloneGuards) {
    // The fixture's dialog runs without a camera; with a camera but no model the screen says so.
    dialog->Hide();
    delete dialog;
    app().config.cameraName = "Some Camera";
    app().lines.clear();
    dialog = new ScriptedUnlockDialog();
    dialog->Show();
    guitest::pump(50);
    EXPECT_TRUE(app().lines.has("No user model found"));
    EXPECT_EQ(dialog->backgroundPanel->getLabels().at(1).text,
              "Your face model isn't created yet!\n\nUse your password to log in.");
    EXPECT_EQ(dialog->getGraphManager(), nullptr);
    EXPECT_TRUE(dialog->passwordField->IsShown());
    app().config.cameraName.clear();
}

// A model file that is missing or cannot be read: no graph, the screen says the face cannot open
// this lock and why, and the password stays.
TEST_F(UnlockDialogTest, AFaceThatCannotBeCheckedIsSaidSoAndThePasswordStays) {
    dialog->Hide();
    delete dialog;
    dialog = nullptr;
    TestApp& a = app();
    a.config.cameraName = "Some Camera";
    ASSERT_TRUE(a.createUserInfo("None", "None", 2000, true));
    const std::string model = a.userModelPath();
    const std::string world = a.config.worldModel, cascade = a.config.detectorModel;
    (void)std::system(("mkdir -p '" + model.substr(0, model.rfind('/')) + "'").c_str());
    const std::string worldBytes = readFile(world);
    ASSERT_GT(worldBytes.size(), 1000u) << world;
    const std::string notAModel = a.dataDir + "/not-a-model";
    std::ofstream(notAModel) << "text";
    struct Case {
        const char* what;
        std::string world, cascade, userModel, line;
        const char* text;
    };
    const Case cases[] = {
        {"world model missing", "models/gone.model", cascade, worldBytes,
         "ERROR: The world model 'models/gone.model' is missing, faces are not checked",
         "Your face cannot open this lock: the file 'models/gone.model' that face checks need is missing."},
        {"world model unreadable", notAModel, cascade, worldBytes,
         "ERROR: The world model '" + std::string(notAModel) + "' cannot be read, faces are not checked",
         "that face checks need cannot be read."},
        {"cascade missing", world, "models/gone.cascade", worldBytes,
         "ERROR: The face detector model 'models/gone.cascade' is missing, faces are not checked",
         "the file 'models/gone.cascade' that face checks need is missing."},
        {"user model truncated", world, cascade, worldBytes.substr(0, worldBytes.size() / 2),
         "ERROR: The user model '" + model + "' cannot be read, faces are not checked",
         "Your face cannot open this lock: your face model cannot be read."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a.config.worldModel = c.world;
        a.config.detectorModel = c.cascade;
        std::ofstream(model, std::ios::binary | std::ios::trunc) << c.userModel;
        a.lines.clear();
        dialog = new ScriptedUnlockDialog();
        dialog->Show();
        guitest::pump(50);
        EXPECT_TRUE(a.lines.has(c.line));
        wxString shown = dialog->backgroundPanel->getLabels().at(1).text;
        shown.Replace("\n", " ");
        EXPECT_NE(shown.find(c.text), wxString::npos) << shown;
        EXPECT_EQ(dialog->getGraphManager(), nullptr);
        EXPECT_TRUE(dialog->passwordField->IsShown());
        if (std::string(c.what) == "user model truncated") guitest::screenshot(dialog, "unlock_unreadable_model");
        if (std::string(c.what) == "world model missing") guitest::screenshot(dialog, "unlock_world_model_missing");
        dialog->Hide();
        delete dialog;
        dialog = nullptr;
        EXPECT_EQ(readFile(model), c.userModel) << "nothing is deleted or written";
    }
    a.config.worldModel = world;
    a.config.detectorModel = cascade;
    a.config.cameraName.clear();
    std::remove(model.c_str());
    dialog = new ScriptedUnlockDialog();
}

TEST_F(UnlockDialogTest, WideMessagesAreBrokenIntoLinesThatFitThePanel) {
    const wxString failure =
        "Failed to start the face detection using the camera 'USB Video Device'!\n\nCheck that your camera isn't "
        "already used by another program.\n\nIf it's not the case, please exit the application and send the file "
        "'Tarvelo_unlock.log' to us. (Note: this file is located in '/home/someone/tarvelo/build/bin')";
    const wxString module = "Your face cannot open the lock now.\n\nThe module 'Palomir.ax' of Tarvelo is missing or "
                            "cannot be loaded: reinstall Tarvelo.\n\nUse your password to log in.";
    for (const wxString& text : {failure, module, wxString('W', 200)}) {
        dialog->showMessage(text);
        const auto& message = dialog->backgroundPanel->getLabels().at(1);
        EXPECT_GE(message.x, 0);
        EXPECT_LE(message.x + message.width, 514);
        // Above the password's row, inside the panel.
        EXPECT_GE(message.y, 0);
        EXPECT_LE(message.y + message.height, dialog->passwordField->GetPosition().y);
        wxString words = message.text;
        words.Replace("\n", "");
        wxString expected = text;
        expected.Replace("\n", "");
        expected.Replace(" ", "");
        words.Replace(" ", "");
        EXPECT_EQ(words, expected) << "nothing is lost";
    }
    dialog->showMessage(failure);
    guitest::screenshot(dialog, "unlock_camera_failure_message");
    dialog->showMessage(module);
    guitest::screenshot(dialog, "unlock_missing_module_message");
}

TEST_F(UnlockDialogTest, GaugeColoursAtTheThresholds) {
    Configuration& c = app().config;
    dialog->showDetectionConfidence(gaugeThousandths(c.badDetectionConfidence));
    EXPECT_EQ(dialog->detectionGauge->GetForegroundColour(), wxTheColourDatabase->Find("YELLOW"));
    dialog->showDetectionConfidence(gaugeThousandths(c.goodDetectionConfidence));
    EXPECT_EQ(dialog->detectionGauge->GetForegroundColour(), *wxGREEN);
    dialog->showDetectionConfidence(INT_MIN);
    EXPECT_EQ(dialog->detectionGauge->GetForegroundColour(), *wxRED);
    EXPECT_EQ(dialog->detectionGauge->getValue(), 0);
    dialog->showVerificationResult(gaugeThousandths(c.goodVerificationConfidence));
    EXPECT_EQ(dialog->verificationGauge->GetForegroundColour(), *wxGREEN);
}

TEST_F(UnlockDialogTest, NotificationsWaitForTheReadyMessageAndAFaceClosesOnlyInDetection) {
    EXPECT_FALSE(dialog->MSWWindowProc(WM_FACE_DETECTION, 150, 0));  // mode 0 ignores scores
    EXPECT_TRUE(dialog->MSWWindowProc(WM_VERIFICATION_READY, 0, 0));
    EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_DETECTION);
    ASSERT_TRUE(dialog->getIdleTimer());
    EXPECT_TRUE(dialog->getIdleTimer()->IsOneShot());
    EXPECT_EQ(dialog->getIdleTimer()->GetInterval(), 300000);
    EXPECT_TRUE(dialog->MSWWindowProc(WM_FACE_DETECTION, 150, 0));
    EXPECT_EQ(dialog->detectionGauge->getValue(), 150);

    dialog->setModeForTest(UnlockDialog::MODE_KEYBOARD);
    EXPECT_TRUE(dialog->MSWWindowProc(WM_FACE_AUTHENTICATED, 700, 0));
    EXPECT_FALSE(closed());
    EXPECT_EQ(dialog->verificationGauge->getValue(), 700);

    dialog->setModeForTest(UnlockDialog::MODE_DETECTION);
    EXPECT_TRUE(dialog->MSWWindowProc(WM_FACE_AUTHENTICATED, 700, 0));
    EXPECT_TRUE(app().lines.has("Face authentified, confidence: 0.700000"));
    EXPECT_TRUE(closed());
    EXPECT_EQ(app().unlockStatus, kUnlockedByFace);
    EXPECT_TRUE(app().lines.has("Enabling the Task Manager..."));
}

TEST_F(UnlockDialogTest, PostedMessagesReachTheDialog) {
    PostMessageA(windowHandle(dialog), WM_VERIFICATION_READY, 0, 0);
    guitest::pump(100);
    EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_DETECTION);
}

TEST_F(UnlockDialogTest, IdleTimerRearmsForTheRestThenRestsTheCameraAndWakesOnInput) {
    dialog->MSWWindowProc(WM_VERIFICATION_READY, 0, 0);
    dialog->now = 1000000;
    dialog->lastInput = dialog->now - 120000;
    dialog->tick();
    EXPECT_EQ(dialog->getIdleTimer()->GetInterval(), 180000);
    dialog->lastInput = dialog->now - 300000;
    dialog->tick();
    EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_SCREENSAVER);
    EXPECT_FALSE(dialog->getIdleTimer()->IsOneShot());
    EXPECT_EQ(dialog->getIdleTimer()->GetInterval(), 1000);
    EXPECT_TRUE(dialog->idleWindow->IsShown());
    guitest::screenshot(dialog, "unlock_screensaver_mode");
    dialog->lastInput = dialog->now - 500;
    dialog->tick();
    EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_DETECTION);
    EXPECT_TRUE(app().lines.has("Entering detection mode..."));
    EXPECT_EQ(dialog->getIdleTimer()->GetInterval(), 300000);
}

TEST_F(UnlockDialogTest, PasswordOutcomes) {
    for (const PasswordCase& c : kPasswordCases) {
        TearDown();
        SetUp();
        app().logonResult = c.logon;
        app().logonError = c.error;
        dialog->passwordField->SetValue(c.typed);
        dialog->key(WXK_NUMPAD_ENTER);
        ASSERT_TRUE(waitForTheCheck()) << c.typed;
        EXPECT_TRUE(app().lines.has(c.line)) << c.typed;
        EXPECT_EQ(closed(), c.unlocks) << c.typed;
        EXPECT_EQ(app().unlockStatus, c.unlocks ? kUnlockedByPassword : kStillLocked) << c.typed;
        if (!c.unlocks) {
            EXPECT_EQ(dialog->invalidShown, 1);
            EXPECT_TRUE(dialog->refusal.StartsWith(c.refusal)) << dialog->refusal;
            EXPECT_EQ(dialog->passwordField->GetValue(), "");
            // Without a graph the dialog stays in the keyboard mode.
            EXPECT_EQ(dialog->getMode(), UnlockDialog::MODE_STARTING);
        }
    }
}

// While the system checks the password the screen says so, its field takes nothing and Enter
// starts no second check; what the system said comes with the refusal, inside the box's text.
TEST_F(UnlockDialogTest, ThePasswordCheckShowsItselfAndTakesNoSecondPassword) {
    app().logonError = ERROR_LOGON_TYPE_NOT_GRANTED;
    app().logonSaid = {"Verification code: "};
    const wxString help = dialog->helpText->GetLabel();
    dialog->passwordField->SetValue("right");
    // The check cannot answer before the loop runs again: its answer is posted to it.
    dialog->key(WXK_RETURN);
    ASSERT_TRUE(dialog->checking());
    EXPECT_EQ(dialog->helpText->GetLabel(), "Checking your password, please wait...");
    EXPECT_FALSE(dialog->passwordField->IsEditable());
    const wxRect panel = dialog->backgroundPanel->GetRect();
    EXPECT_NEAR(dialog->helpText->GetRect().GetLeft() + dialog->helpText->GetRect().GetRight(),
                panel.GetLeft() + panel.GetRight(), 2)
        << "centred under the panel";
    dialog->key(WXK_RETURN);
    ASSERT_TRUE(waitForTheCheck());
    EXPECT_EQ(app().logons, 1);
    EXPECT_EQ(dialog->invalidShown, 1);
    EXPECT_TRUE(dialog->refusal.StartsWith("This account's logon asks for more than the password"))
        << dialog->refusal;
    EXPECT_TRUE(dialog->refusal.EndsWith("\n\nThe system said:\nVerification code: ")) << dialog->refusal;
    EXPECT_EQ(dialog->refusalCaption, "More than a password");
    EXPECT_EQ(dialog->helpText->GetLabel(), help);
    EXPECT_TRUE(dialog->passwordField->IsEditable());
    EXPECT_EQ(dialog->passwordField->GetValue(), "");
    EXPECT_FALSE(closed());
}

// Holding the keyboard itself (no keeper), the screen's password field takes typed characters and
// BackSpace only: a pasted password (Ctrl+V, Shift+Insert, a middle click on the field) never lands
// in it, though CLIPBOARD and PRIMARY hold it.
TEST_F(UnlockDialogTest, OnlyTypedKeysReachThePassword) {
    xclients::SelectionOwner clipboard("s3cret");
    ASSERT_TRUE(clipboard.ownsBoth());
    for (int i = 0; i < 100 && !dialog->hasKeyboard(); ++i) guitest::pump(20);
    ASSERT_TRUE(dialog->hasKeyboard());
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    auto press = [&](KeySym keysym, KeySym modifier = NoSymbol) {
        if (modifier != NoSymbol) XTestFakeKeyEvent(d, XKeysymToKeycode(d, modifier), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), True, 0);
        XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), False, 0);
        if (modifier != NoSymbol) XTestFakeKeyEvent(d, XKeysymToKeycode(d, modifier), False, 0);
        XSync(d, False);
    };
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* field;  // before the closing "z"
    };
    const Case cases[] = {
        {"typed", [&] { press(XK_a); press(XK_b, XK_Shift_L); press(XK_3); press(XK_space); }, "aB3 "},
        {"BackSpace", [&] { press(XK_a); press(XK_b); press(XK_BackSpace); }, "a"},
        {"Ctrl+V", [&] { press(XK_v, XK_Control_L); }, ""},
        {"Shift+Insert", [&] { press(XK_Insert, XK_Shift_L); }, ""},
        {"Alt+V", [&] { press(XK_v, XK_Alt_L); }, ""},
        {"middle click", [&] {
             const wxPoint at = dialog->passwordField->GetScreenRect().GetPosition() + wxPoint(10, 5);
             XTestFakeMotionEvent(d, DefaultScreen(d), at.x, at.y, 0);
             XTestFakeButtonEvent(d, 2, True, 0);
             XTestFakeButtonEvent(d, 2, False, 0);
             XSync(d, False);
         }, ""},
    };
    for (const Case& c : cases) {
        dialog->passwordField->ChangeValue("");
        c.act();
        press(XK_z);  // the keys before it have been handled once it shows
        for (int i = 0; i < 250 && !dialog->passwordField->GetValue().EndsWith("z"); ++i) guitest::pump(20);
        EXPECT_EQ(dialog->passwordField->GetValue(), wxString(c.field) + "z") << c.what;
    }
    EXPECT_FALSE(closed());
    XCloseDisplay(d);
}

// Any modal box shown over the screen (the toolkit's too, not only the refusal) is override-redirect
// from its first map, so that no window manager frames it below the cover, and Return closes it,
// from the keeper's keys and from the screen's own grab; the toolkit's own messages go to the
// screen's log, in no box of their own.
TEST_F(UnlockDialogTest, EveryBoxIsKeptAboveTheCoverAndTheKeysCloseIt) {
    for (const bool keeper : {false, true}) {
        SCOPED_TRACE(keeper ? "the keeper's keys" : "the screen's own grab");
        if (keeper) restartUnderKeeper();
        ASSERT_FALSE(HasFatalFailure());
        Display* x = keeper ? keyMap : XOpenDisplay(nullptr);
        ASSERT_NE(x, nullptr);
        wxGenericMessageDialog box(dialog, "The words of another box", "Another box", wxOK);
        bool overrideRedirect = false;
        int rounds = 0;
        wxTimer look;
        look.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            if (++rounds > 250) box.EndModal(wxID_CANCEL);  // 5 s: the keys did not close it
            if (!box.IsShown() || overrideRedirect) return;
            XWindowAttributes shown;
            void* window = gtk_widget_get_window(box.GetHandle());
            overrideRedirect = window && XGetWindowAttributes(x, gdk_x11_window_get_xid(window), &shown) &&
                               shown.map_state == IsViewable && shown.override_redirect;
            if (!overrideRedirect) return;
            if (keeper) {
                send(XK_Return);
            } else {
                XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Return), True, 0);
                XTestFakeKeyEvent(x, XKeysymToKeycode(x, XK_Return), False, 0);
                XSync(x, False);
            }
        });
        look.Start(20);
        EXPECT_EQ(box.ShowModal(), wxID_OK);
        look.Stop();
        EXPECT_TRUE(overrideRedirect);
        EXPECT_FALSE(closed());
        if (!keeper) XCloseDisplay(x);
    }

    wxLogError("The toolkit's own words");
    wxLog::FlushActive();
    guitest::pump(100);
    EXPECT_TRUE(app().lines.has("WARNING: The toolkit said: The toolkit's own words"));
    for (wxWindow* window : wxTopLevelWindows) EXPECT_TRUE(window == dialog || !window->IsShown());
}

// Under a keeper the screen takes its keys from the keeper's pipe, decoded with its own keyboard map
// and the state's modifiers, grabs nothing while the pipe lasts, says when another program holds
// the keyboard, and holds the input itself once the pipe ends.
TEST_F(UnlockDialogTest, KeysFromTheKeepersPipe) {
    restartUnderKeeper();
    EXPECT_EQ(getenv(lockkeeper::kKeysVariable), nullptr) << "for this process only";
    send(XK_a, 0);
    send(XK_b, ShiftMask);
    send(XK_v, ControlMask);
    send(XK_v, Mod1Mask);
    send(XK_3, 0);
    send(XK_BackSpace, 0);
    send(XK_z, 0);
    EXPECT_TRUE(waitFor([&] { return dialog->passwordField->GetValue().EndsWith("z"); }));
    EXPECT_EQ(dialog->passwordField->GetValue(), "aBz");
    EXPECT_TRUE(dialog->hasKeyboard());
    EXPECT_FALSE(dialog->hasPointer()) << "the keeper's cover holds the input";

    const wxString help = dialog->helpText->GetLabel();
    send(0, lockcover::kHeldElsewhere);
    EXPECT_TRUE(waitFor([&] { return dialog->helpText->GetLabel().StartsWith("Another program holds the keyboard"); }));
    send(0, 0);
    EXPECT_TRUE(waitFor([&] { return dialog->helpText->GetLabel() == help; }));

    endKeys();
    EXPECT_TRUE(waitFor([&] { return dialog->hasPointer(); })) << "the pipe ended: the screen holds the input";
    EXPECT_FALSE(closed());
}

}  // namespace

// Passwords typed as their layout types them (a dead key, AltGr levels, the compose key, a second
// layout group locked during the lock), through the screen's own grab and through a lock cover's key
// pipe: the composed password opens the lock, and the same keys do not open it for the password
// without the composed characters. The layout changes after the screen took its first key, so
// the screen reads the new keyboard map.
TEST_F(UnlockDialogTest, EveryPasswordTheKeyboardCanTypeOpensTheLock) {
    using xclients::LayoutKey;
    struct Row {
        const char* what;
        const char* layout;
        const char* options;
        int group;
        std::vector<LayoutKey> keys;
        const char* composed;  // opens the lock
        const char* plain;     // the same keys do not open it for this one; null for none
    };
    const LayoutKey shifted1 = {XK_ampersand, true};  // "1" on a French keyboard
    const Row rows[] = {
        {"French dead circumflex", "fr", "", 0, {{XK_dead_circumflex}, {XK_e}, shifted1}, "\xc3\xaa" "1", "e1"},
        {"German AltGr", "de", "", 0, {{XK_q, false, true}, {XK_e, false, true}, {XK_1}}, "@\xe2\x82\xac" "1", "qe1"},
        {"compose key", "us", "compose:menu", 0, {{XK_Multi_key}, {XK_apostrophe}, {XK_e}, {XK_1}}, "\xc3\xa9" "1", "'e1"},
        {"second layout group", "us,ru", "", 1, {{XK_f}, {XK_1}}, "\xd0\xb0" "1", "f1"},
        {"a dead key then Enter", "fr", "", 0, {{XK_e}, {XK_dead_circumflex}}, "e", nullptr},
        {"BackSpace takes back a dead key", "fr", "", 0, {{XK_dead_circumflex}, {XK_BackSpace}, {XK_e}}, "e", nullptr},
        {"BackSpace takes back a composed character", "fr", "", 0,
         {{XK_e}, {XK_dead_circumflex}, {XK_e}, {XK_BackSpace}, shifted1}, "e1", nullptr},
    };
    xclients::KeyboardLayout layout;
    Display* d = XOpenDisplay(nullptr);
    ASSERT_NE(d, nullptr);
    for (const bool cover : {false, true}) {
        for (const Row& row : rows) {
            for (const char* accepted : {row.composed, row.plain}) {
                if (!accepted) continue;
                const std::string what = std::string(row.what) + (cover ? ", cover" : ", own grab") +
                                         ", accepting \"" + accepted + "\"";
                TearDown();
                ASSERT_TRUE(layout.set("us")) << "setxkbmap";
                int keys = -1;
                if (cover) {
                    ASSERT_TRUE(lockcover::show([](int pid) { return pid == getpid(); }));
                    keys = lockcover::openKeyPipe();
                    ASSERT_GE(keys, 0);
                }
                start(keys);
                app().acceptedPassword = accepted;
                ASSERT_TRUE(waitFor([&] { return dialog->hasKeyboard() && xclients::keyboardTaken(d); })) << what;
                // A first key read with the map as it was.
                ASSERT_TRUE(xclients::typeOnLayout({{XK_Shift_L}}));
                ASSERT_TRUE(waitFor([&] { return app().lines.has("Event: KeyDown"); })) << what;
                ASSERT_TRUE(layout.set(row.layout, "", row.options)) << what;
                layout.lockGroup(row.group);
                std::vector<LayoutKey> typed = row.keys;
                typed.push_back({XK_Return});
                ASSERT_TRUE(xclients::typeOnLayout(typed)) << what << ": a key missing from the layout";
                EXPECT_TRUE(waitFor([&] { return app().logons > 0; })) << what;
                EXPECT_TRUE(waitForTheCheck()) << what;
                EXPECT_EQ(closed(), std::string(accepted) == row.composed) << what;
                if (cover) {
                    lockcover::closeKeyPipe();
                    lockcover::hide();
                }
            }
        }
    }
    XCloseDisplay(d);
}

// The password stays within PAM's answer: a key past the bound adds nothing and the line under the
// panel says so until BackSpace makes room, and the bounded password opens the lock. The keys come
// down the keeper's pipe far faster than the screen takes them.
TEST_F(UnlockDialogTest, ThePasswordStaysWithinItsBoundAndSaysSo) {
    restartUnderKeeper();
    const size_t limit = UnlockAttempt::kPasswordLimit;
    const wxString help = dialog->helpText->GetLabel();
    send(XK_a, 0, int(limit) + 100);
    EXPECT_TRUE(waitFor([&] { return dialog->helpText->GetLabel().StartsWith("The password is too long"); }));
    guitest::screenshot(dialog, "unlock_password_too_long");
    send(XK_BackSpace);
    EXPECT_TRUE(waitFor([&] { return dialog->passwordField->GetValue().length() == limit - 1; }));
    EXPECT_EQ(dialog->helpText->GetLabel(), help) << "BackSpace made room";
    app().acceptedPassword = std::string(limit, 'a');
    send(XK_a, 0, 2);
    send(XK_Return);
    EXPECT_TRUE(waitFor([&] { return app().logons > 0; }));
    EXPECT_TRUE(waitForTheCheck());
    EXPECT_TRUE(closed());
}

namespace {

// The refused password's box as the screen shows it: its text's words, the box on the screen.
struct RefusalBox {
    bool shown = false;
    wxString words;  // its texts, line after line
    wxRect box, screen;
    bool textsInside = true;  // every text within the box
};

class RefusingUnlockDialog : public TarveloUnlockDialog {
public:
    RefusingUnlockDialog() : TarveloUnlockDialog(testApp(), nullptr) {}
    // The box of a fresh screen without camera for that verdict.
    static RefusalBox boxFor(const LogonVerdict& verdict) {
        TestApp& app = testApp();
        app.reset();
        app.config.cameraName.clear();
        auto* dialog = new RefusingUnlockDialog();
        dialog->Show();
        guitest::pump(100);
        const RefusalBox seen = dialog->refuse(verdict);
        dialog->Hide();
        delete dialog;
        guitest::pump(50);
        return seen;
    }
    // The screen's box for that verdict, looked at once it is up a while, then closed.
    RefusalBox refuse(const LogonVerdict& verdict) {
        RefusalBox seen;
        wxTimer timer;
        int rounds = 0;
        timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
            for (wxWindow* window : wxTopLevelWindows) {
                auto* box = dynamic_cast<wxGenericMessageDialog*>(window);
                if (!box || !box->IsShown() || ++rounds < 5) continue;  // a few rounds to be laid out
                seen.shown = true;
                seen.box = box->GetScreenRect();
                seen.screen = wxDisplay(0u).GetGeometry();
                const wxRect client(wxPoint(0, 0), box->GetClientSize());
                for (wxWindow* child : box->GetChildren())
                    if (auto* text = dynamic_cast<wxStaticText*>(child)) {
                        seen.words += (seen.words.empty() ? "" : "\n") + text->GetLabel();
                        seen.textsInside = seen.textsInside && client.Contains(text->GetRect());
                    }
                timer.Stop();
                box->EndModal(wxID_OK);
            }
        });
        timer.Start(50);
        showInvalidPassword(verdict.text, verdict.caption);
        timer.Stop();
        return seen;
    }
};

// Words as the reader reads them, wherever the lines were broken.
wxString unbroken(wxString text) {
    text.Replace("\n", "");
    text.Replace(" ", "");
    return text;
}

// On a 1024x768 screen (a server of its own, for a process of its own), the refusal's box holds the
// project's longest sentence whole, what a stack says in bytes that are not UTF-8 with U+FFFD in
// their place (a Latin-1 letter, an overlong form, a surrogate, a stray byte, a sequence cut short),
// and the most a stack can say within its bounds, in its widest letters: every word there, the box
// inside the screen.
TEST(RefusalBox, ItsWordsAreWholeAndInsideA1024x768Screen) {
    if (!fresh_process::inside()) {
        const testdisplay::OwnServer server({"-screen", "0", "1024x768x24"}, false);
        if (!server.pid) GTEST_SKIP() << "Xvfb is not installed or did not start";
        EXPECT_EQ(fresh_process::run("RefusalBox.ItsWordsAreWholeAndInsideA1024x768Screen",
                                     {{"DISPLAY", server.display}}),
                  0)
            << "the box's checks on the 1024x768 screen failed (see above)";
        return;
    }
    ASSERT_EQ(wxDisplay(0u).GetGeometry(), wxRect(0, 0, 1024, 768));
    const std::string replaced = "\xEF\xBF\xBD";
    tarvelo_platform::LogonMessages most;
    for (int i = 0; i < 30; ++i) most.add((std::string(200, 'W') + "\n").c_str());
    struct Case {
        const char* what;
        DWORD error;
        std::vector<std::string> said;
        std::string words;  // as the box should say them; "": more than the screen holds
    };
    const std::string asksMore =
        "This account's logon asks for more than the password, which this screen cannot answer: use your face, or "
        "ask your administrator to let the PAM service \"tarvelo\" take the password alone.";
    const Case cases[] = {
        {"the longest sentence", ERROR_LOGON_TYPE_NOT_GRANTED, {}, asksMore},
        {"not UTF-8", ERROR_LOGON_FAILURE,
         {"Votre compte est verrouill\xE9", "overlong \xC0\xAF slash", "surrogate \xED\xA0\x80 half", "\xFF",
          "cut \xE2\x82"},
         "The password you entered is invalid\n\nThe system said:\nVotre compte est verrouill" + replaced +
             "\noverlong " + replaced + replaced + " slash\nsurrogate " + replaced + replaced + replaced + " half\n" +
             replaced + "\ncut " + replaced},
        {"the most a stack says", ERROR_LOGON_TYPE_NOT_GRANTED, most.take(), ""},
    };
    for (const Case& c : cases) {
        const RefusalBox seen = RefusingUnlockDialog::boxFor(judgeLogon({false, c.error, c.said}, false));
        ASSERT_TRUE(seen.shown) << c.what;
        if (c.words.empty()) {
            // The sentence and the lines of the stack that fit, then how many more there were.
            EXPECT_TRUE(unbroken(seen.words).StartsWith(unbroken(asksMore + "\n\nThe system said:\nWWW")))
                << c.what << ": " << seen.words;
            EXPECT_TRUE(seen.words.AfterLast('\n').Matches("(* more lines)")) << c.what << ": " << seen.words;
        } else {
            EXPECT_EQ(unbroken(seen.words), unbroken(wxString::FromUTF8(c.words))) << c.what;
        }
        EXPECT_TRUE(seen.screen.Contains(seen.box)) << c.what << ": " << seen.box.x << "," << seen.box.y << " "
                                                    << seen.box.width << "x" << seen.box.height;
        EXPECT_TRUE(seen.textsInside) << c.what;
    }
    testApp().reset();
}

// On an 800x600 screen the box shows what a long stack said only in part: its last line counts the
// stack's lines that are not shown, those the stack's own count stands for among them, whether its
// lines take one screen line each or wrap.
TEST(RefusalBox, ItCountsTheStacksLinesItDoesNotShow) {
    if (!fresh_process::inside()) {
        const testdisplay::OwnServer server({"-screen", "0", "800x600x24"}, false);
        if (!server.pid) GTEST_SKIP() << "Xvfb is not installed or did not start";
        EXPECT_EQ(fresh_process::run("RefusalBox.ItCountsTheStacksLinesItDoesNotShow", {{"DISPLAY", server.display}}), 0)
            << "the box's count on the 800x600 screen was wrong (see above)";
        return;
    }
    struct Case {
        int lines;
        size_t width;  // of each line, its number first
    };
    for (const Case c : {Case{100, 10}, Case{1559, 80}}) {
        tarvelo_platform::LogonMessages said;
        for (int i = 1; i <= c.lines; ++i) {
            const std::string number = wxString::Format("L%04d", i).ToStdString();
            said.add((number + std::string(c.width - number.size(), 'W') + "\n").c_str());
        }
        const RefusalBox seen = RefusingUnlockDialog::boxFor(judgeLogon({false, ERROR_LOGON_FAILURE, said.take()}, false));
        ASSERT_TRUE(seen.shown) << c.lines;
        int shown = 0;
        while (seen.words.Contains(wxString::Format("L%04d", shown + 1))) ++shown;
        unsigned long more = 0;
        const wxString last = seen.words.AfterLast('\n');
        EXPECT_TRUE(last.Matches("(* more lines)") && last.Mid(1).BeforeFirst(' ').ToULong(&more)) << seen.words;
        EXPECT_GT(shown, 0) << c.lines;
        EXPECT_EQ(shown + int(more), c.lines) << c.lines << ": " << seen.words;
        EXPECT_TRUE(seen.screen.Contains(seen.box)) << c.lines;
    }
    testApp().reset();
}

}  // namespace
