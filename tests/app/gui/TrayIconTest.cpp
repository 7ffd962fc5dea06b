// The tray icon's menu, double-click, balloon and window procedure.
#include <gtest/gtest.h>

#include "app/gui/TrayIcon.h"
#include "platform/utf8_text.h"
#include "gui_harness.h"
#include "test_app.h"

namespace {

class TrayIconTest : public testing::Test {
protected:
    void SetUp() override {
        app().reset();
        app().config.cameraName.clear();  // not ready to authenticate
        tray = new TrayIcon(app());
        app().trayIcon = tray;
    }
    void TearDown() override {
        app().trayIcon = nullptr;
        tray->RemoveIcon();
        delete tray;
        app().reset();
    }
    TestApp& app() { return testApp(); }
    TrayIcon* tray = nullptr;
};

TEST_F(TrayIconTest, MenuFollowsTheStateAndIsAbsentWhileDisabled) {
    app().model = false;
    wxMenu* menu = tray->CreatePopupMenu();
    ASSERT_TRUE(menu);
    EXPECT_EQ(menu->GetMenuItemCount(), 7u);
    EXPECT_EQ(menu->GetLabelText(TrayIcon::ID_LOCK), "Lock (Alt+L)");
    EXPECT_FALSE(menu->IsEnabled(TrayIcon::ID_LOCK));  // no model: greyed out
    EXPECT_EQ(menu->GetLabelText(TrayIcon::ID_ENABLE), "Disable");
    EXPECT_EQ(menu->GetHelpString(TrayIcon::ID_ENABLE), "Disable the Tarvelo application");
    EXPECT_EQ(menu->GetLabelText(TrayIcon::ID_SETTINGS), "Settings");
    EXPECT_EQ(menu->GetLabelText(TrayIcon::ID_EXIT), "Exit");
    delete menu;

    app().session.toggleEnabled();  // disabled
    menu = tray->CreatePopupMenu();
    EXPECT_EQ(menu->GetLabelText(TrayIcon::ID_ENABLE), "Enable");
    delete menu;

    tray->disable();
    EXPECT_EQ(tray->CreatePopupMenu(), nullptr);
    EXPECT_TRUE(app().lines.has("Unregistering the Alt+L hotkey..."));
    wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DCLICK, tray);
    tray->onLeftDoubleClick(click);
    EXPECT_TRUE(app().settingsPages.empty());
    tray->enable();
    tray->onLeftDoubleClick(click);
    EXPECT_EQ(app().settingsPages, std::vector<int>{0});
    EXPECT_TRUE(tray->isEnabled());
}

TEST_F(TrayIconTest, WindowProcedureDispatchesPowerAndSessionMessages) {
    app().startIdleTimer(0);
    // A lock of the desktop session stops the watching, its unlock resumes it.
    EXPECT_EQ(TrayIcon::trayWindowProc(tray->windowHandle(), WM_WTSSESSION_CHANGE, 7, 0), 1);
    EXPECT_TRUE(app().lines.has("Event: WM_WTSSESSION_CHANGE, Logoff or Lock"));
    EXPECT_FALSE(app().idleTimer->IsRunning());
    EXPECT_EQ(TrayIcon::trayWindowProc(tray->windowHandle(), WM_WTSSESSION_CHANGE, 8, 0), 1);
    EXPECT_TRUE(app().lines.has("Event: WM_WTSSESSION_CHANGE, Logon or Unlock"));
    EXPECT_TRUE(app().idleTimer->IsRunning());
    // The machine going to sleep locks the session first.
    EXPECT_EQ(TrayIcon::trayWindowProc(tray->windowHandle(), WM_POWERBROADCAST, 4, 0), 1);
    EXPECT_TRUE(app().lines.has("Event: WM_POWERBROADCAST, Suspend"));
    EXPECT_EQ(app().unlockStarted, 1);
    EXPECT_FALSE(app().idleTimer->IsRunning());
    EXPECT_EQ(TrayIcon::trayWindowProc(tray->windowHandle(), WM_POWERBROADCAST, 7, 0), 1);
    EXPECT_TRUE(app().lines.has("Event: WM_POWERBROADCAST, Resuming"));
    app().session.onSessionUnlocked(kUnlockedByPassword);
    EXPECT_TRUE(app().idleTimer->IsRunning());
    // A battery notice goes to the default procedure.
    app().lines.clear();
    EXPECT_EQ(TrayIcon::trayWindowProc(tray->windowHandle(), WM_POWERBROADCAST, 10, 0), 0);
    EXPECT_TRUE(app().lines.plain().empty());
    // Alt+L without a model: ignored without a line.
    app().model = false;
    EXPECT_EQ(TrayIcon::trayWindowProc(tray->windowHandle(), WM_HOTKEY, HOTKEY_ID_LOCK, 0), 1);
    EXPECT_FALSE(app().lines.has("Event: Hotkey Alt+L received"));
    EXPECT_EQ(app().unlockStarted, 1);
    // With one it locks.
    app().model = true;
    wxMenu* menu = tray->CreatePopupMenu();
    EXPECT_TRUE(menu->IsEnabled(TrayIcon::ID_LOCK));
    delete menu;
    EXPECT_EQ(TrayIcon::trayWindowProc(tray->windowHandle(), WM_HOTKEY, HOTKEY_ID_LOCK, 0), 1);
    EXPECT_TRUE(app().lines.has("Event: Hotkey Alt+L received"));
    EXPECT_EQ(app().unlockStarted, 2);
}

// A balloon's text past the record's 255 bytes keeps its first line whole, which says what
// happened however long a path in it, and of the rest what fits, cut between characters: a cut
// inside one sent an empty balloon, and the cut at 255 bytes dropped that faces are not checked.
TEST(TrayIconBalloon, IsCutBetweenCharactersAndKeepsItsFirstLine) {
    std::string e300;
    for (int i = 0; i < 150; ++i) e300 += "\u00e9";  // 300 bytes of two-byte characters
    const std::string ellipsis = "\u2026";
    const std::string home = "/home/" + std::string(200, 'h') + "\u00e9";
    const std::string bothDamaged = "Your settings could not be used (it has no version in its [Application] group): "
                                    "the file was kept as " + home + "/.Tarvelo/Tarvelo.cfg.bad; the settings shipped "
                                    "with the program cannot be used either: faces are not checked and your "
                                    "password opens the lock.";
    const std::string firstLine = "Your model is being adapted.";
    struct Case {
        const char* what;
        std::string text, shown;
    };
    const Case cases[] = {
        {"within the record", "Your model is ready. " + e300.substr(0, 200), "Your model is ready. " + e300.substr(0, 200)},
        {"one line of 300 bytes", e300, e300},
        {"a cut in the rest", firstLine + "\n" + e300, firstLine + "\n" + e300.substr(0, 222) + ellipsis},
        {"a first line past the record", bothDamaged + "\nYour settings lack a usable AdaptationThreshold.",
         bothDamaged + ellipsis},
        {"bytes that are not UTF-8", "h\xE9 \xC3", "h\uFFFD \uFFFD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string shown = TrayIcon::balloonText(c.text, TrayIcon::kBalloonTextBytes);
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(tarvelo_platform::validUtf8(shown), shown) << "whole characters";
    }
}

TEST_F(TrayIconTest, BalloonIsCutToTheRecordAndSilent) {
    tray->setIconResource("systray", "Tarvelo");
    EXPECT_EQ(tray->iconResource(), "systray");
    if (!tray->IsIconInstalled()) GTEST_SKIP() << "no notification area on this display";
    // Under the C locale of the tests, as the program ran before it took the user's.
    std::string e300;
    for (int i = 0; i < 150; ++i) e300 += "\u00e9";
    tray->showBalloon("Tarvelo", wxString::FromUTF8("Your model is being adapted.\n" + e300), 10000, NIIF_INFO);
    EXPECT_EQ(tray->lastBalloon().text, "Your model is being adapted.\n" + e300.substr(0, 222) + "\u2026");
    EXPECT_EQ(tray->lastBalloon().flags, NIIF_INFO | NIIF_NOSOUND);
}

}  // namespace
