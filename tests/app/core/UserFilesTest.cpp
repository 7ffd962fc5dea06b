// The account name, the user data folder, the identity record with its twin, the user model path
// and the readiness tests.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "app/core/SessionGuardCore.h"
#include "tests/app/core/app_core_fixtures.h"
#include "verification/UserInfo.h"

namespace {

class NamedCore : public TestCore {
public:
    // The account read back when readable is set; tests swap it per case to drive name splitting,
    // folder naming and record creation without the platform.
    std::string account = "CORP\\John Smith";
    bool readable = true;
    // Returns false and leaves name untouched when unreadable, so tests can check that callers
    // keep their previous values on failure.
    bool readAccountName(std::string& name) override {
        if (readable) name = account;
        return readable;
    }
};

class UserFiles : public AppCoreTest {
protected:
    NamedCore named;
    void SetUp() override {
        AppCoreTest::SetUp();
        // Sharing the fixture's data folder keeps every record and model written through named
        // inside the test's own tree.
        named.dataDir = core.dataDir;
    }
};

TEST_F(UserFiles, AccountNameIsSplitAtTheFirstBackSlash) {
    struct Case {
        const char* account;
        const char* domain;
        const char* user;
        const char* folder;
    };
    // Only the first backslash splits: "A\\B\\C" keeps "B\\C" as the user, and the folder name
    // keeps that backslash. Without a backslash the domain stays "kept". Blanks become underscores
    // in the folder name, so " two  blanks " gives "_two__blanks_".
    const Case cases[] = {
        {"CORP\\John Smith", "CORP", "John Smith", "John_Smith"},
        {"alice", "kept", "alice", "alice"},
        {"A\\B\\C", "A", "B\\C", "B\\C"},
        {"HOST\\ two  blanks ", "HOST", " two  blanks ", "_two__blanks_"},
    };
    for (const Case& k : cases) {
        named.account = k.account;
        std::string domain = "kept", user = "kept";
        named.currentWindowsUser(domain, user);
        EXPECT_EQ(domain, k.domain) << k.account;
        EXPECT_EQ(user, k.user) << k.account;
        EXPECT_EQ(named.userFolderName(), k.folder) << k.account;
    }
    // With the name unreadable, domain and user keep "d" and "u", and the folder name is empty.
    named.readable = false;
    std::string domain = "d", user = "u";
    named.currentWindowsUser(domain, user);
    EXPECT_EQ(domain + user, "du") << "an unreadable name changes nothing";
    EXPECT_EQ(named.userFolderName(), "");

    // The real account, through the platform.
    std::string realDomain, realUser;
    // Uses core rather than named, so the account is read by the real readAccountName; only a
    // non-empty user is required because the test account varies by machine.
    core.currentWindowsUser(realDomain, realUser);
    EXPECT_FALSE(realUser.empty());
}

TEST_F(UserFiles, IdentityRecordIsCreatedOnceWithItsTwin) {
    EXPECT_FALSE(exists(named.dataDir));
    EXPECT_EQ(named.configFilePath(), named.dataDir + "/Tarvelo.cfg");
    // The folder did not exist before, so asking for the config path has to create it, private to
    // its owner.
    EXPECT_EQ(modeOf(named.dataDir), 0700u) << "the user data folder is made private";
    EXPECT_EQ(named.userInfoFilePath(""), named.dataDir + "/John_Smith.userinfo.txt");
    EXPECT_EQ(named.userInfoFilePath("access-"), named.dataDir + "/access-John_Smith.userinfo.txt");
    EXPECT_EQ(named.loadUserInfo(""), nullptr);
    EXPECT_EQ(named.userModelPath(), "") << "no record, no model path";
    EXPECT_FALSE(named.userModelExists());

    // With nextUserId at 5000 the record takes id 5000 and the counter moves to 5001; both files
    // end up with mode 0600.
    ASSERT_TRUE(named.createUserInfo("None", "None", 2000, true));
    EXPECT_EQ(named.config.nextUserId, 5001);
    EXPECT_EQ(modeOf(named.userInfoFilePath("")), 0600u);
    EXPECT_EQ(modeOf(named.userInfoFilePath("access-")), 0600u);
    // loadUserInfo hands back a heap record that the caller deletes; nullptr means no usable
    // record.
    vision::UserInfo* record = named.loadUserInfo("");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->userId, 5000);
    EXPECT_STREQ(record->userName, "John_Smith");
    EXPECT_STREQ(record->firstName, "None");
    EXPECT_EQ(record->birthYear, 2000);
    EXPECT_EQ(record->gender, 'M');
    delete record;
    // The twin carries the same id, and its user name has the prefix in front.
    vision::UserInfo* twin = named.loadUserInfo("access-");
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->userId, 5000);
    EXPECT_STREQ(twin->userName, "access-John_Smith");
    delete twin;
    // The folder joins the user name and the id, so 5000 gives "John_Smith_5000"; the model sits
    // in its models subfolder.
    EXPECT_EQ(named.userFolderPath(), named.dataDir + "/John_Smith_5000");
    EXPECT_EQ(named.userModelPath(), named.dataDir + "/John_Smith_5000/models/John_Smith.face.model");

    // A second creation rewrites the names, birth year and gender (false gives 'F'), but keeps id
    // 5000 and spends no new id.
    ASSERT_TRUE(named.createUserInfo("Ann", "Other", 1990, false));
    EXPECT_EQ(named.config.nextUserId, 5001) << "a second creation keeps id and name";
    record = named.loadUserInfo("");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->userId, 5000);
    EXPECT_STREQ(record->firstName, "Ann");
    EXPECT_EQ(record->gender, 'F');
    delete record;
}

// The id given is counted up without overflow: the last int is given, then no id is left.
TEST_F(UserFiles, TheNextUserIdIsCountedUpWithoutOverflow) {
    named.logger = &logger;
    // Both values are refused: INT_MAX, because counting past it would overflow, and -5, because
    // it is negative. In each case the counter is left as it was and no file is written.
    for (const int next : {INT_MAX, -5}) {
        named.config.nextUserId = next;
        EXPECT_FALSE(named.createUserInfo("None", "None", 2000, true)) << next;
        EXPECT_TRUE(logger.has("ERROR: NextUserID " + std::to_string(next) +
                               " leaves no user id to give, no identity record is created"));
        EXPECT_EQ(named.config.nextUserId, next);
        EXPECT_FALSE(exists(named.userInfoFilePath("")));
    }
    // Starting from INT_MAX - 1, that id is given and the counter stops at INT_MAX, which is then
    // refused by the loop above.
    named.config.nextUserId = INT_MAX - 1;
    ASSERT_TRUE(named.createUserInfo("None", "None", 2000, true));
    EXPECT_EQ(named.config.nextUserId, INT_MAX);
    vision::UserInfo* record = named.loadUserInfo("");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->userId, INT_MAX - 1);
    delete record;
}

TEST_F(UserFiles, RecordsThatCannotNameAFolderAreRefused) {
    // Creates the data folder so that writeText has somewhere to put the hand-written record.
    named.userFolderName();  // creates the folder
    // Either name, joined to the data folder, would point outside it, so the loader drops the
    // whole record and no model path follows.
    for (const char* bad : {"../elsewhere", ".."}) {
        writeText(named.userInfoFilePath(""), std::string("USERID 5000\nMAXSTRINGSIZE 20\nUSERNAME ") + bad +
                                                  "\nFIRSTNAME None\nLASTNAME None\nBIRTHYEAR 2000\nGENDER M\n");
        EXPECT_EQ(named.loadUserInfo(""), nullptr) << bad;
        EXPECT_EQ(named.userModelPath(), "") << bad;
    }
    writeText(named.userInfoFilePath(""), "garbage\n");
    EXPECT_EQ(named.loadUserInfo(""), nullptr);
    writeText(named.userInfoFilePath(""),
              "USERID -5\nMAXSTRINGSIZE 20\nUSERNAME John_Smith\nFIRSTNAME None\nLASTNAME None\nBYEAR 2000\nGENDER M\n");
    // A negative id is refused even though the rest of the record parses.
    EXPECT_EQ(named.loadUserInfo(""), nullptr) << "an id the program never gives";
}

TEST_F(UserFiles, UserNamesAreBoundedWhereTheyBecomeFileNames) {
    // A 240-character name was accepted, and its user could never enroll: its files could not be named.
    named.logger = &logger;
    // A name exactly at the bound is accepted.
    named.account = "HOST\\" + std::string(vision::MAX_USER_NAME_LENGTH, 'a');
    ASSERT_TRUE(named.createUserInfo("None", "None", 2000, true));
    vision::UserInfo* record = named.loadUserInfo("");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(std::string(record->userName).size(), (size_t)vision::MAX_USER_NAME_LENGTH);
    delete record;
    record = named.loadUserInfo("access-");
    // The prefixed twin loads even though its name is longer than the bound, because the bound
    // applies to the part after the prefix.
    ASSERT_NE(record, nullptr) << "the twin's name is the account's after its prefix";
    delete record;

    const std::string over(vision::MAX_USER_NAME_LENGTH + 1, 'b');
    named.account = "HOST\\" + over;
    EXPECT_FALSE(named.createUserInfo("None", "None", 2000, true));
    EXPECT_TRUE(logger.has("ERROR: The user name " + over + " is longer than 128 characters, no identity record is created"));
    EXPECT_FALSE(exists(named.userInfoFilePath("")));
    // The counter was at 5001 after the first creation and stays there after the refusal.
    EXPECT_EQ(named.config.nextUserId, 5001) << "no id is spent on it";
    // A record that names such a user, written before, is no record.
    writeText(named.userInfoFilePath(""), "USERID 5001\nMAXSTRINGSIZE 200\nUSERNAME " + over +
                                              "\nFIRSTNAME None\nLASTNAME None\nBIRTHYEAR 2000\nGENDER M\n");
    EXPECT_EQ(named.loadUserInfo(""), nullptr);
}

TEST_F(UserFiles, AnUnreadableAccountNameWritesNoRecord) {
    named.readable = false;
    named.logger = &logger;
    EXPECT_FALSE(named.createUserInfo("None", "None", 2000, true));
    // Nothing is spent: the counter keeps its starting 5000 and neither file appears.
    EXPECT_EQ(named.config.nextUserId, 5000);
    EXPECT_FALSE(exists(named.userInfoFilePath("")));
    EXPECT_FALSE(exists(named.userInfoFilePath("access-")));
    EXPECT_TRUE(logger.has("ERROR: The name of the user account cannot be read, no identity record is created"));
    // Nor does a record with an empty name, written before, name a folder.
    writeText(named.userInfoFilePath(""),
              "USERID 5000\nMAXSTRINGSIZE 20\nUSERNAME \nFIRSTNAME None\nLASTNAME None\nBIRTHYEAR 2000\nGENDER M\n");
    EXPECT_EQ(named.loadUserInfo(""), nullptr);
}

TEST_F(UserFiles, ModelExistsOnlyAsAFileAndNotDuringAnAdaptation) {
    ASSERT_TRUE(named.createUserInfo("None", "None", 2000, true));
    std::string model = named.userModelPath();
    std::string models = model.substr(0, model.rfind('/'));
    // Makes a folder at the exact model path to show that only a regular file counts as a model.
    ASSERT_EQ(system(("mkdir -p '" + model + "'").c_str()), 0);
    EXPECT_FALSE(named.userModelExists()) << "a folder of that name does not count";
    ASSERT_EQ(system(("rmdir '" + model + "'").c_str()), 0);
    writeText(model, "model");
    EXPECT_TRUE(named.userModelExists());
    // While an adaptation runs, the model is treated as missing, so authentication is not ready
    // either.
    named.adaptationRunning = true;
    EXPECT_FALSE(named.userModelExists());
    EXPECT_FALSE(named.isReadyToAuthenticate());
    named.adaptationRunning = false;
    // Even with the model back, readiness still fails here because no camera is named in the
    // config.
    EXPECT_FALSE(named.isReadyToAuthenticate()) << "no camera is chosen";
}

TEST_F(UserFiles, CameraMustMatchItsFriendlyNameExactly) {
    std::string frames = root + "/frames";
    ::mkdir(frames.c_str(), 0700);
    writeGrayFrame(frames + "/frame0000.pgm", 32, 24, 100);
    // Each replay line pairs a camera's friendly name with a folder of frames; emptying the V4L2
    // list leaves this replay camera as the only one.
    writeText(root + "/cameras.txt", "Office Cam | " + frames + "\n");
    setenv("TARVELO_V4L2_DEVICES", "", 1);
    setenv("TARVELO_REPLAY_CAMERAS", (root + "/cameras.txt").c_str(), 1);
    core.config.cameraName = "";
    // Matching is exact and case-sensitive: an empty name and "office cam" both fail.
    EXPECT_FALSE(core.isCameraAvailable());
    core.config.cameraName = "office cam";
    EXPECT_FALSE(core.isCameraAvailable());
    core.config.cameraName = "Office Cam";
    EXPECT_TRUE(core.isCameraAvailable());
    EXPECT_TRUE(logger.lines.empty()) << "the camera probe logs nothing";
    // Removing both variables keeps the replay camera from leaking into later tests.
    unsetenv("TARVELO_REPLAY_CAMERAS");
    unsetenv("TARVELO_V4L2_DEVICES");
}

}  // namespace
