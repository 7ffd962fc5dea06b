// Whether a face check can run and why not, the texts the windows show for it, and what a typed
// password's answer means to the user.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "app/core/LogonVerdict.h"
#include "app/core/ModelCheck.h"
#include "platform/kernel.h"
#include "tests/app/core/app_core_fixtures.h"
#include "visionlib/DiskXFile.h"

namespace {

class FaceFiles : public AppCoreTest {
protected:
    void SetUp() override {
        AppCoreTest::SetUp();
        ::mkdir("models", 0700);
        ::mkdir("models/multiview", 0700);
        writeText("models/face.cascade", "cascade");
        writeMixture("models/world.model");
        writeMixture("user.model");
        // Type 1 takes the detector model as one cascade file; the "multi-view folder" and "a file
        // is no model folder" cases show that type 2 takes a folder and refuses a plain file.
        config.detectorType = 1;
        config.detectorModel = "models/face.cascade";
        config.worldModel = "models/world.model";
    }
    // Starts out describing the ready set of files that SetUp wrote; each case below overwrites
    // the detector type and both model paths.
    Configuration config;
};

TEST_F(FaceFiles, TheFirstFileThatCannotServeIsNamed) {
    // A FIFO exists but is no regular file; the check must judge it without opening it, since
    // opening a FIFO for reading blocks until some writer appears.
    ASSERT_EQ(::mkfifo("models/fifo", 0600), 0);
    writeText("models/text.model", "not a mixture");
    std::string cut = readFile("user.model");
    // The user model minus its last 8 bytes: it exists but holds an incomplete mixture, so the
    // check gives UserModelUnreadable rather than NoUserModel.
    writeText("cut.model", cut.substr(0, cut.size() - 8));
    struct Case {
        const char* what;
        int type;
        std::string detector, world, user;
        FaceCheckState state;
        std::string file;
    };
    // The checks run detector, then world, then user model. "cascade gone" has both detector and
    // world missing yet names the detector, and "world gone" has no user model yet reports the
    // world, so only the first failure is named.
    const Case cases[] = {
        {"all there", 1, "models/face.cascade", "models/world.model", "user.model", FaceCheckState::Ready, ""},
        {"multi-view folder", 2, "models/multiview", "models/world.model", "user.model", FaceCheckState::Ready, ""},
        {"cascade gone", 1, "models/gone", "models/gone.model", "user.model", FaceCheckState::DetectorModelMissing,
         "models/gone"},
        {"a folder is no cascade", 1, "models/multiview", "models/world.model", "user.model",
         FaceCheckState::DetectorModelUnreadable, "models/multiview"},
        {"a FIFO is not opened", 1, "models/fifo", "models/world.model", "user.model",
         FaceCheckState::DetectorModelUnreadable, "models/fifo"},
        {"a file is no model folder", 2, "models/face.cascade", "models/world.model", "user.model",
         FaceCheckState::DetectorModelUnreadable, "models/face.cascade"},
        {"world gone", 1, "models/face.cascade", "models/gone.model", "", FaceCheckState::WorldModelMissing,
         "models/gone.model"},
        {"world not a mixture", 1, "models/face.cascade", "models/text.model", "user.model",
         FaceCheckState::WorldModelUnreadable, "models/text.model"},
        {"world a FIFO", 1, "models/face.cascade", "models/fifo", "user.model", FaceCheckState::WorldModelUnreadable,
         "models/fifo"},
        {"none enrolled", 1, "models/face.cascade", "models/world.model", "", FaceCheckState::NoUserModel, ""},
        {"user model gone", 1, "models/face.cascade", "models/world.model", "gone.model", FaceCheckState::NoUserModel,
         "gone.model"},
        {"user model truncated", 1, "models/face.cascade", "models/world.model", "cut.model",
         FaceCheckState::UserModelUnreadable, "cut.model"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        config.detectorType = c.type;
        config.detectorModel = c.detector;
        config.worldModel = c.world;
        // The user model path comes as its own argument, not from config; an empty path means no
        // one is enrolled.
        const FaceCheck check = checkFaceFiles(config, c.user);
        EXPECT_EQ(check.state, c.state);
        EXPECT_EQ(check.file, c.file);
        // Each state the windows show has its words; only a ready check has none.
        const bool said = !unlockScreenText(check).empty();
        EXPECT_EQ(said, !check.ready());
        EXPECT_EQ(!faceCheckLogLine(check).empty(), !check.ready());
        // Only detector and world model failures are checked for the file name in the screen text
        // and the page title; a user-model state may word its text without the path.
        if (!c.file.empty() && c.state != FaceCheckState::NoUserModel &&
            c.state != FaceCheckState::UserModelUnreadable) {
            EXPECT_NE(unlockScreenText(check).find(c.file), std::string::npos) << "the screen names the file";
            EXPECT_NE(enrollmentPageTitle(check).find(c.file), std::string::npos) << "the page names the file";
        }
    }
}

// The checks are made through the core, whose state (camera name, account, adaptation flag) is
// read as well as the model files.
TEST_F(FaceFiles, TheCoreAsksForTheCameraFirstAndTheEnrolledModel) {
    core.config.detectorModel = "models/face.cascade";
    core.config.worldModel = "models/world.model";
    ASSERT_TRUE(core.createUserInfo("None", "None", 2000, true));
    // No camera is named yet, so the check stops at NoCamera, even though the user model is also
    // absent.
    EXPECT_EQ(core.faceCheck().state, FaceCheckState::NoCamera);
    core.config.cameraName = "Cam";
    EXPECT_EQ(core.faceCheck().state, FaceCheckState::NoUserModel);
    (void)std::system(("mkdir -p '" + core.userFolderPath() + "/models'").c_str());
    writeMixture(core.userModelPath());
    EXPECT_TRUE(core.faceCheck().ready());
    // While adaptation runs, a user model that is present still counts as NoUserModel, so no check
    // reads a file in mid-write.
    core.adaptationRunning = true;  // the model is being rewritten
    EXPECT_EQ(core.faceCheck().state, FaceCheckState::NoUserModel);
    core.adaptationRunning = false;
    writeText(core.userModelPath(), "cut");
    EXPECT_EQ(core.faceCheck().state, FaceCheckState::UserModelUnreadable);
    // faceFilesCheck gives the same state as faceCheck when the failure lies in the files
    // themselves.
    EXPECT_EQ(core.faceFilesCheck().state, FaceCheckState::UserModelUnreadable);
    EXPECT_NE(enrollmentPageTitle(core.faceCheck()).find("cannot be read"), std::string::npos);
}

// A file kept aside never replaces what lies at a kept name, a file kept earlier or a folder: it
// takes the next number, and where every name is taken it stays where it is, and that is said.
TEST_F(FaceFiles, AFileKeptAsideNeverReplacesAnEarlierOne) {
    // m.bad is taken by a file and m.bad.1 by a folder, so the first free name for m is m.bad.2.
    writeText("m.bad", "older");
    ::mkdir("m.bad.1", 0700);
    writeText("m.bad.1/notes", "the user's");
    writeText("m", "damaged");
    EXPECT_EQ(keepAside("m"), "m.bad.2");
    EXPECT_FALSE(exists("m"));
    EXPECT_EQ(readFile("m.bad"), "older");
    EXPECT_EQ(readFile("m.bad.1/notes"), "the user's");
    EXPECT_EQ(readFile("m.bad.2"), "damaged");
    // Together with m.bad, m.bad.1 and m.bad.2, this takes every name up to m.bad.(kKeptAsideNames
    // − 1); the message below shows that the last name is m.bad.9.
    for (int n = 3; n < kKeptAsideNames; ++n) writeText("m.bad." + std::to_string(n), "kept");
    writeText("m", "damaged again");
    // Cleared first, so the EEXIST checked below can only come from keepAside.
    errno = 0;
    EXPECT_EQ(keepAside("m"), "");
    EXPECT_EQ(errno, EEXIST);
    // Only the base name goes into the text: "dir/m" is spoken of as m.bad through m.bad.9.
    EXPECT_EQ(notKeptAside("dir/m", errno), ": every name it could be kept as, from m.bad to m.bad.9, is taken (File exists)");
    // Any error other than EEXIST gives just its system text in parentheses.
    EXPECT_EQ(notKeptAside("m", EACCES), " (Permission denied)");
    EXPECT_EQ(readFile("m"), "damaged again");
    EXPECT_FALSE(exists("m.bad." + std::to_string(kKeptAsideNames)));
    // A missing file gives the empty name, as a failure does.
    EXPECT_EQ(keepAside("gone"), "");
    for (const char* kept : {"Tarvelo.cfg.bad", "a.face.model.bad.3"}) EXPECT_TRUE(keptAsideName(kept)) << kept;
    // A kept name needs a non-empty stem, then ".bad", optionally followed by a dot and digits
    // only; a trailing dot, letters after the number, or "badge" do not count.
    for (const char* other : {"Tarvelo.cfg", ".bad", "x.bad.", "x.bad.2a", "x.badge"}) EXPECT_FALSE(keptAsideName(other)) << other;
}

TEST(LogonVerdicts, TheAccountsStateIsSaidAndAWrongPasswordStaysOne) {
    struct Case {
        bool loggedOn;
        DWORD error;
        bool typedEmpty;
        bool opens;
        const char* text;  // the start of the sentence
        const char* caption;
    };
    // ERROR_ACCOUNT_RESTRICTION opens the session only when nothing was typed (an account with no
    // password); with text typed it is a wrong password. ERROR_LOGON_FAILURE stays a wrong
    // password even when the field was empty. An unknown code such as 0xDEAD falls back to the
    // wrong-password sentence.
    const Case cases[] = {
        {true, 0, false, true, "", ""},
        {false, ERROR_ACCOUNT_RESTRICTION, true, true, "", ""},  // Enter on the field of an account without password
        {false, ERROR_ACCOUNT_RESTRICTION, false, false, "The password you entered is invalid", "Invalid password"},
        {false, ERROR_LOGON_FAILURE, false, false, "The password you entered is invalid", "Invalid password"},
        {false, ERROR_LOGON_FAILURE, true, false, "The password you entered is invalid", "Invalid password"},
        {false, 0xDEAD, false, false, "The password you entered is invalid", "Invalid password"},
        {false, ERROR_ACCOUNT_LOCKED_OUT, false, false, "Your account is locked", "Account locked"},
        {false, ERROR_ACCOUNT_DISABLED, false, false, "Your account has no password that the system can check",
         "No usable password"},
        {false, ERROR_ACCOUNT_EXPIRED, true, false, "Your account has expired", "Account expired"},
        {false, ERROR_PASSWORD_EXPIRED, false, false, "Your password has expired", "Password expired"},
        {false, ERROR_PASSWORD_MUST_CHANGE, false, false, "Your password must be changed", "Password expired"},
        {false, ERROR_LOGON_NOT_GRANTED, false, false, "The system does not let your account log in",
         "Logon not allowed"},
        {false, ERROR_LOGON_TYPE_NOT_GRANTED, false, false, "This account's logon asks for more than the password",
         "More than a password"},
        {false, ERROR_NO_LOGON_SERVERS, false, false, "Your password cannot be checked", "Password not checked"},
        {false, ERROR_SERVICE_DOES_NOT_EXIST, false, false, "Your password cannot be checked: the PAM service",
         "Password not checked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        // The braces are the system's messages, none here; they are tried further down.
        const LogonVerdict v = judgeLogon({c.loggedOn, c.error, {}}, c.typedEmpty);
        EXPECT_EQ(v.opens, c.opens);
        // withoutPassword marks a session opened although the logon itself failed.
        EXPECT_EQ(v.withoutPassword, c.opens && !c.loggedOn);
        // rfind from position 0 matches only at the start, so this tests that the text begins with
        // the expected sentence.
        EXPECT_EQ(v.text.rfind(c.text, 0), 0u) << v.text;
        EXPECT_EQ(v.caption, c.caption);
        // Only what is not a wrong password gets a line of its own in the log, with its code.
        const bool wrong = v.caption == "Invalid password";
        EXPECT_EQ(v.logLine.empty(), c.opens || wrong) << v.logLine;
        if (!v.logLine.empty()) {
            // The error code appears in decimal, so the log line can be matched to the system's
            // code.
            EXPECT_NE(v.logLine.find(std::to_string(c.error)), std::string::npos);
        }
        // What the system said follows the sentence of a refusal; an opening shows nothing.
        const LogonVerdict told =
            judgeLogon({c.loggedOn, c.error, {"Verification code: ", "Try again later"}}, c.typedEmpty);
        // The system's messages follow the sentence after a blank line and a heading, one message
        // per line and each kept as given, including a trailing space.
        EXPECT_EQ(told.text, c.opens ? "" : v.text + "\n\nThe system said:\nVerification code: \nTry again later");
    }
}

}  // namespace
