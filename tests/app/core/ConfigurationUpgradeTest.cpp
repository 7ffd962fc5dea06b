// Upgrading a user's configuration to the reference copy, the model check and clearing the user model.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/core/Configuration.h"
#include "app/core/ConfigurationUpgrade.h"
#include "tests/app/core/app_core_fixtures.h"

namespace {

// Fixture: each test starts with a working folder holding a cascade file, a world model and a
// reference copy of version 1.3, plus a user with a user model, crops, a backed-up image and a
// configuration file, so every test can check exactly which of these an upgrade removes.
class Upgrade : public AppCoreTest {
protected:
    // Filled from core.userFolderPath() once createUserInfo has run; onlyTheUserModelCleared
    // expects this whole folder to be gone.
    std::string user;  // the per-user folder

    void SetUp() override {
        // The base fixture runs first, since core and logger are used by every step below.
        AppCoreTest::SetUp();
        ::mkdir("models", 0755);
        ::mkdir("models/multiview", 0755);
        writeText("models/mct4.cascade", "cascade");
        // The world model with mean 1.0 that the user model at 31 is built on; rewriting this file
        // with 2.0, or configuring models/other.model with 3.0, gives "another world model" in the
        // tests below.
        writeMixture("models/world.model", 1.0f);
        // Version 1.3 is the one the tests treat as this program's own, as the expected "to 1.3"
        // notices show.
        reference("1.3");
        ASSERT_TRUE(core.createUserInfo("None", "None", 2000, true));
        user = core.userFolderPath();
        // Each mkdir must return 0, so none of these folders may exist yet; the empty suffix makes
        // the user folder itself, and every parent comes before its children in the list.
        for (const char* sub : {"", "/models", "/models/backup", "/data", "/data/backup", "/images", "/images/backup"})
            ASSERT_EQ(::mkdir((user + sub).c_str(), 0700), 0) << sub;
        writeMixture(core.userModelPath(), 1.0f, 0.5f);  // the means adapted, on models/world.model
        writeText(user + "/data/a.cro", "crop");
        writeText(user + "/data/backup/b.cro", "crop");
        writeText(user + "/images/backup/c.raw.pgm", "image");
        // Only the group header here; tests write the real content through current.
        writeText(core.configFilePath(), "[Application]\n");
        // Lines logged while setting up are dropped, so logger.texts().at(0) in a test is the
        // upgrade's first line.
        logger.clear();
    }

    // Writes Tarvelo.cfg.backup in the working folder with the world model fixed at
    // models/world.model; for example reference("1.4") makes a reference of another version, which
    // the upgrade refuses to use.
    void reference(const std::string& version, const std::string& type = "Frontal",
                   const std::string& model = "models/mct4.cascade") {
        writeText("Tarvelo.cfg.backup", "[Application]\nVersion=" + version +
                                            "\n[Verification]\nWorldModel=models/world.model\n[FaceDetector]\nType=" +
                                            type + "\nModel=" + model + "\n");
    }

    // The fixture anew, with what plant changes in the working folder.
    void restart(const std::function<void()>& plant) {
        // TearDown then SetUp rebuild every file, so a case in a loop never sees the previous
        // case's deletions; plant runs last so its change, such as unlinking the reference, is not
        // overwritten.
        TearDown();
        SetUp();
        plant();
    }

    // The user's file of that "[Application]" header and version, loaded into c.
    void current(Configuration& c, const std::string& version, const std::string& header = "[Application]") {
        // Besides the version the file holds IdleDelay=42, camera Cam and the same models as the
        // reference, so a test can check that these settings survive an upgrade.
        writeText(core.configFilePath(), header + "\nVersion=" + version +
                                             "\nIdleDelay=42\n[Verification]\nWorldModel=models/world.model\n"
                                             "[Camera]\nName=Cam\n[FaceDetector]\nType=Frontal\n"
                                             "Model=models/mct4.cascade\n");
        // Loading succeeds even with a misspelled header; the version then reads as "0.0", as
        // AnUnknownVersionOrADamagedReferenceDeletesNothing expects.
        ASSERT_TRUE(c.load(core.configFilePath()));
    }

    // The user model is gone; the identity records, the configuration and the files kept aside stay.
    bool onlyTheUserModelCleared() {
        // The user folder must be gone, while the configuration, both identity records (prefixes
        // "" and "access-") and Tarvelo.cfg.bad in dataDir remain.
        return !exists(user) && exists(core.configFilePath()) && exists(core.userInfoFilePath("")) &&
               exists(core.userInfoFilePath("access-")) && exists(core.dataDir + "/Tarvelo.cfg.bad");
    }
    // Every file of the user's as it was.
    bool nothingCleared() {
        return exists(core.userModelPath()) && exists(user + "/data/a.cro") && exists(user + "/data/backup/b.cro") &&
               exists(core.userInfoFilePath("")) && exists(core.userInfoFilePath("access-"));
    }
};

// layoutProblem accepts 1.3 and the older 1.2 and 0.0; referenceProblem accepts only 1.3, because
// a reference copy must be of this program's own version.
TEST_F(Upgrade, OnlyTheUsersLayoutOrAKnownOlderOneIsTaken) {
    const std::pair<std::string, std::string> cases[] = {
        {"[Application]\nVersion=1.3", ""},
        {"[Application]\nVersion=1.2", ""},
        {"[Application]\nVersion=0.0", ""},
        {"[Application]\nIdleDelay=5", "it has no version in its [Application] group"},
        {"[Application]\nVersion=", "it has no version in its [Application] group"},
        {"[Applicaton]\nVersion=1.3", "it has no version in its [Application] group"},
        {"[Application]\nVersion=1.4", "its version 1.4 is not one this program knows"},
        {"[Application]\nVersion=1.1", "its version 1.1 is not one this program knows"},
    };
    // Each case rewrites the same file and loads a fresh Configuration, so nothing carries over
    // between cases.
    for (const auto& [text, problem] : cases) {
        writeText(core.configFilePath(), text + "\n[FaceDetector]\nType=Frontal\n");
        Configuration c;
        ASSERT_TRUE(c.load(core.configFilePath())) << text;
        EXPECT_EQ(layoutProblem(c), problem) << text;
        // For example "Version=1.2" has no layout problem but gives "its version 1.2 is not this
        // program's 1.3" as a reference, while "Version=1.4" gives the same text from both checks.
        EXPECT_EQ(referenceProblem(c), text == "[Application]\nVersion=1.3" ? ""
                                       : problem.empty() ? "its version " + c.version + " is not this program's 1.3"
                                                         : problem)
            << text;
    }
    // A Configuration that read no file counts as having no version.
    EXPECT_EQ(layoutProblem(Configuration()), "it has no version in its [Application] group") << "no file read";
}

// A known older version is upgraded: the user model of the identity record goes, and nothing else
// of the user's: the identity records, the configuration, a model and a configuration kept aside.
TEST_F(Upgrade, KnownOlderVersionsAreUpgradedAndLoseOnlyTheUserModel) {
    // Both known older versions; the first logged line must name the old and new version.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2", "Upgrading from version 1.2 to 1.3..."},
        {"0.0", "Upgrading from version 0.0 to 1.3..."},
    };
    for (auto& k : cases) {
        // Rebuilt so the second case again starts with a user model and data folder present.
        TearDown();
        SetUp();
        // Files set aside with the .bad suffix must keep their content through the upgrade.
        writeText(core.dataDir + "/Tarvelo.cfg.bad", "kept");
        writeText(core.userModelPath() + ".bad", "kept model");
        Configuration c;
        current(c, k.first);
        std::string notice;
        EXPECT_TRUE(upgradeConfiguration(core, c, &notice)) << k.first;
        EXPECT_EQ(logger.texts().at(0), k.second);
        EXPECT_TRUE(logger.has("Clear the user model..."));
        EXPECT_TRUE(logger.has("Checking the models..."));
        EXPECT_FALSE(exists(core.userModelPath()));
        // Clearing the user model takes the user's data folder as well.
        EXPECT_FALSE(exists(user + "/data"));
        EXPECT_EQ(readFile(core.userModelPath() + ".bad"), "kept model");
        EXPECT_TRUE(exists(core.configFilePath()) && exists(core.userInfoFilePath("")) &&
                    exists(core.userInfoFilePath("access-")));
        EXPECT_EQ(readFile(core.dataDir + "/Tarvelo.cfg.bad"), "kept");
        EXPECT_EQ(notice, std::string("Your settings were upgraded from version ") + k.first +
                              " to 1.3: your face model was cleared, please enroll again.");
        EXPECT_EQ(c.version, "1.3");
        // IdleDelay=42 is held as 42000 and is untouched by the upgrade.
        EXPECT_EQ(c.idleDelay, 42000u) << "the other settings stay";
        EXPECT_EQ(c.cameraName, "Cam");
    }
}

// A version that is not known as older, or a reference that is not of this program's version,
// deletes nothing and upgrades nothing.
TEST_F(Upgrade, AnUnknownVersionOrADamagedReferenceDeletesNothing) {
    // what names the case in the trace; version and header go into the user's file through
    // current.
    struct Case {
        const char* what;
        std::string version, header;
        // Runs after the fixture rebuild, to damage, replace or remove the reference copy.
        std::function<void()> reference;
        // The warning expected in the log; the notice is only checked when this is not empty.
        const char* line;  // "" none
    };
    const Case cases[] = {
        {"a newer version", "1.4", "[Application]", [] {}, ""},
        {"an unknown one", "1.1", "[Application]", [] {}, ""},
        {"a damaged header", "1.3", "[Applicaton]", [] {}, ""},
        {"a reference with a damaged header", "1.2", "[Application]",
         [] {
             // The misspelled header means the version 1.3 in this reference is not read.
             writeText("Tarvelo.cfg.backup", "[Applicaton]\nVersion=1.3\n[FaceDetector]\nType=Frontal\n"
                                             "Model=models/mct4.cascade\n");
         },
         "WARNING: The configuration file of the user is of version 1.2, but the reference copy Tarvelo.cfg.backup "
         "cannot be read as one of version 1.3: it is used as it is, not upgraded"},
        {"a reference of another version", "1.2", "[Application]", [this] { reference("1.4"); },
         "WARNING: The configuration file of the user is of version 1.2, but the reference copy Tarvelo.cfg.backup "
         "cannot be read as one of version 1.3: it is used as it is, not upgraded"},
        {"no reference", "0.0", "[Application]", [] { ::unlink("Tarvelo.cfg.backup"); },
         "WARNING: The configuration file of the user is of version 0.0, but the reference copy Tarvelo.cfg.backup "
         "cannot be read as one of version 1.3: it is used as it is, not upgraded"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        restart(k.reference);
        Configuration c;
        current(c, k.version, k.header);
        std::string notice;
        // False: the configuration is neither upgraded nor changed.
        EXPECT_FALSE(upgradeConfiguration(core, c, &notice));
        EXPECT_TRUE(nothingCleared());
        EXPECT_FALSE(logger.has("Clear the user model..."));
        // The model paths are checked even when the upgrade is refused.
        EXPECT_TRUE(logger.has("Checking the models...")) << "the model paths are still checked";
        // The misspelled header leaves the loaded version at "0.0"; in the other cases the file's
        // version stays.
        EXPECT_EQ(c.version, k.header == "[Application]" ? k.version : "0.0") << "not upgraded";
        if (*k.line) {
            EXPECT_TRUE(logger.has(k.line)) << logger.dump();
            EXPECT_NE(notice.find("the settings shipped with the program cannot be read: they are used as they are"),
                      std::string::npos)
                << notice;
        }
    }
}

TEST_F(Upgrade, SameVersionWithItsModelsChangesNothing) {
    Configuration c;
    current(c, "1.3");
    // Cleared after loading, so only the upgrade's own lines are compared.
    logger.clear();
    EXPECT_FALSE(upgradeConfiguration(core, c));
    EXPECT_EQ(logger.texts(), std::vector<std::string>{"Checking the models..."});
    EXPECT_TRUE(exists(core.userModelPath()));
}

// Both model paths are broken, so both are replaced from the reference and the call returns true;
// no notice, since the user's face model still fits.
TEST_F(Upgrade, AMissingWorldModelIsReplacedByTheOneTheUserModelWasBuiltOn) {
    Configuration c;
    current(c, "1.3");
    c.worldModel = "models/gone.model";
    c.detectorModel = "models";  // a folder is no cascade file
    logger.clear();
    std::string notice;
    EXPECT_TRUE(upgradeConfiguration(core, c, &notice));
    EXPECT_EQ(notice, "") << "the face works on";
    EXPECT_EQ(c.worldModel, "models/world.model");
    EXPECT_EQ(c.detectorModel, "models/mct4.cascade");
    // The detector model is checked before the world model, and each replacement logs the reason,
    // the old path and the new path.
    EXPECT_EQ(logger.texts(), (std::vector<std::string>{
                                  "Checking the models...",
                                  "The face detector model file don't exist anymore, will use another one",
                                  "Previous model file: models",
                                  "New model file:      models/mct4.cascade",
                                  "The face verificator world model file don't exist anymore, will use another one",
                                  "Previous model file: models/gone.model",
                                  "New model file:      models/world.model",
                              }));
    // The reason is logged one level in and the paths two levels in.
    EXPECT_EQ(logger.lines[1].indent, 1u);
    EXPECT_EQ(logger.lines[2].indent, 2u);
    EXPECT_TRUE(nothingCleared());
    // The indent counter is back at 0 after the call, so each level opened during the check was
    // closed.
    EXPECT_EQ(logger.indent.load(), 0u);
}

// A world model that is missing or cannot be read never costs the user's files: face checks stop,
// the user is told, and the user model, face list and crops stay as they were.
TEST_F(Upgrade, AMissingOrUnreadableWorldModelKeepsTheUsersFiles) {
    // The fixture rebuild writes the same mixture each time, so this content is what every case
    // must leave behind.
    const std::string model = readFile(core.userModelPath());
    struct Case {
        const char* what;
        std::string configured;
        std::function<void()> reference;  // what the reference's world model is
        bool kept;                       // the configured path stays
        const char* line;
        const char* notice;
    };
    const Case cases[] = {
        {"the reference's is another world model", "models/gone.model", [] { writeMixture("models/world.model", 2.0f); },
         true, "WARNING: The face verificator world model file don't exist anymore, the user model is kept and faces are not checked",
         "The file 'models/gone.model' that face checks need is missing"},
        {"the shipped file is gone too", "models/gone.model", [] { ::unlink("models/world.model"); }, true,
         "Missing model file: models/gone.model", "Your face model is kept."},
        {"the shipped one cannot be read", "models/gone.model", [] { writeText("models/world.model", "world"); }, true,
         "Missing model file: models/gone.model", "faces are not checked and the password opens the lock"},
        {"the configured one cannot be read", "models/world.model", [] { writeText("models/world.model", "world"); },
         true, "ERROR: The world model 'models/world.model' cannot be read, faces are not checked",
         "The file 'models/world.model' that face checks need cannot be read"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        restart(k.reference);
        Configuration c;
        current(c, "1.3");
        c.worldModel = k.configured;
        std::string notice;
        EXPECT_FALSE(upgradeConfiguration(core, c, &notice));
        // In none of these cases is the configured path replaced.
        EXPECT_EQ(c.worldModel, k.configured);
        EXPECT_TRUE(logger.has(k.line)) << logger.dump();
        EXPECT_FALSE(logger.has("Clear the user model..."));
        EXPECT_NE(notice.find(k.notice), std::string::npos) << notice;
        EXPECT_EQ(readFile(core.userModelPath()), model);
        EXPECT_TRUE(exists(user + "/data/a.cro"));
        EXPECT_TRUE(exists(core.configFilePath()));
    }
}

// A readable world model other than the user model's keeps the configuration as it is, so the call
// returns false, yet the user model and the user folder are cleared.
TEST_F(Upgrade, OnlyAnotherReadableWorldModelClearsTheUserModel) {
    writeMixture("models/other.model", 3.0f);
    writeText(core.dataDir + "/Tarvelo.cfg.bad", "kept");
    Configuration c;
    current(c, "1.3");
    c.worldModel = "models/other.model";
    std::string notice;
    EXPECT_FALSE(upgradeConfiguration(core, c, &notice)) << "the configuration itself is right";
    EXPECT_TRUE(logger.has("WARNING: The user model is cleared, since it was built on another world model"));
    EXPECT_TRUE(logger.has("Clear the user model..."));
    EXPECT_TRUE(onlyTheUserModelCleared());
    EXPECT_NE(notice.find("another world model than models/other.model"), std::string::npos) << notice;
}

// "trunc" cannot be read as a user model; it is reported and left byte for byte as it was.
TEST_F(Upgrade, AnUnreadableUserModelIsKeptAndSaidSo) {
    const std::string model = core.userModelPath();
    writeText(model, "trunc");
    Configuration c;
    current(c, "1.3");
    std::string notice;
    EXPECT_FALSE(upgradeConfiguration(core, c, &notice));
    EXPECT_TRUE(logger.has("ERROR: The user model '" + model + "' cannot be read, faces are not checked"));
    EXPECT_NE(notice.find("Your face model cannot be read"), std::string::npos) << notice;
    EXPECT_EQ(readFile(model), "trunc");
    EXPECT_FALSE(logger.has("Clear the user model..."));
}

// With detector type 2 a folder is an accepted model; once the folder is missing, the reference's
// cascade file replaces it and the type becomes 1.
TEST_F(Upgrade, MultiviewModelIsAFolder) {
    Configuration c;
    current(c, "1.3");
    c.detectorType = 2;
    c.detectorModel = "models/multiview";
    EXPECT_FALSE(upgradeConfiguration(core, c)) << "a multi-view model folder is kept";

    c.detectorModel = "models/gone";
    EXPECT_TRUE(upgradeConfiguration(core, c));
    EXPECT_EQ(c.detectorModel, "models/mct4.cascade");
    EXPECT_EQ(c.detectorType, 1) << "a cascade file is read by the frontal detector";
    EXPECT_TRUE(exists(core.userModelPath())) << "a detector model alone keeps the user model";
}

// ClearUserModel deletes plain files, but a hidden file keeps its models folder and so the user
// folder; the data folder still goes.
TEST_F(Upgrade, HiddenFilesKeepTheirFolders) {
    writeText(user + "/models/.keep", "");
    ClearUserModel(core);
    EXPECT_FALSE(exists(core.userModelPath())) << "plain files go all the same";
    EXPECT_TRUE(exists(user + "/models/.keep"));
    EXPECT_TRUE(exists(user)) << "the folders above stay";
    EXPECT_FALSE(exists(user + "/data"));
    EXPECT_TRUE(exists(core.configFilePath()));

    // Called on a folder that does not exist, which must not fail.
    removeFolderFiles(root + "/nothing-here");  // a missing folder is no error
}

// Without the identity record with prefix "", ClearUserModel deletes nothing, neither the model
// nor the other records.
TEST_F(Upgrade, WithoutIdentityRecordNothingGoes) {
    const std::string model = core.userModelPath();
    ::unlink(core.userInfoFilePath("").c_str());
    ClearUserModel(core);
    EXPECT_TRUE(exists(model));
    EXPECT_TRUE(exists(core.configFilePath()));
    EXPECT_TRUE(exists(core.userInfoFilePath("access-")));
}

}  // namespace
