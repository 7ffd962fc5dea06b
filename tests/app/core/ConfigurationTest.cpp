// The configuration file: defaults, keys, units, clamping and the round trip.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/core/Configuration.h"
#include "app/core/ModelCheck.h"
#include "detection/settings/FaceTrackingSettings.h"
#include "tests/app/core/app_core_fixtures.h"
#include "ends_on_its_own.h"

namespace {

class ConfigurationFile : public AppCoreTest {
protected:
    // Every load and save in these tests goes to this one name under the fixture's root folder, so
    // each case overwrites or replaces what the case before it left there.
    std::string path() const { return root + "/Tarvelo.cfg"; }
    // Loads a file of the given lines with a valid detector group appended.
    bool loadWith(Configuration& c, const std::string& text, const std::string& detector = "[FaceDetector]\nType=Frontal\n") {
        // The newline between the two parts keeps the last key line of the text from running into
        // the group header that follows it.
        writeText(path(), text + "\n" + detector);
        // Returns what load returns. Warnings go to the fixture's logger, so a case can check what
        // was said.
        return c.load(path(), &logger);
    }
};

// In memory, delays are milliseconds. IdleDelay=12xyz below loads as 12000, so the file holds
// seconds, and the default 600000 stands for 600 in the file.
TEST_F(ConfigurationFile, DefaultsInMemoryUnits) {
    Configuration c;
    EXPECT_EQ(c.version, "0.0");
    EXPECT_EQ(c.idleDelay, 600000u);
    EXPECT_FLOAT_EQ(c.maxDetectionConfidence, 0.2f);
    EXPECT_FLOAT_EQ(c.goodDetectionConfidence, 0.1f);
    EXPECT_FLOAT_EQ(c.badDetectionConfidence, 0.05f);
    EXPECT_FLOAT_EQ(c.maxVerificationConfidence, 1.0f);
    EXPECT_FLOAT_EQ(c.goodVerificationConfidence, 0.6f);
    EXPECT_FLOAT_EQ(c.badVerificationConfidence, 0.4f);
    EXPECT_FLOAT_EQ(c.adaptationThreshold, 0.2f);
    EXPECT_EQ(c.nextUserId, 5000);
    EXPECT_EQ(c.verificationIdleDelay, 300000u);
    EXPECT_EQ(c.worldModel, "models/world6-64x80-dctmod2-gmm.model");
    EXPECT_EQ(c.detectorType, 1);
    EXPECT_EQ(c.detectorModel, "models/mct4.cascade");
    EXPECT_EQ(c.detectorThreshold, 0.0f);
    EXPECT_FALSE(c.detectorNormalized);
    EXPECT_EQ(c.maxFaces, 1);
    EXPECT_EQ(c.cameraName, "");
    // The default format text and the default tracking settings' size agree, 320 by 240.
    EXPECT_EQ(c.getFormat(), "320x240");
    ASSERT_NE(c.trackingSettings, nullptr);
    EXPECT_EQ(c.trackingSettings->width, 320);
    EXPECT_EQ(c.trackingSettings->height, 240);
}

// The capture graphs see the loaded thresholds, not the capture layer's own defaults.
TEST_F(ConfigurationFile, CaptureConfigurationCarriesTheLoadedThresholds) {
    // Loads into the application core's own record, the one that captureConfiguration reads from.
    ASSERT_TRUE(loadWith(core.config, "[Application]\nBadVerificationConfidence=0.55\nAdaptationThreshold=0.3\n"
                                      "GoodDetectionConfidence=0.03"));
    // The values are compared with what the file gave rather than with the defaults. The file's
    // 0.03, 0.55 and 0.3 differ from the built-in 0.1, 0.4 and 0.2, so a copy that fell back to
    // defaults would fail.
    const CaptureConfiguration c = core.captureConfiguration();
    EXPECT_FLOAT_EQ(c.goodDetectionConfidence, 0.03f);
    EXPECT_FLOAT_EQ(c.badVerificationConfidence, 0.55f);
    EXPECT_FLOAT_EQ(c.adaptationThreshold, 0.3f);
    // This is pointer equality: the capture configuration shares the loaded record's tracking
    // settings object instead of carrying its own.
    EXPECT_EQ(c.trackingSettings, core.config.trackingSettings);
}

// Each case loads a fresh record and checks three fields, so a value that is out of range,
// unreadable or clamped shows up against its default.
TEST_F(ConfigurationFile, KeysReadByTheirRules) {
    struct Case {
        const char* lines;
        uint32_t idleDelay;
        float adaptation;
        float maxDetection;
    };
    const Case cases[] = {
        {"[Application]\nAdaptationThreshold=0.5\nBadVerificationConfidence=0.4", 600000, 0.4f, 0.2f},
        // Not against a threshold that the file does not give: the one that stands in for it decides.
        {"[Application]\nAdaptationThreshold=0.5", 600000, 0.5f, 0.2f},
        {"[Application]\nAdaptationThreshold=0.3", 600000, 0.3f, 0.2f},
        {"[Application]\nIdleDelay=", 600000, 0.2f, 0.2f},  // empty: not present
        {"[Application]\nIdleDelay=ten", 600000, 0.2f, 0.2f},  // not a number: the default stays
        {"[Application]\nIdleDelay=12xyz", 12000, 0.2f, 0.2f},
        // Delays are held to the parameters page's 1..10000 s.
        {"[Application]\nIdleDelay=0", 1000, 0.2f, 0.2f},
        {"[Application]\nIdleDelay=-5", 1000, 0.2f, 0.2f},
        {"[Application]\nIdleDelay=99999999", 10000000, 0.2f, 0.2f},
        {"[Application]\nIdleDelay=10000", 10000000, 0.2f, 0.2f},
        {"[Application]\nMaxDetectionConfidence=0.2567", 600000, 0.2f, 0.256f},
        {"[Application]\nMaxDetectionConfidence=1e300", 600000, 0.2f, 2147483.647f},
        {"[Application]\nMaxDetectionConfidence=nan", 600000, 0.2f, 0.2f},
        {"[Application]\nMaxDetectionConfidence=high", 600000, 0.2f, 0.2f},
    };
    for (const Case& k : cases) {
        // A new record for each case, so the fields it does not set are the built-in defaults and
        // nothing is left over from the case before.
        Configuration c;
        ASSERT_TRUE(loadWith(c, k.lines)) << k.lines;
        EXPECT_EQ(c.idleDelay, k.idleDelay) << k.lines;
        EXPECT_FLOAT_EQ(c.adaptationThreshold, k.adaptation) << k.lines;
        EXPECT_FLOAT_EQ(c.maxDetectionConfidence, k.maxDetection) << k.lines;
    }
}

TEST_F(ConfigurationFile, UnreadableNumbersKeepTheirValueAndAreLogged) {
    Configuration c;
    // Preset to 5003 so that "kept" can be told apart from the built-in 5000: a refused value
    // leaves whatever the record held before the load.
    c.nextUserId = 5003;
    ASSERT_TRUE(loadWith(c, "[Application]\nNextUserID=many\n[Verification]\nIdleDelay=five",
                         "[FaceDetector]\nType=Frontal\nscalefactor=low\nmotion_quantity=x1\n"));
    EXPECT_EQ(c.nextUserId, 5003);
    EXPECT_EQ(c.verificationIdleDelay, 300000u);
    // The baseline is a fresh one-face 320x240 settings object, the one the default record builds,
    // so an unreadable scalefactor must leave its built-in value.
    EXPECT_FLOAT_EQ(c.trackingSettings->scale_factor.value, vision::FaceTrackingSettings(1, 320, 240).scale_factor.value);
    // The message names the key as /Group/Key and quotes the refused text.
    EXPECT_TRUE(logger.has("WARNING: The value 'many' of /Application/NextUserID in the configuration file isn't a "
                           "number, the default is kept"));
    EXPECT_TRUE(logger.has("WARNING: The value 'low' of /FaceDetector/scalefactor in the configuration file isn't a "
                           "number, the default is kept"));
    EXPECT_TRUE(logger.has("WARNING: The value 'x1' of /FaceDetector/motion_quantity in the configuration file "
                           "isn't a number, the default is kept"));
}

// The next user id is taken only as the whole decimal number it stands for.
TEST_F(ConfigurationFile, NextUserIdIsAWholeNumberWithinTheIntRange) {
    struct Case {
        const char* text;
        int id;  // 5003, the value before, when refused
    };
    // Only plain decimal digits from 0 to INT_MAX are taken. 2147483648 is one past INT_MAX, and
    // hex, a sign of either kind and trailing letters are all refused. This is stricter than
    // IdleDelay, which takes "12xyz".
    for (const Case& c : {Case{"5001", 5001}, Case{"0", 0}, Case{"2147483647", INT_MAX}, Case{"2147483648", 5003},
                          Case{"99999999999999999999999", 5003}, Case{"0x7fffffff", 5003}, Case{"-5", 5003},
                          Case{"+5", 5003}, Case{"5001abc", 5003}}) {
        Configuration config;
        config.nextUserId = 5003;
        // Cleared for each case so that the warning checked below can only come from this case's
        // load.
        logger.clear();
        ASSERT_TRUE(loadWith(config, std::string("[Application]\nNextUserID=") + c.text)) << c.text;
        EXPECT_EQ(config.nextUserId, c.id) << c.text;
        // 5003 stands for a refusal. The accepted "0" gives 0 and is not confused with it.
        if (c.id == 5003) {
            EXPECT_TRUE(logger.has(std::string("WARNING: The value '") + c.text +
                                   "' of /Application/NextUserID in the configuration file isn't a whole number "
                                   "from 0 to 2147483647, the default is kept"))
                << c.text;
        }
    }
}

// A value longer than its limit is not used and not quoted; the file itself has a size limit and is
// read only when it is a regular file, without waiting.
TEST_F(ConfigurationFile, LongValuesAndLargeOrIrregularFilesAreRefusedWithAMessage) {
    struct Case {
        const char* key;
        size_t length;
        bool taken;
    };
    // The limits are 255 bytes for the camera name and 4096 for the two model paths. Each pair of
    // cases puts the length at the limit and one byte over it.
    for (const Case& c : {Case{"/Camera/Name", 255, true}, Case{"/Camera/Name", 256, false},
                          Case{"/Verification/WorldModel", 4096, true}, Case{"/Verification/WorldModel", 4097, false},
                          Case{"/FaceDetector/Model", 4097, false}}) {
        // Splits the key on its slashes. For "/Camera/Name", rfind('/') is 7, so the group is
        // substr(1, 6) = "Camera" and the name is substr(8) = "Name".
        const std::string key = c.key, group = key.substr(1, key.rfind('/') - 1), name = key.substr(key.rfind('/') + 1);
        const std::string value(c.length, 'v');
        Configuration config;
        logger.clear();
        std::string text = "[FaceDetector]\nType=Frontal\n";
        // A detector key has to go inside the one detector group after Type. Any other group is
        // put in front, so the detector group still comes last and Type is still read.
        if (group == "FaceDetector")
            text += name + "=" + value + "\n";
        else
            text = "[" + group + "]\n" + name + "=" + value + "\n" + text;
        // Written directly rather than through loadWith, which would add a second detector group.
        writeText(path(), text);
        ASSERT_TRUE(config.load(path(), &logger)) << c.key << " " << c.length;
        // Picks the field that the key under test fills, to see whether the long value was taken.
        const std::string& field = group == "Camera" ? config.cameraName
                                   : group == "Verification" ? config.worldModel
                                                             : config.detectorModel;
        EXPECT_EQ(field == value, c.taken) << c.key << " " << c.length;
        const std::string said = "WARNING: The value of " + key + " in the configuration file is longer than " +
                                 std::to_string(group == "Camera" ? 255 : 4096) + " bytes, it is not used";
        EXPECT_EQ(logger.has(said), !c.taken) << c.key << " " << c.length;
        // No log line reaches 200 bytes, which shows that a value of 255 or more bytes was never
        // copied into a message.
        for (const std::string& line : logger.texts()) EXPECT_LT(line.size(), 200u) << "the value is not quoted";
    }

    // At its limit the file is read; a byte more, or a FIFO, or a folder, and it is not.
    std::string full = "[FaceDetector]\nType=Frontal\n#";
    // Pads the file to exactly kMaxConfigurationBytes. A file of that size still loads, and the
    // next write is one byte more.
    full += std::string(kMaxConfigurationBytes - full.size(), 'c');
    writeText(path(), full);
    Configuration config;
    EXPECT_TRUE(config.load(path(), &logger));
    writeText(path(), full + "c");
    logger.clear();
    EXPECT_FALSE(config.load(path(), &logger));
    EXPECT_TRUE(logger.has("ERROR: The configuration file " + path() + " is larger than " +
                           std::to_string(kMaxConfigurationBytes) + " bytes, it is not read"));
    // mkfifo fails on a name that is already taken, so the regular file goes first.
    std::remove(path().c_str());
    ASSERT_EQ(mkfifo(path().c_str(), 0600), 0);
    // Opening a FIFO for reading can wait for a writer that never comes. The load is run through
    // endsOnItsOwn and is expected to end with 0, the lambda's value for a refused load.
    EXPECT_EQ(testutil::endsOnItsOwn([&] {
                  Configuration c;
                  return c.load(path()) ? 1 : 0;
              }),
              0);
    logger.clear();
    // The FIFO is still at the name, so this load is refused again and logged.
    EXPECT_FALSE(config.load(path(), &logger));
    EXPECT_TRUE(logger.has("ERROR: The configuration file " + path() + " is not a regular file, it is not read"));
}

// A save replaces a regular file or writes a new one; through a link it writes the regular file of
// the account's that the link leads to, which stays where it is; anything else at the name stays as
// it is, and the save is refused with what lies there. Nothing waits on a FIFO.
TEST_F(ConfigurationFile, ASaveReplacesOnlyAFileAndWritesThroughALinkToOne) {
    // The link target lives in a separate folder, so writing through the link can be told apart
    // from replacing the link.
    const std::string elsewhere = root + "/dotfiles", target = elsewhere + "/tarvelo.cfg";
    ::mkdir(elsewhere.c_str(), 0755);
    struct Case {
        const char* what;
        // plant puts something at the name. why is the reason the save is expected to give.
        std::function<void()> plant;
        std::string why;  // "" when saved
    };
    const Case cases[] = {
        {"nothing", [] {}, ""},
        {"a file", [&] { writeText(path(), "[Notes]\nText=kept\n"); }, ""},
        {"a link to a file elsewhere",
         [&] {
             writeText(target, "[Notes]\nText=kept\n");
             ASSERT_EQ(symlink(target.c_str(), path().c_str()), 0);
         },
         ""},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(path().c_str(), 0600), 0); },
         "something other than a file lies at its name (a FIFO)"},
        {"a dangling link", [&] { ASSERT_EQ(symlink("gone.cfg", path().c_str()), 0); },
         "its name is a link to 'gone.cfg', which does not exist"},
        {"a link to a device", [&] { ASSERT_EQ(symlink("/dev/null", path().c_str()), 0); },
         "its name is a link to '/dev/null', which is not a file of this account's own"},
        {"a loop", [&] { ASSERT_EQ(symlink(path().c_str(), path().c_str()), 0); },
         "its name is a link to '" + path() + "', which cannot be followed (Too many levels of symbolic links)"},
    };
    for (const Case& c : cases) {
        ::unlink(path().c_str());
        std::remove(target.c_str());
        c.plant();
        // An ASSERT inside plant only returns from the lambda, so the failure is checked here
        // before the case goes on.
        ASSERT_FALSE(HasFatalFailure()) << c.what;
        struct stat before {};
        // Whenever a refusal is expected, something must have been planted. Only the "nothing"
        // case may find no entry, and it leaves before zero-filled.
        ASSERT_TRUE(::lstat(path().c_str(), &before) == 0 || c.why.empty()) << c.what;
        // Preset to a non-empty text to show that save writes why on every path, "" included on
        // success.
        std::string why = "stale";
        logger.clear();
        Configuration config;
        // save returns true exactly when it gives no reason.
        EXPECT_EQ(config.save(path(), &logger, &why), c.why.empty()) << c.what;
        EXPECT_EQ(why, c.why) << c.what;
        struct stat st;
        if (!c.why.empty()) {
            ASSERT_EQ(::lstat(path().c_str(), &st), 0) << c.what;
            // The same mode and inode show that the FIFO, the dangling link, the device link or
            // the loop was not replaced.
            EXPECT_EQ(st.st_mode, before.st_mode) << c.what << ": what lies there stays";
            EXPECT_EQ(st.st_ino, before.st_ino) << c.what;
            EXPECT_TRUE(logger.has("ERROR: The configuration file " + path() + " could not be written: " + c.why))
                << c.what;
            continue;
        }
        // For a link, the bytes land in the target. For "nothing", before stays zeroed, S_ISLNK(0)
        // is false, and the name itself is written.
        const std::string written = S_ISLNK(before.st_mode) ? target : path();
        ASSERT_EQ(::lstat(path().c_str(), &st), 0) << c.what;
        // The link is written through, not swapped for a file.
        EXPECT_EQ(S_ISLNK(st.st_mode), S_ISLNK(before.st_mode)) << c.what << ": a link stays a link";
        // The file that was written, including a link's target, ends up readable and writable only
        // by its owner.
        EXPECT_EQ(modeOf(written), 0600u) << c.what;
        Configuration back;
        ASSERT_TRUE(back.load(path())) << c.what;
        EXPECT_EQ(back.cameraName, "") << c.what;
        if (c.what != std::string("nothing")) {
            // The planted [Notes] group is not one of the program's, and it survives the save.
            EXPECT_NE(readFile(written).find("Text=kept"), std::string::npos) << c.what;
        }
    }
}

// A save that would grow the file past what readFile takes (the upgrade writing every key into a file
// near the limit) is refused with a message, and the file in place, which loaded, stays; one that
// ends at the limit is written and read again.
TEST_F(ConfigurationFile, ASaveThatWouldPassTheReadersLimitIsRefusedAndTheFileStays) {
    // The detector's type and a key of someone else's, padded; the save adds every key of the program.
    const auto file = [](size_t pad) {
        // Apart from the pad, every file made here is the same text, so a save adds the same
        // number of bytes to each of them.
        return "[FaceDetector]\nType=Frontal\n[Notes]\nText=" + std::string(pad, 'n') + "\n";
    };
    writeText(path(), file(0));
    // A record that no file loaded into writes every key, as an upgrade fills a file that lacks them.
    Configuration probe;
    // A record that was never loaded. Its save into file(0) writes every key the program has, and
    // probe.save must succeed.
    probe.version = "1.3";
    ASSERT_TRUE(probe.save(path()));
    // grown is file(0) with every key added. A save into file(pad) then gives grown + pad bytes,
    // so a pad of savedBytes - grown yields a saved file of exactly savedBytes.
    const size_t grown = readFile(path()).size();
    struct Case {
        size_t savedBytes;
        bool written;
    };
    // One case ends exactly at the limit and the other one byte past it.
    for (const Case& c : {Case{kMaxConfigurationBytes, true}, Case{kMaxConfigurationBytes + 1, false}}) {
        const std::string before = file(c.savedBytes - grown);
        writeText(path(), before);
        Configuration config;
        // Shows that the file in place loads as it is before the save is tried, so a refusal
        // leaves a readable file and not a broken one.
        ASSERT_TRUE(Configuration().load(path(), &logger)) << c.savedBytes;
        // Set up like probe so that it adds exactly the bytes that grown measured.
        config.version = "1.3";
        logger.clear();
        std::string why = "stale";
        EXPECT_EQ(config.save(path(), &logger, &why), c.written) << c.savedBytes;
        EXPECT_EQ(why, c.written ? ""
                                 : "the file, with what else it holds, would then pass " +
                                       std::to_string(kMaxConfigurationBytes) +
                                       " bytes, the most a configuration file may hold")
            << c.savedBytes;
        const std::string after = readFile(path());
        // A save that ends exactly at the limit is written in full.
        if (c.written)
            EXPECT_EQ(after.size(), kMaxConfigurationBytes);
        else
            EXPECT_EQ(after, before);
        const std::string said =
            "ERROR: The configuration file " + path() + " would be larger than " +
            std::to_string(kMaxConfigurationBytes) + " bytes, it is not written";
        EXPECT_EQ(logger.has(said), !c.written)
            << c.savedBytes;
        Configuration again;
        EXPECT_TRUE(again.load(path(), &logger)) << c.savedBytes << ": the file stays readable";
        // A refused save leaves the file with no Version key, so the load keeps the default "0.0".
        EXPECT_EQ(again.version, c.written ? "1.3" : "0.0") << c.savedBytes;
    }
}

// A refused save names its cause, the system's error text beside it, and the file in place stays.
// The refusals are made in a child: a file size limit stands in for a full disk (EFBIG), and a folder
// that the child may not write (root: as another account) for a read-only one.
TEST_F(ConfigurationFile, ARefusedSaveNamesItsCauseAndTheFileStays) {
    const std::string inPlace = "[FaceDetector]\nType=Frontal\n[Notes]\nText=kept\n";
    struct Case {
        const char* what;
        // plant runs in the test process. refuse runs in the child, so limits and lost rights
        // never reach the test process.
        std::function<void()> plant;    // in the test
        std::function<void()> refuse;   // in the child, before the save
        std::string why;
    };
    const Case cases[] = {
        {"a folder at its name", [&] { ASSERT_EQ(::mkdir(path().c_str(), 0755), 0); }, [] {},
         "something other than a file lies at its name (Is a directory)"},
        {"a full disk", [&] { writeText(path(), inPlace); },
         [] {
             // SIGXFSZ is ignored, so a write past RLIMIT_FSIZE fails with EFBIG instead of
             // killing the child. 64 bytes is less than the saved file.
             signal(SIGXFSZ, SIG_IGN);
             const rlimit small{64, 64};
             setrlimit(RLIMIT_FSIZE, &small);
         },
         "there is no space left for it (File too large)"},
        {"a folder that cannot be written", [&] { writeText(path(), inPlace); },
         [&] {
             // Permission bits do not stop root, so as root the child becomes another account.
             // Otherwise the root folder loses its write bit.
             if (geteuid() == 0)
                 (void)!setuid(65534);
             else
                 ::chmod(root.c_str(), 0500);
         },
         "the file or its folder is read-only (Permission denied)"},
    };
    for (const Case& c : cases) {
        c.plant();
        ASSERT_FALSE(HasFatalFailure()) << c.what;
        // Kept to compare against after the child's save, to show the file in place stays.
        const std::string before = readFile(path());
        int answer[2];
        // The child's EXPECTs would not reach the test process, so the child's outcome comes back
        // as text through this pipe.
        ASSERT_EQ(pipe(answer), 0);
        // Flushes any output waiting in the stdout buffer before fork, so the child does not print
        // it a second time.
        std::fflush(stdout);  // what the child prints is its own
        const pid_t child = fork();
        if (child == 0) {
            c.refuse();
            Configuration config;
            std::string why;
            // No logger, only the reason text, which is what gets compared.
            const bool saved = config.save(path(), nullptr, &why);
            const std::string said = saved ? "saved" : why;
            (void)!write(answer[1], said.data(), said.size());
            // _exit ends the child without running exit handlers or the test framework's teardown
            // a second time.
            _exit(0);
        }
        ::close(answer[1]);
        std::string said;
        char buffer[256];
        // Reads until end of file, which comes when the child has exited and closed its copy of
        // the write end.
        for (ssize_t n; (n = read(answer[0], buffer, sizeof buffer)) > 0;) said.append(buffer, size_t(n));
        ::close(answer[0]);
        waitpid(child, nullptr, 0);
        ::chmod(root.c_str(), 0700);
        EXPECT_EQ(said, c.why) << c.what;
        EXPECT_EQ(readFile(path()), before) << c.what << ": the file in place stays";
        ::rmdir(path().c_str());
        std::remove(path().c_str());
    }
}

// Built-in values are calibrated for nothing: saved, they would be loaded as the user's at the next start.
TEST_F(ConfigurationFile, BuiltInValuesAreNotSaved) {
    Configuration config;
    // Marks the record as holding built-in values. save then refuses it and creates nothing at the
    // name.
    config.facesDecide = false;
    std::string why;
    EXPECT_FALSE(config.save(path(), &logger, &why));
    EXPECT_EQ(why, "neither it nor the settings shipped with the program could be read, and the built-in ones are "
                   "not saved");
    EXPECT_FALSE(exists(path()));
}

// A key that guards the lock and that the user's file lacks, or holds as no number or outside its
// bounds, takes the reference copy's value, said once with the key; where the reference lacks a
// usable one too, faces decide nothing. A save writes no value that neither a file gave nor anybody
// set: not the built-in threshold, and not another built-in default either; the file keeps its own
// text for them.
TEST_F(ConfigurationFile, AGuardKeyThatTheFileLacksTakesTheReferencesValueAndNoBuiltInValueIsSaved) {
    const std::string key = "/Application/BadVerificationConfidence";
    // The reference copies are written by relative name, in the working folder, and are read from
    // there by the same relative names.
    writeText("Tarvelo.cfg.backup", "[Application]\nVersion=1.3\nGoodDetectionConfidence=0.025\n"
                                    "BadVerificationConfidence=1.05\nAdaptationThreshold=0.35\n"
                                    "[FaceDetector]\nType=Frontal\nThreshold=0\n");
    // Its group name is not "Application", so the threshold is found nowhere in this copy.
    writeText("damaged.cfg.backup", "[Applicaton]\nBadVerificationConfidence=1.05\n[FaceDetector]\nType=Frontal\n");
    // A negative threshold is outside its bounds, so this copy cannot stand in either.
    writeText("negative.cfg.backup", "[Application]\nBadVerificationConfidence=-1.05\n[FaceDetector]\nType=Frontal\n");
    struct Case {
        const char* line;       // of the acceptance threshold in the user's file
        const char* reference;  // its file
        std::string said;
        float threshold;
    };
    const std::string user = " in " + path() + ": ";
    const Case cases[] = {
        {"", "Tarvelo.cfg.backup",
         "WARNING: " + key + user + "there is no value, the value 1.05 of the reference copy Tarvelo.cfg.backup is used",
         1.05f},
        {"BadVerificationConfidence=l.05\n", "Tarvelo.cfg.backup",
         "WARNING: " + key + user +
             "the value 'l.05' isn't a number, the value 1.05 of the reference copy Tarvelo.cfg.backup is used",
         1.05f},
        {"", "damaged.cfg.backup",
         "ERROR: " + key + user + "there is no value, nor a value in the reference copy damaged.cfg.backup: faces "
         "decide nothing and the password still opens the lock",
         0.4f},
        {"BadVerificationConfidence=l.05\n", "missing.cfg.backup",
         "ERROR: " + key + user + "the value 'l.05' isn't a number, and the reference copy missing.cfg.backup "
         "cannot be read: faces decide nothing and the password still opens the lock",
         0.4f},
        // A score of 0 would let in any face that the world model explains as well as the user's.
        {"BadVerificationConfidence=-1.05\n", "Tarvelo.cfg.backup",
         "WARNING: " + key + user +
             "the value '-1.05' is outside its bounds (above 0), the value 1.05 of the reference copy "
             "Tarvelo.cfg.backup is used",
         1.05f},
        {"BadVerificationConfidence=0\n", "negative.cfg.backup",
         "ERROR: " + key + user + "the value '0' is outside its bounds (above 0), nor in the reference copy "
         "negative.cfg.backup, where the value '-1.05' is outside its bounds (above 0): faces decide nothing and "
         "the password still opens the lock",
         0.4f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + c.reference);
        // The case's line, which may be empty, sits between two keys that always load, so only the
        // threshold varies between cases.
        const std::string file = std::string("[Application]\nVersion=1.3\nGoodDetectionConfidence=0.03\n") + c.line +
                                 "AdaptationThreshold=0.5\n[FaceDetector]\nType=Frontal\nThreshold=0.1\n";
        writeText(path(), file);
        logger.clear();
        Configuration config;
        ASSERT_TRUE(config.load(path(), &logger));
        // An empty, non-numeric or out-of-bounds threshold all count as not read, while the good
        // key beside it was read.
        EXPECT_FALSE(config.wasRead(key));
        EXPECT_TRUE(config.wasRead("/Application/GoodDetectionConfidence"));
        // load itself says nothing about the threshold. The one message comes from takeGuardsFrom,
        // so the problem is said only once.
        EXPECT_TRUE(logger.texts().empty()) << "said once, with what stands in: " << logger.dump();
        Configuration reference;
        // The missing copy fails to load, and nullptr is passed in its place.
        const bool referenceLoaded = reference.load(c.reference);
        const GuardsTaken taken = config.takeGuardsFrom(referenceLoaded ? &reference : nullptr, c.reference, &logger);
        EXPECT_EQ(logger.texts(), std::vector<std::string>{c.said});
        // Only the reference's 1.05 is above 1. Every case that does not take it ends with the
        // built-in 0.4, so the threshold alone tells the two outcomes apart.
        const bool decide = c.threshold > 1.0f;
        EXPECT_EQ(config.facesDecide, decide);
        EXPECT_EQ(taken.fromReference, decide ? std::vector<std::string>{key} : std::vector<std::string>{});
        EXPECT_EQ(taken.missing, decide ? std::vector<std::string>{} : std::vector<std::string>{key});
        EXPECT_FLOAT_EQ(config.badVerificationConfidence, c.threshold);
        EXPECT_FLOAT_EQ(config.goodDetectionConfidence, 0.03f) << "the file's own values stay";
        EXPECT_FLOAT_EQ(config.detectorThreshold, 0.1f);
        // The floor 0.5 is held to 0.4 when the built-in threshold stays, since 0.5 > 0.4. Under
        // the 1.05 that stands in it is kept.
        EXPECT_FLOAT_EQ(config.adaptationThreshold, decide ? 0.5f : 0.4f)
            << "held only to the threshold that stands in";

        // 700000 ms is saved as IdleDelay=700, in seconds.
        config.idleDelay = 700000;  // the user's change
        ASSERT_TRUE(config.save(path(), &logger));
        const std::string saved = readFile(path());
        EXPECT_NE(saved.find("IdleDelay=700"), std::string::npos) << saved;
        // Neither the built-in threshold nor the built-in maximum is written.
        EXPECT_EQ(saved.find("BadVerificationConfidence=0.4"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("MaxVerificationConfidence="), std::string::npos) << "another built-in default:\n" << saved;
        EXPECT_EQ(saved.find("BadVerificationConfidence=1.05") != std::string::npos, decide) << saved;
        // When the reference stood in, its 1.05 replaces the faulty line. When nothing stood in,
        // the user's own faulty line (l.05 or 0) is written back as it was.
        EXPECT_EQ(*c.line && saved.find(c.line) != std::string::npos, !decide && *c.line)
            << "the file's own text:\n" << saved;
    }
}

// Each guard key is read only within its bounds, as the program uses it (a score in whole
// thousandths); outside them it is not read, the field keeps its value, and the one line that says
// so names the bounds.
TEST_F(ConfigurationFile, GuardKeysAreReadOnlyWithinTheirBounds) {
    struct Case {
        const char* key;
        const char* text;
        bool read;
    };
    const Case cases[] = {
        {"/Application/GoodDetectionConfidence", "0.001", true},
        {"/Application/GoodDetectionConfidence", "1", true},
        {"/Application/GoodDetectionConfidence", "0", false},
        {"/Application/GoodDetectionConfidence", "0.0009", false},  // 0 thousandths
        {"/Application/GoodDetectionConfidence", "-0.025", false},
        {"/Application/GoodDetectionConfidence", "1.001", false},
        {"/Application/BadVerificationConfidence", "0.001", true},
        {"/Application/BadVerificationConfidence", "1e9", true},
        {"/Application/BadVerificationConfidence", "0", false},
        {"/Application/BadVerificationConfidence", "-0", false},
        {"/Application/BadVerificationConfidence", "-1", false},
        {"/Application/AdaptationThreshold", "0.001", true},
        {"/Application/AdaptationThreshold", "0", false},
        {"/Application/AdaptationThreshold", "-0.35", false},
        {"/FaceDetector/Threshold", "0", true},
        {"/FaceDetector/Threshold", "1", true},
        {"/FaceDetector/Threshold", "-0.01", false},
        {"/FaceDetector/Threshold", "1.01", false},
    };
    const std::map<std::string, std::string> bounds = {{"/Application/GoodDetectionConfidence", "above 0, at most 1"},
                                                       {"/Application/BadVerificationConfidence", "above 0"},
                                                       {"/Application/AdaptationThreshold", "above 0"},
                                                       {"/FaceDetector/Threshold", "from 0 to 1"}};
    // Maps a key name to the field it fills. Any name that is not one of the first three falls to
    // detectorThreshold.
    const auto field = [](const Configuration& k, const std::string& name) {
        return name == "GoodDetectionConfidence"     ? k.goodDetectionConfidence
               : name == "BadVerificationConfidence" ? k.badVerificationConfidence
               : name == "AdaptationThreshold"       ? k.adaptationThreshold
                                                     : k.detectorThreshold;
    };
    for (const Case& c : cases) {
        const std::string key = c.key, name = key.substr(key.rfind('/') + 1);
        SCOPED_TRACE(name + "=" + c.text);
        // Every other guard key at a value within its bounds, the floor at no acceptance threshold tried.
        std::map<std::string, std::string> values = {{"GoodDetectionConfidence", "0.025"},
                                                     {"BadVerificationConfidence", "1e9"},
                                                     {"AdaptationThreshold", "0.001"},
                                                     {"Threshold", "0"}};
        // Replaces only the value of the key under test.
        values[name] = c.text;
        Configuration config;
        logger.clear();
        ASSERT_TRUE(loadWith(config,
                             "[Application]\nGoodDetectionConfidence=" + values["GoodDetectionConfidence"] +
                                 "\nBadVerificationConfidence=" + values["BadVerificationConfidence"] +
                                 "\nAdaptationThreshold=" + values["AdaptationThreshold"],
                             "[FaceDetector]\nType=Frontal\nThreshold=" + values["Threshold"] + "\n"));
        EXPECT_EQ(config.wasRead(key), c.read);
        // One guard key refused is enough to make the record lack a readable guard.
        EXPECT_EQ(config.readEveryGuard(), c.read);
        // The refused value leaves the field equal to a fresh record's.
        if (!c.read) EXPECT_EQ(field(config, name), field(Configuration(), name)) << "the field keeps its value";
        // With no reference, faces decide exactly when every guard was read.
        config.takeGuardsFrom(nullptr, "", &logger);
        EXPECT_EQ(config.facesDecide, c.read);
        const std::vector<std::string> said =
            c.read ? std::vector<std::string>{}
                   : std::vector<std::string>{"ERROR: " + key + " in " + path() + ": the value '" + c.text +
                                              "' is outside its bounds (" + bounds.at(key) +
                                              "): faces decide nothing and the password still opens the lock"};
        EXPECT_EQ(logger.texts(), said);
    }
}

// A near-miss floor above the acceptance threshold in force, the file's own or the one that stands
// in for it, is held to it: no rejected face scores above either, so nothing a face does changes,
// and faces still decide. It is said once, and a save writes the floor as it was given, so that a
// later threshold finds the file's floor, not a lower one.
TEST_F(ConfigurationFile, ANearMissFloorAboveTheAcceptanceThresholdIsHeldToItAndSavedAsGiven) {
    // The reference gives a threshold of 1.05 that can stand in when the user's file has none.
    writeText("Tarvelo.cfg.backup", "[Application]\nBadVerificationConfidence=1.05\nAdaptationThreshold=0.35\n"
                                    "[FaceDetector]\nType=Frontal\n");
    struct Case {
        const char* lines;
        const char* threshold;  // in force
        const char* floor;      // as given
    };
    // In the first case, the file's floor 0.35 is above its own threshold 0.3 and is held to 0.3.
    // In the second, the file has no threshold, the reference's 1.05 stands in, and the floor 1.5
    // is held to 1.05.
    for (const Case& c : {Case{"BadVerificationConfidence=0.3\nAdaptationThreshold=0.35", "0.3", "0.35"},
                          Case{"AdaptationThreshold=1.5", "1.05", "1.5"}}) {
        SCOPED_TRACE(c.lines);
        Configuration config, reference;
        logger.clear();
        ASSERT_TRUE(loadWith(config, std::string("[Application]\nGoodDetectionConfidence=0.025\n") + c.lines,
                             "[FaceDetector]\nType=Frontal\nThreshold=0\n"));
        ASSERT_TRUE(reference.load("Tarvelo.cfg.backup"));
        config.takeGuardsFrom(&reference, "Tarvelo.cfg.backup", &logger);
        EXPECT_TRUE(config.facesDecide);
        EXPECT_FLOAT_EQ(config.badVerificationConfidence, std::stof(c.threshold));
        EXPECT_FLOAT_EQ(config.adaptationThreshold, std::stof(c.threshold));
        const std::string held = "WARNING: The near-miss floor /Application/AdaptationThreshold " +
                                 std::string(c.floor) + " is above the acceptance threshold " + c.threshold +
                                 ", which it is held to: no rejected face is kept as a near miss";
        // The message is given exactly once, even though the floor is checked both at load and
        // when the guards are taken.
        EXPECT_EQ(logger.count(held), 1) << logger.dump();
        ASSERT_TRUE(config.save(path(), &logger));
        // The trailing newline makes the match the whole value, so the saved floor is the one
        // given and not the held value.
        EXPECT_NE(readFile(path()).find(std::string("AdaptationThreshold=") + c.floor + "\n"), std::string::npos)
            << readFile(path());
    }
}

TEST_F(ConfigurationFile, DetectorTypeDecidesTheLoad) {
    struct Case {
        const char* detector;
        bool ok;
        int type;
    };
    const Case cases[] = {
        {"[FaceDetector]\nType=Frontal\n", true, 1},
        {"[FaceDetector]\nType=Multiview\n", true, 2},
        {"[FaceDetector]\nType=frontal\n", false, 1},
        {"[FaceDetector]\nType=\n", false, 1},
        {"[FaceDetector]\nModel=x\n", false, 1},
    };
    for (const Case& k : cases) {
        Configuration c;
        // The load returns false for a bad type, yet the keys read before the detector group keep
        // their new values.
        EXPECT_EQ(loadWith(c, "[Application]\nVersion=1.3\n[Camera]\nName=Cam", k.detector), k.ok) << k.detector;
        EXPECT_EQ(c.detectorType, k.type);
        EXPECT_EQ(c.version, "1.3") << "keys before the type keep their new values";
        EXPECT_EQ(c.cameraName, "Cam");
    }
    Configuration missing;
    // A name with no file behind it loads as false.
    EXPECT_FALSE(missing.load(root + "/none.cfg"));
}

TEST_F(ConfigurationFile, FormatAndNormalizedTexts) {
    struct Case {
        const char* lines;
        int format;
        bool normalized;
    };
    const Case cases[] = {
        {"[Camera]\nFormat=640x480\n[X]", 2, false},
        {"[Camera]\nFormat=480x360\n[X]", 1, false},
        {"[Camera]\nFormat=800x600\n[X]", 0, false},
        {"[Camera]\nFormat=640X480\n[X]", 0, false},
        {"[X]", 0, false},
    };
    for (const Case& k : cases) {
        Configuration c;
        // Preset to 2, so that each case that expects 0 shows the load reset the index rather than
        // leaving it alone.
        c.formatIndex = 2;
        ASSERT_TRUE(loadWith(c, k.lines)) << k.lines;
        EXPECT_EQ(c.formatIndex, k.format) << k.lines;
    }
    // The value is read as an integer; any value other than 0 turns it on. Text that is not wholly
    // an integer leaves the preset true.
    const std::pair<const char*, bool> normalized[] = {{"1", true}, {"7", true}, {"0", false}, {"abc", true}, {"1x", true}};
    for (auto& n : normalized) {
        Configuration c;
        c.detectorNormalized = true;
        ASSERT_TRUE(loadWith(c, "", std::string("[FaceDetector]\nType=Frontal\nNormalized=") + n.first + "\n"));
        EXPECT_EQ(c.detectorNormalized, n.second) << n.first << ": a text not wholly an integer changes nothing";
    }
    Configuration c;
    // An unlisted size sets index 3, which has no text and a width of 0.
    c.setFormat("1024x768");
    EXPECT_EQ(c.formatIndex, 3);
    EXPECT_EQ(c.getFormat(), "");
    EXPECT_EQ(c.getFormatWidth(), 0u);
    // The static lookups agree with the texts above: index 1 is 480 wide and index 2 is 480 high.
    EXPECT_EQ(Configuration::formatWidth(1), 480u);
    EXPECT_EQ(Configuration::formatHeight(2), 480u);
}

TEST_F(ConfigurationFile, TrackingSettingsRebuiltOnlyForAnotherFaceCount) {
    Configuration two;
    // A second face rebuilds the settings at the loaded format's size, and the detector keys are
    // applied to the new object.
    ASSERT_TRUE(loadWith(two, "[Camera]\nFormat=640x480",
                         "[FaceDetector]\nType=Frontal\nMaxFaces=2\nmaxWsize=400\nscalefactor=0.25\n"));
    EXPECT_EQ(two.trackingSettings->max_faces, 2);
    EXPECT_EQ(two.trackingSettings->width, 640);
    EXPECT_EQ(two.trackingSettings->height, 480);
    EXPECT_EQ(two.trackingSettings->max_size.value, 400) << "keys applied after the rebuild";
    EXPECT_FLOAT_EQ(two.trackingSettings->scale_factor.value, 0.25f);

    Configuration one;
    // Keeps the default object's address to show that the same face count does not replace it.
    vision::FaceTrackingSettings* before = one.trackingSettings;
    ASSERT_TRUE(loadWith(one, "[Camera]\nFormat=640x480", "[FaceDetector]\nType=Frontal\nMaxFaces=1\nminWsize=5000\n"));
    EXPECT_EQ(one.trackingSettings, before);
    // Because nothing was rebuilt, the 640x480 format does not reach the tracking size, which
    // stays 320.
    EXPECT_EQ(one.trackingSettings->width, 320);
    EXPECT_EQ(one.trackingSettings->min_size.value, 5000) << "no bound is applied on loading";
}

TEST_F(ConfigurationFile, SaveAndLoadGiveTheSameRecord) {
    Configuration a;
    a.version = "1.3";
    a.idleDelay = 123000;
    a.maxDetectionConfidence = 0.256f;
    a.goodDetectionConfidence = 0.111f;
    a.badDetectionConfidence = 0.007f;
    a.maxVerificationConfidence = 0.999f;
    a.goodVerificationConfidence = 0.57f;
    a.badVerificationConfidence = 0.29f;
    a.adaptationThreshold = 0.29f;
    a.nextUserId = 5007;
    a.verificationIdleDelay = 45000;
    // The "$HOME" text is kept literally, so the round trip compares it unchanged.
    a.worldModel = "$HOME/models/w.model";  // no variable is expanded
    a.detectorType = 2;
    a.detectorModel = "models/multiview";
    a.detectorThreshold = 0.75f;
    a.detectorNormalized = true;
    a.maxFaces = 1;
    a.trackingSettings->motion.value = 1234;
    a.trackingSettings->correlation_threshold.value = 0.125f;
    a.cameraName = "USB Camera #2";
    a.formatIndex = 1;
    ASSERT_TRUE(a.save(path()));
    // A new file is created readable and writable only by its owner.
    EXPECT_EQ(modeOf(path()), 0600u);
    std::string text = readFile(path());
    EXPECT_NE(text.find("MaxDetectionConfidence=0.256"), std::string::npos) << text;
    EXPECT_NE(text.find("GoodVerificationConfidence=0.57"), std::string::npos) << text;
    // 123000 ms is written as 123 seconds.
    EXPECT_NE(text.find("IdleDelay=123"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Multiview"), std::string::npos) << text;
    // The detector group is written before the camera group.
    EXPECT_LT(text.find("[FaceDetector]"), text.find("[Camera]")) << "the camera group is written last";

    Configuration b;
    ASSERT_TRUE(b.load(path()));
    EXPECT_EQ(b.version, a.version);
    EXPECT_EQ(b.idleDelay, a.idleDelay);
    EXPECT_FLOAT_EQ(b.maxDetectionConfidence, 0.256f);
    EXPECT_FLOAT_EQ(b.goodDetectionConfidence, 0.111f);
    EXPECT_FLOAT_EQ(b.badDetectionConfidence, 0.007f);
    EXPECT_FLOAT_EQ(b.maxVerificationConfidence, 0.999f);
    EXPECT_FLOAT_EQ(b.goodVerificationConfidence, 0.57f);
    EXPECT_FLOAT_EQ(b.badVerificationConfidence, 0.29f);
    EXPECT_FLOAT_EQ(b.adaptationThreshold, 0.29f);
    EXPECT_EQ(b.nextUserId, 5007);
    EXPECT_EQ(b.verificationIdleDelay, 45000u);
    EXPECT_EQ(b.worldModel, a.worldModel);
    EXPECT_EQ(b.detectorType, 2);
    EXPECT_EQ(b.detectorModel, a.detectorModel);
    EXPECT_FLOAT_EQ(b.detectorThreshold, 0.75f);
    EXPECT_TRUE(b.detectorNormalized);
    EXPECT_EQ(b.trackingSettings->motion.value, 1234);
    EXPECT_FLOAT_EQ(b.trackingSettings->correlation_threshold.value, 0.125f);
    EXPECT_EQ(b.cameraName, a.cameraName);
    EXPECT_EQ(b.formatIndex, 1);

    // Every whole number of thousandths survives the decimal text.
    for (int t = 0; t <= 1000; ++t) {
        Configuration c;
        // Each t / 1000 is worked out in double and then narrowed to float, as a score of whole
        // thousandths is held in memory. The exact ASSERT_EQ shows the decimal text gives back the
        // very same float.
        c.maxVerificationConfidence = static_cast<float>(t / 1000.0);
        ASSERT_TRUE(c.save(path()));
        Configuration d;
        ASSERT_TRUE(d.load(path()));
        ASSERT_EQ(d.maxVerificationConfidence, c.maxVerificationConfidence) << t;
    }
}

// The shipped reference copy holds every key the program writes, with the values it loads as: a
// user's copy saved by the settings dialog is the same file, with nothing added.
TEST_F(ConfigurationFile, TheReferenceCopySavedIsTheSameFile) {
    // The build gives the shipped copy's path as a macro; an empty read means that file was not
    // found.
    const std::string shipped = readFile(TARVELO_REFERENCE_CONFIG);
    ASSERT_FALSE(shipped.empty());
    writeText(path(), shipped);
    Configuration c;
    ASSERT_TRUE(c.load(path(), &logger));
    ASSERT_TRUE(c.save(path(), &logger));
    // Byte for byte the same file: the save adds nothing and moves nothing.
    EXPECT_EQ(readFile(path()), shipped);
}

TEST_F(ConfigurationFile, UnknownDetectorTypeFailsTheSaveAfterTheFirstGroups) {
    Configuration c;
    // An unlisted type. The save gets through the application and verification groups, then fails
    // at the detector group and writes neither that group nor the camera group.
    c.detectorType = 3;
    c.version = "9.9";
    c.formatIndex = 3;
    std::string why;
    EXPECT_FALSE(c.save(path(), nullptr, &why));
    // The reason names the detector type.
    EXPECT_EQ(why, "the face detector's type is unknown");
    std::string text = readFile(path());
    EXPECT_NE(text.find("Version=9.9"), std::string::npos);
    EXPECT_NE(text.find("[Verification]"), std::string::npos);
    EXPECT_EQ(text.find("[FaceDetector]"), std::string::npos);
    EXPECT_EQ(text.find("[Camera]"), std::string::npos);

    Configuration other;
    other.formatIndex = 3;
    // Format index 3 has no text, so an empty Format= is written, and it loads back as index 0.
    ASSERT_TRUE(other.save(path()));
    EXPECT_NE(readFile(path()).find("Format="), std::string::npos);
    Configuration back;
    ASSERT_TRUE(back.load(path()));
    EXPECT_EQ(back.formatIndex, 0);

    std::string readOnly = root + "/ro";
    ::mkdir(readOnly.c_str(), 0500);
    Configuration cannot;
    // Root can write to a folder with mode 0500, so the refusal is only checked for other
    // accounts.
    if (geteuid() != 0) {
        EXPECT_FALSE(cannot.save(readOnly + "/Tarvelo.cfg")) << "a file that cannot be written";
    }
}

// What start-up could not have of the user's configuration is said as it is: what lies at the name
// stays, and only where a save may replace it is the user told to save; a reference copy that is
// itself the file at fault, or cannot stand in, is never said to be used.
TEST_F(ConfigurationFile, WhatStartUpCannotHaveIsSaidAsItIs) {
    // The user's file path as the application core computes it, so a start-up sees whatever is
    // planted there.
    const std::string user = core.configFilePath();
    const std::string shipped = readFile(TARVELO_REFERENCE_CONFIG), newer = "[Application]\nVersion=1.4\n"
                                                                              "[FaceDetector]\nType=Frontal\n";
    const std::string notRead = "The configuration file " + user + " is not a regular file, it is not read";
    const std::string otherVersion = "The configuration file Tarvelo.cfg.backup cannot be used, its version 1.4 is "
                                     "not one this program knows";
    const std::string nothing = "faces decide nothing and the password still opens the lock";
    const std::string noFaces = "faces are not checked and your password opens the lock.";
    struct Case {
        const char* what;
        std::function<void()> plant;  // at the user's name
        std::string reference;        // its text; "" for none
        std::string logged, told;
    };
    // Each case gives what lies at the user's name and the reference text. The one log line and
    // the user's notice both depend on whether the reference can stand in.
    const Case cases[] = {
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(user.c_str(), 0600), 0); }, shipped,
         "ERROR: " + notRead + ", the settings of the reference copy Tarvelo.cfg.backup are used",
         notRead + ". It is left as it is, and the settings cannot be saved to it: something other than a file lies "
                   "at its name (a FIFO); the settings shipped with the program are used."},
        {"a dangling link", [&] { ASSERT_EQ(symlink("gone.cfg", user.c_str()), 0); }, shipped,
         "ERROR: " + notRead + ", the settings of the reference copy Tarvelo.cfg.backup are used",
         notRead + ". It is left as it is, and the settings cannot be saved to it: its name is a link to 'gone.cfg', "
                   "which does not exist; the settings shipped with the program are used."},
        {"a folder, with a reference of another version", [&] { ASSERT_EQ(::mkdir(user.c_str(), 0700), 0); }, newer,
         "ERROR: " + notRead + "; without the settings of the reference copy Tarvelo.cfg.backup, which cannot be used "
                               "(its version 1.4 is not one this program knows), " + nothing,
         notRead + ". It is left as it is, and the settings cannot be saved to it: something other than a file lies "
                   "at its name (Is a directory); the settings shipped with the program cannot be used either: " +
             noFaces},
        {"nothing, with a reference of another version", [] {}, newer,
         "ERROR: " + otherVersion + "; without the settings of the reference copy Tarvelo.cfg.backup, which cannot "
                                    "be used (its version 1.4 is not one this program knows), " + nothing,
         otherVersion + ": " + noFaces},
        {"nothing, without a reference", [] {}, "",
         "ERROR: The configuration file Tarvelo.cfg.backup is missing or cannot be read as one; without the settings "
         "of the reference copy Tarvelo.cfg.backup, which cannot be read, " + nothing,
         "The configuration file Tarvelo.cfg.backup is missing or cannot be read as one: " + noFaces},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        (void)std::system(("rm -rf '" + user + "'").c_str());
        std::remove("Tarvelo.cfg.backup");
        if (!c.reference.empty()) writeText("Tarvelo.cfg.backup", c.reference);
        c.plant();
        ASSERT_FALSE(HasFatalFailure());
        // Both are reset so that each case starts as a start-up that holds its own file and lets
        // faces decide.
        core.config.facesDecide = true;
        core.ownConfigurationFile = true;
        logger.clear();
        ConfigurationStart start;
        // In every case nothing can be created at the user's name.
        ASSERT_FALSE(core.createConfigurationFile(start));
        core.takeReferenceSettings(start);
        // Start-up writes exactly one line to the log for each case.
        EXPECT_EQ(logger.texts(), std::vector<std::string>{c.logged});
        // Faces stop deciding exactly when start-up falls back on the built-in values.
        EXPECT_EQ(core.config.facesDecide, !start.builtIn);
        EXPECT_EQ(core.configurationNotice(start, core.takeReferenceGuards()), c.told);
    }

    // A damaged file that every kept name is taken for stays as it is, until the user saves.
    (void)std::system(("rm -rf '" + user + "'").c_str());
    writeText("Tarvelo.cfg.backup", shipped);
    // "frontal" in lower case fails the load, so this file counts as damaged.
    writeText(user, "[Application]\nVersion=1.3\n[FaceDetector]\nType=frontal\n");
    ConfigurationStart start;
    // Set by hand for a damaged file that could not be moved aside, because every name it could be
    // kept as is taken (EEXIST).
    start.unhad = "The configuration file " + user + " cannot be loaded, nor moved aside" + notKeptAside(user, EEXIST);
    core.takeReferenceSettings(start);
    // With a usable reference and no guards taken, the notice says the file stays as it is until
    // the user saves.
    EXPECT_EQ(core.configurationNotice(start, {}),
              "The configuration file " + user + " cannot be loaded, nor moved aside: every name it could be kept as, "
              "from Tarvelo.cfg.bad to Tarvelo.cfg.bad.9, is taken (File exists). It is left as it is until you save "
              "in the settings; the settings shipped with the program are used.");

    // The user's own file without a threshold, and a reference of another version: no value of it
    // stands in.
    writeText("Tarvelo.cfg.backup", newer);
    // The shipped text with the whole BadVerificationConfidence line cut out: everything before
    // the key, then everything after the newline that ends its line.
    writeText(user, shipped.substr(0, shipped.find("BadVerificationConfidence=")) +
                        shipped.substr(shipped.find('\n', shipped.find("BadVerificationConfidence=")) + 1));
    core.ownConfigurationFile = true;
    core.config.facesDecide = true;
    // The file loads even without a threshold. The missing guard is only reported when the guards
    // are taken.
    ASSERT_TRUE(core.config.load(user));
    logger.clear();
    // The reference is of a version the program does not know, so no value of it stands in, and
    // faces stop deciding.
    const GuardsTaken guards = core.takeReferenceGuards();
    EXPECT_EQ(logger.texts(), std::vector<std::string>{"ERROR: /Application/BadVerificationConfidence in " + user +
                                                       ": there is no value, and the reference copy Tarvelo.cfg.backup "
                                                       "cannot be used (its version 1.4 is not one this program "
                                                       "knows): " + nothing});
    EXPECT_FALSE(core.config.facesDecide);
    // A default ConfigurationStart means start-up itself lost nothing, so the notice speaks only
    // of the missing threshold.
    EXPECT_EQ(core.configurationNotice(ConfigurationStart(), guards),
              "Your settings lack a usable BadVerificationConfidence, and so do the settings shipped with the "
              "program: " + noFaces);
}

}  // namespace
