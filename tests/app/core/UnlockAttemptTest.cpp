// One unlock screen's decisions without a window: what ends the lock (a face while the screen
// watches, the password, an empty field for an account without one), what does not, and what the
// screen says when the face cannot open it.
#include <chrono>
#include <climits>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/Notifications.h"
#include "app/core/ProductConstants.h"
#include "app/core/UnlockAttempt.h"
#include "platform/kernel.h"
#include "tests/app/core/app_core_fixtures.h"
#include "tests/common/password_cases.h"
#include "uniform_cascade.h"

namespace {

// The screen's event queue: the check's worker posts, the test runs what came as the loop would.
struct Tasks {
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<std::function<void()>> queue;
    void push(std::function<void()> task) {
        std::lock_guard<std::mutex> hold(lock);
        queue.push_back(std::move(task));
        arrived.notify_all();
    }
    // The next task, waited for with a generous bound; empty when none came.
    std::function<void()> pop() {
        std::unique_lock<std::mutex> hold(lock);
        arrived.wait_for(hold, std::chrono::seconds(30), [&] { return !queue.empty(); });
        if (queue.empty()) return {};
        std::function<void()> task = std::move(queue.front());
        queue.pop_front();
        return task;
    }
    bool empty() {
        std::lock_guard<std::mutex> hold(lock);
        return queue.empty();
    }
};

// Holds the system's check until released, as a slow password service does.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    void wait() {
        std::unique_lock<std::mutex> hold(lock);
        opened.wait(hold, [&] { return open; });
    }
    void release() {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        opened.notify_all();
    }
};

// Waits until nothing but the test holds that gate: the check that took it has ended.
bool checkEnded(const std::weak_ptr<Gate>& gate) {
    for (int i = 0; i < 3000 && !gate.expired(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return gate.expired();
}

class FakeScreen : public UnlockScreen {
public:
    std::vector<std::string> messages;
    std::vector<int> modes;
    int invalidShown = 0, cleared = 0, detection = INT_MIN, verification = INT_MIN;
    int timer = -1;  // the armed delay, -1 when stopped
    bool repeating = false;
    bool logonResult = false;
    DWORD logonError = 1326;
    std::vector<std::string> typed;
    std::vector<int> statuses;

    HWND messageWindow() override { return nullptr; }
    HWND videoWindowHandle() override { return nullptr; }
    void onVerificationStarted() override {}
    void showMessageText(const std::string& text) override { messages.push_back(text); }
    void clearPassword() override { ++cleared; }
    void setMode(int mode) override { modes.push_back(mode); }
    void showDetectionConfidence(int value) override { detection = value; }
    void showVerificationResult(int value) override { verification = value; }
    void refreshGauges() override {}
    void showInvalidPassword(const std::string& text, const std::string&) override {
        ++invalidShown;
        refusal = text;
    }
    std::string refusal;
    void armIdleTimer(unsigned delay, bool repeat) override {
        timer = static_cast<int>(delay);
        repeating = repeat;
    }
    void disarmIdleTimer() override { timer = -1; }
    void restoreScreenSaver() override {}
    void disableScreenSaver() override {}
    bool readIdleClock(DWORD&, DWORD&) override { return false; }
    std::vector<std::string> said;
    std::shared_ptr<Gate> gate;  // when set, the check waits for it
    std::shared_ptr<Tasks> tasks = std::make_shared<Tasks>();
    std::vector<bool> checkShown;
    LogonCheck::Run logonCheck(const std::string&, const std::string&, const std::string& password) override {
        typed.push_back(password);
        const LogonAnswer answer{logonResult, logonResult ? 0 : logonError, said};
        return [answer, held = gate] {
            if (held) held->wait();
            return answer;
        };
    }
    LogonCheck::Post poster() override {
        return [queue = tasks](std::function<void()> task) { queue->push(std::move(task)); };
    }
    void showPasswordCheck(bool running) override { checkShown.push_back(running); }
    // The screen's loop takes the check's answer; false when none came.
    bool settle() {
        std::function<void()> task = tasks->pop();
        if (!task) return false;
        task();
        return true;
    }
    void unlocked(int status) override { statuses.push_back(status); }
};

// Opens the gate of the check that the screen holds and waits until that check has ended.
bool releaseCheck(FakeScreen& screen) {
    const std::weak_ptr<Gate> held = screen.gate;
    screen.gate->release();
    screen.gate = nullptr;
    return checkEnded(held);
}

class UnlockAttemptTest : public AppCoreTest {
protected:
    void SetUp() override {
        AppCoreTest::SetUp();
        core.config.verificationIdleDelay = 300000;
        attempt = std::make_unique<UnlockAttempt>(core, screen);
    }
    FakeScreen screen;
    std::unique_ptr<UnlockAttempt> attempt;
};

TEST_F(UnlockAttemptTest, PasswordVerdicts) {
    for (const PasswordCase& c : kPasswordCases) {
        FakeScreen fresh;
        fresh.logonResult = c.logon;
        fresh.logonError = c.error;
        logger.clear();
        UnlockAttempt a(core, fresh);
        a.onKey(true, c.typed);
        // The check runs off the screen's thread; meanwhile the screen says so and takes no other.
        EXPECT_TRUE(a.isCheckingPassword());
        EXPECT_EQ(fresh.checkShown, std::vector<bool>{true});
        EXPECT_EQ(fresh.timer, static_cast<int>(UnlockAttempt::kPasswordCheckTimeLimit));
        a.onKey(true, "second");
        ASSERT_TRUE(fresh.settle()) << c.typed;
        EXPECT_FALSE(a.isCheckingPassword());
        EXPECT_EQ(fresh.checkShown, (std::vector<bool>{true, false}));
        EXPECT_TRUE(logger.has(c.line)) << c.typed;
        EXPECT_EQ(fresh.typed, std::vector<std::string>{c.typed});
        EXPECT_EQ(a.isUnlocked(), c.unlocks) << c.typed;
        EXPECT_EQ(fresh.statuses, c.unlocks ? std::vector<int>{kUnlockedByPassword} : std::vector<int>{}) << c.typed;
        EXPECT_EQ(fresh.invalidShown, c.unlocks ? 0 : 1) << c.typed;
        EXPECT_EQ(fresh.refusal.rfind(c.refusal, 0), 0u) << fresh.refusal;
        EXPECT_EQ(fresh.cleared, c.unlocks ? 0 : 1) << c.typed;
    }
    // Other keys check nothing.
    attempt->onKey(false, "");
    EXPECT_TRUE(screen.typed.empty());
    EXPECT_FALSE(attempt->isUnlocked());
}

TEST_F(UnlockAttemptTest, AFaceOpensOnlyWhileTheScreenWatchesForIt) {
    // Before the verifier is ready, verdicts are not taken.
    EXPECT_FALSE(attempt->onMessage(WM_FACE_AUTHENTICATED, 700));
    EXPECT_TRUE(screen.statuses.empty());
    EXPECT_TRUE(attempt->onMessage(WM_VERIFICATION_READY, 0));
    EXPECT_EQ(attempt->getMode(), UnlockAttempt::MODE_DETECTION);
    EXPECT_EQ(screen.timer, 300000);
    EXPECT_FALSE(screen.repeating);
    // A rejection and a detection score only show.
    EXPECT_TRUE(attempt->onMessage(WM_FACE_NOT_AUTHENTICATED, scoreParam(-1.5f)));
    EXPECT_EQ(screen.verification, -1500);
    EXPECT_TRUE(attempt->onMessage(WM_FACE_DETECTION, NO_FACE_SCORE));
    EXPECT_EQ(screen.detection, INT_MIN);
    EXPECT_TRUE(screen.statuses.empty());

    // While a password is typed an accepted face does not end the lock.
    attempt->setModeForTest(UnlockAttempt::MODE_KEYBOARD);
    EXPECT_TRUE(attempt->onMessage(WM_FACE_AUTHENTICATED, 700));
    EXPECT_FALSE(attempt->isUnlocked());

    attempt->setModeForTest(UnlockAttempt::MODE_DETECTION);
    EXPECT_TRUE(attempt->onMessage(WM_FACE_AUTHENTICATED, 700));
    EXPECT_TRUE(logger.has("Face authentified, confidence: 0.700000"));
    EXPECT_TRUE(attempt->isUnlocked());
    EXPECT_EQ(screen.statuses, std::vector<int>{kUnlockedByFace});
}

TEST_F(UnlockAttemptTest, WithoutAUsableCameraThePasswordAloneOpens) {
    EXPECT_EQ(attempt->startVerification(), UnlockAttempt::Start::NoCamera);
    EXPECT_EQ(screen.messages.back(), "You didn't selected a webcam, or\nnone was found!");

    // The installation's models are there; only the user's is missing.
    fixtures::writeUniformCascade(root + "/all.cascade", true);
    core.config.detectorModel = root + "/all.cascade";
    writeMixture(root + "/world.model");
    core.config.worldModel = root + "/world.model";
    core.config.cameraName = "Unplugged Camera";
    EXPECT_EQ(attempt->startVerification(), UnlockAttempt::Start::NoModel);
    EXPECT_EQ(screen.messages.back(), "Your face model isn't created yet!\n\nUse your password to log in.");

    // A camera the system does not have: the screen says that the face cannot open the lock, and why.
    ASSERT_TRUE(core.createUserInfo("None", "None", 2000, true));
    const std::string model = core.userModelPath();
    ASSERT_EQ(system(("mkdir -p '" + model.substr(0, model.rfind('/')) + "'").c_str()), 0);
    writeMixture(model);
    EXPECT_EQ(attempt->startVerification(), UnlockAttempt::Start::GraphFailed);
    EXPECT_EQ(attempt->getGraphManager(), nullptr);
    const std::string& said = screen.messages.back();
    EXPECT_EQ(said.rfind("Your face cannot open the lock now.\n\nFailed to start the face detection using the camera "
                         "'Unplugged Camera'!",
                         0),
              0u)
        << said;
    EXPECT_TRUE(logger.has("The face cannot open the lock now, password only"));

    // Settings calibrated for nothing (neither the user's nor the reference copy could be read): with
    // camera and models in place, no face check runs.
    core.config.facesDecide = false;
    EXPECT_EQ(attempt->startVerification(), UnlockAttempt::Start::FilesUnusable);
    EXPECT_EQ(attempt->getGraphManager(), nullptr);
    EXPECT_EQ(screen.messages.back(), "Your face cannot open this lock: neither your settings nor the ones shipped with "
                                      "the program give the thresholds that face checks need.\n\nUse your password "
                                      "to log in.");
    EXPECT_TRUE(logger.has("ERROR: No calibrated settings could be read, faces are not checked"));

    // The password still opens it.
    screen.logonResult = true;
    attempt->onKey(true, "right");
    ASSERT_TRUE(screen.settle());
    EXPECT_EQ(screen.statuses, std::vector<int>{kUnlockedByPassword});
}

TEST_F(UnlockAttemptTest, AVerifierThatNeverGetsReadyIsGivenUpWithTheReason) {
    // The first start's time limit: no frame scored means the camera, a scored frame the model.
    for (bool frames : {false, true}) {
        FakeScreen fresh;
        UnlockAttempt a(core, fresh);
        if (frames) {
            EXPECT_FALSE(a.onMessage(WM_FACE_DETECTION, scoreParam(0.1f)));
        }
        a.onIdleTimer();
        ASSERT_EQ(fresh.messages.size(), 1u) << frames;
        EXPECT_EQ(fresh.messages[0], std::string("Your face cannot open the lock now.\n\n") +
                                         (frames ? "Your face model cannot be used to check your face."
                                                 : "Your camera sends no picture.") +
                                         "\n\nUse your password to log in.");
        EXPECT_FALSE(a.isUnlocked());
        fresh.logonResult = true;
        a.onKey(true, "right");
        ASSERT_TRUE(fresh.settle());
        EXPECT_EQ(fresh.statuses, std::vector<int>{kUnlockedByPassword}) << frames;
    }
    EXPECT_TRUE(logger.has("ERROR: The verification gave no result in time"));
}

// The log tells that a password is being typed, not its length: one line for any number of keys.
TEST_F(UnlockAttemptTest, KeysAreNotCountedInTheLog) {
    for (int i = 0; i < 12; ++i) attempt->onKey(false, "");
    EXPECT_EQ(logger.count("Event: KeyDown"), 1);
    attempt->onKey(true, "twelve keys!");
    ASSERT_TRUE(screen.settle());
    EXPECT_EQ(logger.count("Event: KeyDown"), 1);
    EXPECT_EQ(logger.count("Checking the password..."), 1);
    // The next password begins a new line.
    attempt->onKey(false, "");
    attempt->onKey(false, "");
    EXPECT_EQ(logger.count("Event: KeyDown"), 2);
}

// Typed text and BackSpace edit the password; Enter, a key with Ctrl or Alt (a paste, a shortcut), a
// control character and a key that types nothing do not, no key does while a password is checked,
// and the password stays within PAM's answer, counted in UTF-8 bytes.
TEST_F(UnlockAttemptTest, WhatAKeyDoesToThePassword) {
    auto key = [](const char* text, bool control = false, bool alt = false) {
        TypedKey k;
        k.text = text;
        k.control = control;
        k.alt = alt;
        return k;
    };
    TypedKey backspace, enter;
    backspace.backspace = true;
    enter.enter = true;
    enter.text = "\r";
    struct Case {
        const char* name;
        TypedKey key;
        size_t typed;  // bytes in the field
        PasswordEdit edit;
    };
    const size_t limit = UnlockAttempt::kPasswordLimit;
    const Case cases[] = {
        {"a", key("a"), 0, PasswordEdit::Add},
        {"space", key(" "), 3, PasswordEdit::Add},
        {"e circumflex", key("\xc3\xaa"), 3, PasswordEdit::Add},
        {"a composed string", key("\xd0\xb0\xcc\x81"), 3, PasswordEdit::Add},
        {"BackSpace", backspace, 3, PasswordEdit::EraseLast},
        {"BackSpace at the bound", backspace, limit, PasswordEdit::EraseLast},
        {"Enter", enter, 3, PasswordEdit::None},
        {"Ctrl+V", key("v", true), 3, PasswordEdit::None},
        {"Alt+x", key("x", false, true), 3, PasswordEdit::None},
        {"Tab", key("\t"), 3, PasswordEdit::None},
        {"Delete", key("\x7f"), 3, PasswordEdit::None},
        {"Shift", key(""), 3, PasswordEdit::None},
        {"the last byte", key("a"), limit - 1, PasswordEdit::Add},
        {"past the bound", key("a"), limit, PasswordEdit::TooLong},
        {"two bytes, one left", key("\xc3\xaa"), limit - 1, PasswordEdit::TooLong},
        {"a control key at the bound", key("\t"), limit, PasswordEdit::None},
    };
    for (const Case& c : cases) EXPECT_EQ(attempt->passwordEdit(c.key, c.typed), c.edit) << c.name;

    screen.gate = std::make_shared<Gate>();
    attempt->onKey(true, "right");
    ASSERT_TRUE(attempt->isCheckingPassword());
    EXPECT_EQ(attempt->passwordEdit(cases[0].key, 0), PasswordEdit::None);
    EXPECT_EQ(attempt->passwordEdit(backspace, 3), PasswordEdit::None);
    ASSERT_TRUE(releaseCheck(screen));
    ASSERT_TRUE(screen.settle());
    EXPECT_EQ(attempt->passwordEdit(cases[0].key, 0), PasswordEdit::Add);
}

// A password service that does not answer: the screen gives the check up at its limit, says so and
// takes another password; the late answer is dropped. An attempt that ends while its check runs
// leaves nothing for the check to touch.
TEST_F(UnlockAttemptTest, ACheckWithoutAnswerIsGivenUpAndOutlivesItsScreen) {
    screen.gate = std::make_shared<Gate>();
    screen.logonResult = true;  // a late yes opens nothing
    attempt->onKey(true, "right");
    ASSERT_TRUE(attempt->isCheckingPassword());
    attempt->onIdleTimer();  // the check's time limit
    EXPECT_FALSE(attempt->isCheckingPassword());
    EXPECT_TRUE(logger.has("ERROR: The password check gave no answer in 90 s, giving it up"));
    EXPECT_EQ(screen.refusal.rfind("Your password could not be checked", 0), 0u) << screen.refusal;
    EXPECT_EQ(screen.cleared, 1);
    ASSERT_TRUE(releaseCheck(screen));
    EXPECT_TRUE(screen.tasks->empty());
    EXPECT_TRUE(screen.statuses.empty());

    // The next password is checked.
    attempt->onKey(true, "right");
    ASSERT_TRUE(screen.settle());
    EXPECT_EQ(screen.statuses, std::vector<int>{kUnlockedByPassword});

    // The screen ends while the check runs.
    FakeScreen other;
    other.gate = std::make_shared<Gate>();
    other.logonResult = true;
    auto ending = std::make_unique<UnlockAttempt>(core, other);
    ending->onKey(true, "right");
    ending.reset();
    ASSERT_TRUE(releaseCheck(other));
    EXPECT_TRUE(other.tasks->empty());
    EXPECT_TRUE(other.statuses.empty());
}

// What the password service says is shown with the refusal.
TEST_F(UnlockAttemptTest, TheSystemsWordsAreShown) {
    screen.logonError = ERROR_LOGON_TYPE_NOT_GRANTED;
    screen.said = {"Verification code: "};
    attempt->onKey(true, "right");
    ASSERT_TRUE(screen.settle());
    EXPECT_EQ(screen.refusal.rfind("This account's logon asks for more than the password", 0), 0u) << screen.refusal;
    EXPECT_NE(screen.refusal.find("\n\nThe system said:\nVerification code: "), std::string::npos) << screen.refusal;
    EXPECT_FALSE(attempt->isUnlocked());
}

}  // namespace
