// The program itself, started as a person starts it: the single-instance rule, the log file's size
// limit, the unlock-screen instance that refuses to start on a system that is not ready, and what
// start-up and a save do with a user's configuration that is damaged or not a file.
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <csignal>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <wx/filename.h>
#include <wx/stdpaths.h>

#include "app/core/Configuration.h"
#include "app/core/ModelCheck.h"
#include "platform/kernel.h"
#include "private_display.h"
#include "read_file.h"
#include "temp_dir.h"
// Last: the X headers that it ends with define macros.
#include "lock_guarantee_fixture.h"

using testutil::readFile;

namespace {

class ProgramTest : public testing::Test {
protected:
    void SetUp() override {
        char folder[] = "/tmp/tarvelo-program-XXXXXX";
        ASSERT_TRUE(mkdtemp(folder));
        work = folder;
        const std::string bin = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().ToStdString();
        program = bin + "/Tarvelo";
        std::ofstream(work + "/Tarvelo.cfg.backup") << readFile(bin + "/Tarvelo.cfg.backup");
    }
    void TearDown() override { (void)std::system(("rm -rf '" + work + "'").c_str()); }

    // Runs the program in the working folder with its own home; returns its exit status.
    int run(const std::vector<std::string>& args) {
        const pid_t child = start(args);
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    // Starts the unlock screen, which does not end by itself, and ends it once its log shows that
    // it came up (the line `until`, on a loaded machine it may come late); returns that log. Its
    // standard error goes to errors, when given.
    std::string runUnlockScreen(const std::string& errors = "",
                                const std::string& until = "Creation of the Unlock dialog...") {
        const pid_t child = start({"--lock"}, errors);
        std::string log;
        for (int i = 0; i < 1200 && log.find(until) == std::string::npos; ++i) {
            usleep(50000);
            log = readFile(work + "/Tarvelo_unlock.log");
        }
        usleep(300000);
        int status = 0;
        EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "the unlock screen ended by itself";
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        return readFile(work + "/Tarvelo_unlock.log");
    }
    // Starts the tray instance with the camera declarations given and ends it once its log shows
    // the line `until` (start-up goes on, or it had not after a generous bound); returns that log.
    std::string runTrayUntil(const std::string& until, const std::string& cameras, const std::string& errors = "") {
        const pid_t child = start({}, errors, cameras);
        std::string log;
        for (int i = 0; i < 200 && log.find(until) == std::string::npos; ++i) {
            usleep(50000);
            log = readFile(work + "/Tarvelo.log");
        }
        kill(child, SIGTERM);
        int status = 0;
        waitpid(child, &status, 0);
        return log;
    }
    // In the test's folder as working folder and home, or in those given.
    pid_t start(const std::vector<std::string>& args, const std::string& errors = "",
                const std::string& cameras = "/nonexistent", const std::string& folder = "",
                const std::string& home = "") {
        testutil::ChildExec exec(program, args,
                                       {{"HOME", home.empty() ? work : home},
                                        {"TARVELO_REPLAY_CAMERAS", cameras},  // by default no camera at all
                                        {"TARVELO_V4L2_DEVICES", ""}});
        if (!errors.empty()) exec.outputTo(errors, {2});
        const std::string& in = folder.empty() ? work : folder;
        const pid_t child = fork();
        if (child == 0) {
            if (chdir(in.c_str()) != 0) _exit(126);
            if (fileSizeLimit != RLIM_INFINITY) {
                // A full disk as a write sees it (EFBIG), without a device of its own. SIGXFSZ stays
                // at its default, which ends a process that has not set it aside.
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            exec.run();
        }
        return child;
    }
    std::string work;
    std::string program;
    rlim_t fileSizeLimit = RLIM_INFINITY;  // for every file the program writes
};

TEST_F(ProgramTest, UnlockScreenOfAnUnreadySystemTakesThePasswordAfterTheConfigurationBootstrap) {
    const std::string log = runUnlockScreen("", "No webcam selected or found");
    EXPECT_NE(log.find(std::string(68, '*') + "\n"), std::string::npos);
    EXPECT_NE(log.find("Tarvelo v1.3.0"), std::string::npos);
    EXPECT_NE(log.find("Copying the configuration file shipped with the installer into the user folder..."),
              std::string::npos);
    EXPECT_NE(log.find("WARNING: The system isn't ready to authenticate faces, password only..."), std::string::npos);
    EXPECT_NE(log.find("No webcam selected or found"), std::string::npos);
    EXPECT_EQ(log.find("Closing the Unlock dialog..."), std::string::npos);
    struct stat st;
    EXPECT_EQ(::stat((work + "/.Tarvelo/Tarvelo.cfg").c_str(), &st), 0);  // the reference was copied
    EXPECT_NE(::stat((work + "/Tarvelo.log").c_str(), &st), 0);           // the tray log is untouched
    ASSERT_EQ(::stat((work + "/Tarvelo_unlock.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u) << "the unlock log is private";
}

TEST_F(ProgramTest, LogFileIsAppendedUpToOneMebibyteAndEmptiedAbove) {
    for (const long size : {1048576L, 1048577L}) {
        {
            std::ofstream old(work + "/Tarvelo_unlock.log", std::ios::binary | std::ios::trunc);
            old << std::string(static_cast<size_t>(size), 'x');
        }
        const std::string log = runUnlockScreen();
        if (size == 1048576L) {
            EXPECT_GT(log.size(), 1048576u);
            EXPECT_EQ(log.compare(0, 10, "xxxxxxxxxx"), 0);
        } else {
            EXPECT_LT(log.size(), 100000u);
            EXPECT_EQ(log.compare(0, 68, std::string(68, '*')), 0);
        }
    }
}

// A log from elsewhere (an older version's, another program's) at the tray's start, of 1 GiB, or of
// 4 GiB with a folder at its ".1": it costs the start no more than a log at the limit. The tray comes
// up to its settings (no camera) with its peak memory within 64 MiB of a start without a log, and
// only the log's newest lines are kept, within the limit: no file of the old one's size is left.
TEST_F(ProgramTest, ALogFromElsewhereOfAnySizeCostsTheStartNoMoreThanOneAtTheLimit) {
    const std::string log = work + "/Tarvelo.log", older = log + ".1";
    const std::string settingsUp = "Creating the 'Parameters' panel...";
    // A file's bytes, once it is no larger than the limit's worth: the planted log is not read.
    const auto readSmall = [](const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 && st.st_size < (8 << 20) ? readFile(path) : std::string();
    };
    const auto smallLog = [&] { return readSmall(log); };
    // Started anew, up to the settings' parameters page; its peak memory then, in KiB.
    const auto peakMemoryOfAStart = [&] {
        (void)std::system(("rm -rf '" + work + "/.Tarvelo'").c_str());
        const pid_t child = start({});
        long peak = -1;
        for (int i = 0; i < 1200 && smallLog().find(settingsUp) == std::string::npos; ++i) usleep(50000);
        const std::string status = readFile("/proc/" + std::to_string(child) + "/status");
        const size_t at = status.find("VmHWM:");
        if (at != std::string::npos) peak = std::atol(status.c_str() + at + 6);
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        EXPECT_NE(smallLog().find(settingsUp), std::string::npos) << smallLog();
        return peak;
    };
    // A sparse log of that size: a first line, holes, and the newest lines at its end.
    const int tail = 40000;  // lines of 60 bytes and more: the limit's worth
    const auto plantLog = [&](off_t size) {
        std::string lines;
        for (int i = 0; i < tail; ++i) lines += "old " + std::to_string(i) + " " + std::string(50, 'o') + "\n";
        std::ofstream(log, std::ios::trunc) << "oldest line\n";
        ASSERT_EQ(::truncate(log.c_str(), size - off_t(lines.size())), 0);
        std::ofstream(log, std::ios::app | std::ios::binary) << lines;
    };
    const long normal = peakMemoryOfAStart();
    ASSERT_GT(normal, 0);

    for (const off_t size : {off_t(1) << 30, off_t(4) << 30}) {
        SCOPED_TRACE(size);
        std::remove(log.c_str());
        const bool folder = size > (off_t(1) << 30);
        if (folder) {
            std::remove(older.c_str());
            ASSERT_EQ(::mkdir(older.c_str(), 0700), 0);
        }
        plantLog(size);
        ASSERT_FALSE(HasFatalFailure());
        const long peak = peakMemoryOfAStart();
        EXPECT_LE(peak, normal + 64 * 1024) << "KiB at the peak, " << normal << " without the log";
        const std::string text = smallLog(), kept = folder ? text : readSmall(older);
        EXPECT_EQ(kept.find("oldest line"), std::string::npos);
        EXPECT_NE(kept.find("old " + std::to_string(tail - 1) + " "), std::string::npos) << "the newest line is kept";
        EXPECT_NE(text.find(settingsUp), std::string::npos);
        struct stat st;
        ASSERT_EQ(::stat(older.c_str(), &st), 0);
        EXPECT_EQ(S_ISDIR(st.st_mode), folder);
        for (const std::string& name : {log, older}) {
            ASSERT_EQ(::stat(name.c_str(), &st), 0);
            if (S_ISDIR(st.st_mode)) continue;
            EXPECT_LE(st.st_size, 3 << 20) << name;
            EXPECT_LE(st.st_blocks * 512, 4 << 20) << name;
        }
    }
}

TEST_F(ProgramTest, SecondTrayInstanceEndsWithoutALogLineButAnUnlockScreenShowsAnyway) {
    HANDLE held = CreateMutexA(nullptr, TRUE, "Global\\Tarvelo_RunOnce");
    ASSERT_TRUE(held);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(held);
        GTEST_SKIP() << "a tray instance runs on this machine";
    }
    EXPECT_NE(run({}), 0);
    struct stat st;
    EXPECT_NE(::stat((work + "/Tarvelo.log").c_str(), &st), 0);
    ReleaseMutex(held);
    CloseHandle(held);

    // The unlock screen's name held by someone else must not leave a lock without a screen.
    held = CreateMutexA(nullptr, TRUE, "Global\\Tarvelo_RunOnceUnlock");
    ASSERT_TRUE(held);
    const std::string log = runUnlockScreen();
    EXPECT_NE(log.find("WARNING: Another unlock screen holds the single-instance name, showing this one anyway"),
              std::string::npos);
    EXPECT_NE(log.find("Creation of the Unlock dialog..."), std::string::npos);
    ReleaseMutex(held);
    CloseHandle(held);
}

TEST_F(ProgramTest, TrayInstanceWithoutReferenceOrCameraStartsAndOpensTheParameters) {
    std::remove((work + "/Tarvelo.cfg.backup").c_str());
    const pid_t child = start({});
    // The settings dialog runs modally inside start-up: wait for it, then end the program.
    std::string log;
    for (int i = 0; i < 1200 && log.find("Creating the 'Parameters' panel...") == std::string::npos; ++i) {
        usleep(50000);
        log = readFile(work + "/Tarvelo.log");
    }
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_NE(log.find("Copying the configuration file shipped with the installer into the user folder..."),
              std::string::npos);
    EXPECT_NE(log.find("ERROR: The configuration file Tarvelo.cfg.backup is missing or cannot be read as one; without "
                       "the settings of the reference copy Tarvelo.cfg.backup, which cannot be read, faces decide "
                       "nothing and the password still opens the lock"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Creating the Systray icon..."), std::string::npos);
    EXPECT_NE(log.find("WARNING: No camera selected"), std::string::npos);
    EXPECT_NE(log.find("Selecting the default camera..."), std::string::npos);
    EXPECT_EQ(log.find("Default camera selected"), std::string::npos);
    EXPECT_NE(log.find("Displaying 'Settings' dialog..."), std::string::npos);
    // The enrollment page started first (no camera name), then the parameters page was chosen.
    EXPECT_NE(log.find("No webcam selected or found"), std::string::npos);
    EXPECT_NE(log.find("Creating the 'Parameters' panel..."), std::string::npos);
    // The identity record and its twin were created for the account.
    std::string user = getpwuid(getuid())->pw_name;
    for (char& c : user)
        if (c == ' ') c = '_';
    struct stat st;
    EXPECT_EQ(::stat((work + "/.Tarvelo/" + user + ".userinfo.txt").c_str(), &st), 0);
    EXPECT_EQ(::stat((work + "/.Tarvelo/access-" + user + ".userinfo.txt").c_str(), &st), 0);
}

// A FIFO as the shipped configuration or as the camera declarations held the start-up for as long
// as nobody wrote to it; now it is passed over at once, and the log or standard error says why.
TEST_F(ProgramTest, FifosInPlaceOfTheShippedConfigurationOrTheCameraDeclarationsHoldNoStartUp) {
    const std::string declarations = work + "/cameras.txt", errors = work + "/errors.txt";
    ASSERT_EQ(mkfifo(declarations.c_str(), 0600), 0);
    for (const bool shipped : {true, false}) {
        std::remove((work + "/Tarvelo.log").c_str());
        (void)std::system(("rm -rf '" + work + "/.Tarvelo'").c_str());
        if (shipped) {
            std::remove((work + "/Tarvelo.cfg.backup").c_str());
            ASSERT_EQ(mkfifo((work + "/Tarvelo.cfg.backup").c_str(), 0600), 0);
        }
        const std::string log = runTrayUntil("Creating the 'Parameters' panel...",
                                             shipped ? "/nonexistent" : declarations, errors);
        EXPECT_NE(log.find("Creating the 'Parameters' panel..."), std::string::npos) << shipped << log;
        if (shipped) {
            EXPECT_NE(log.find("ERROR: The configuration file Tarvelo.cfg.backup is not a regular file, it is not "
                               "read; without the settings of the reference copy Tarvelo.cfg.backup, which cannot be "
                               "read, faces decide nothing and the password still opens the lock"),
                      std::string::npos)
                << log;
            std::remove((work + "/Tarvelo.cfg.backup").c_str());
        } else {
            EXPECT_NE(readFile(errors).find("replay cameras: cannot read " + declarations +
                                            ": it is not a regular file"),
                      std::string::npos)
                << readFile(errors);
        }
    }
}

// A configuration of the user's that cannot be had, a folder at its name, a copy of the reference
// that a full disk refuses or a damaged file that cannot be moved aside (every name it could be kept
// as is taken), gives way to the reference copy's values, never to looser built-in ones: the
// enrollment page's graph takes the same threshold as with the file in place, the log names the file
// and the cause, and what lies at the name stays as it was, also through the start's choice of a
// camera.
TEST_F(ProgramTest, AConfigurationThatCannotBeHadGivesWayToTheReferenceCopy) {
    const std::string bin = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().ToStdString();
    ASSERT_EQ(symlink((bin + "/models").c_str(), (work + "/models").c_str()), 0);
    const std::string frames = work + "/frames";
    ::mkdir(frames.c_str(), 0700);
    std::ofstream(frames + "/f0.pgm", std::ios::binary) << "P5\n320 240\n255\n" << std::string(320 * 240, 'x');
    std::ofstream(work + "/cameras.txt") << "Desk Camera | " << frames << " | rate=15\n";
    // The reference as shipped, with notes of someone else's that make its copy larger than the limit
    // of the full disk (the log stays well below it).
    const rlim_t fullDisk = 32 * 1024;
    {
        std::ofstream reference(work + "/Tarvelo.cfg.backup", std::ios::app);
        reference << "[Notes]\n";
        for (int i = 0; i < 10; ++i) reference << "Text" << i << "=" << std::string(4000, 'n') << "\n";
    }
    Configuration reference;
    ASSERT_TRUE(reference.load(work + "/Tarvelo.cfg.backup"));
    std::ostringstream threshold;
    threshold << "Set the authentication threshold to " << reference.badVerificationConfidence;
    const std::string data = work + "/.Tarvelo", path = data + "/Tarvelo.cfg";
    const std::string used = ", the settings of the reference copy Tarvelo.cfg.backup are used";
    enum Kind { InPlace, Folder, FullDisk, Unmovable };
    struct Case {
        const char* what;
        Kind kind;
        std::string said;
    };
    const std::string damaged = "[Application]\nVersion=1.3\n[FaceDetector]\nType=frontal\n";
    const Case cases[] = {
        {"in place", InPlace, ""},
        {"a folder at its name", Folder,
         "ERROR: The configuration file " + path + " is not a regular file, it is not read" + used},
        {"a full disk", FullDisk,
         "ERROR: The configuration file " + path + " cannot be created: there is no space left for it (File too large)" +
             used},
        {"a damaged file that cannot be kept aside", Unmovable,
         "ERROR: The configuration file " + path + " cannot be loaded, nor moved aside: every name it could be kept "
         "as, from Tarvelo.cfg.bad to Tarvelo.cfg.bad.9, is taken (File exists)" + used},
    };
    for (const Case& c : cases) {
        (void)std::system(("rm -rf '" + data + "' '" + work + "/Tarvelo.log'").c_str());
        if (c.kind == Folder || c.kind == Unmovable) {
            ASSERT_EQ(::mkdir(data.c_str(), 0700), 0);
        }
        if (c.kind == Folder) {
            ASSERT_EQ(::mkdir(path.c_str(), 0755), 0);
        }
        if (c.kind == Unmovable) {
            std::ofstream(path) << damaged;  // a detector type the program does not know
            ASSERT_EQ(::mkdir((path + ".bad").c_str(), 0700), 0);
            std::ofstream(path + ".bad/notes") << "the user's";
            for (int n = 1; n < kKeptAsideNames; ++n) std::ofstream(path + ".bad." + std::to_string(n)) << "kept";
        }
        fileSizeLimit = c.kind == FullDisk ? fullDisk : RLIM_INFINITY;
        const std::string log = runTrayUntil("Set the authentication threshold to", work + "/cameras.txt");
        fileSizeLimit = RLIM_INFINITY;
        EXPECT_NE(log.find(threshold.str() + "\n"), std::string::npos) << c.what << "\n" << log;
        struct stat st;
        if (c.said.empty()) {
            EXPECT_EQ(log.find("ERROR: The configuration file"), std::string::npos) << log;
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0600u) << "the copy is the user's own file";
            continue;
        }
        const size_t said = log.find(c.said + "\n");
        EXPECT_NE(said, std::string::npos) << c.what << "\n" << log;
        EXPECT_EQ(log.find(c.said, said + 1), std::string::npos) << c.what << ": said once";
        if (c.kind == Folder) {
            ASSERT_EQ(::stat(path.c_str(), &st), 0);
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            EXPECT_EQ(st.st_mode & 07777, 0755u) << "the folder at the name keeps its mode";
        } else if (c.kind == Unmovable) {
            EXPECT_NE(log.find("Default camera selected"), std::string::npos) << log;
            EXPECT_EQ(readFile(path), damaged) << "nothing of the start's is written over it";
            EXPECT_EQ(readFile(path + ".bad/notes"), "the user's");
            EXPECT_EQ(log.find("ERROR: Failed to load the configuration file of the user, moved it to"),
                      std::string::npos)
                << log;
        } else {
            EXPECT_EQ(std::system(("ls -a '" + data + "' | grep -q tmp").c_str()), 256) << "no half-written copy is left";
        }
    }
}

TEST_F(ProgramTest, UnknownSwitchIsRefusedByTheParser) {
    EXPECT_NE(run({"--no-such-switch"}), 0);
    struct stat st;
    EXPECT_NE(::stat((work + "/Tarvelo.log").c_str(), &st), 0);
}

// A user who has used the program before: settings, identity record and face model in place.
class ReturningUser : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        const std::string bin = wxFileName(wxStandardPaths::Get().GetExecutablePath()).GetPath().ToStdString();
        ASSERT_EQ(symlink((bin + "/models").c_str(), (work + "/models").c_str()), 0);
        data = work + "/.Tarvelo";
        ::mkdir(data.c_str(), 0700);
        user = getpwuid(getuid())->pw_name;
        for (char& c : user)
            if (c == ' ') c = '_';
        std::ofstream(data + "/" + user + ".userinfo.txt")
            << "USERID 5000\nMAXSTRINGSIZE 20\nUSERNAME " << user << "\nFIRSTNAME None\nLASTNAME None\nBYEAR 2000\nGENDER M\n";
        userFolder = data + "/" + user + "_5000";
        ::mkdir(userFolder.c_str(), 0700);
        ::mkdir((userFolder + "/models").c_str(), 0700);
        model = userFolder + "/models/" + user + ".face.model";
        std::ofstream(model) << "the user's model";
    }
    void writeConfig(const std::string& version, const std::string& detectorType) {
        std::ofstream(data + "/Tarvelo.cfg")
            << "[Application]\nVersion=" << version << "\nIdleDelay=123\nNextUserID=5001\n[Verification]\n"
            << "WorldModel=models/world6-64x80-dctmod2-gmm.model\n[Camera]\nName=Old Camera\n"
            << "[FaceDetector]\nType=" << detectorType << "\nModel=models/mct4.cascade\n";
    }
    // A script that notes each run in the working folder.
    void writeRegisterBatch() { std::ofstream(work + "/register.bat") << "echo ran >> register.runs\n"; }
    std::string data, user, userFolder, model;
};

TEST_F(ReturningUser, StartUpAfterAnUpgradeKeepsTheSettingsAndRunsTheScriptOnce) {
    writeConfig("1.2", "Frontal");
    writeRegisterBatch();
    const std::string log = runUnlockScreen();
    EXPECT_NE(log.find("Upgrading from version 1.2 to 1.3..."), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR: Failed to save the upgraded configuration file of the user"), std::string::npos);
    const std::string config = readFile(data + "/Tarvelo.cfg");
    EXPECT_NE(config.find("Version=1.3"), std::string::npos) << config;
    EXPECT_NE(config.find("IdleDelay=123"), std::string::npos) << "the user's settings stay";
    EXPECT_NE(config.find("Name=Old Camera"), std::string::npos);
    struct stat st;
    ASSERT_EQ(::stat((data + "/Tarvelo.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(::stat(userFolder.c_str(), &st), 0) << "an upgrade clears the user model";
    EXPECT_EQ(readFile(work + "/register.runs"), "ran\n");
    // The next start finds nothing to upgrade.
    runUnlockScreen();
    EXPECT_EQ(readFile(work + "/register.runs"), "ran\n");
}

TEST_F(ReturningUser, CopiedReferenceIsPrivateAndAMissingScriptIsNotRun) {
    ::rmdir(data.c_str());  // nothing of the user's yet
    (void)std::system(("rm -rf '" + data + "'").c_str());
    runUnlockScreen(work + "/errors.txt");
    struct stat st;
    ASSERT_EQ(::stat((data + "/Tarvelo.cfg").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the shipped file's mode is not the user's file's";
    EXPECT_EQ(readFile(work + "/errors.txt").find("register.bat"), std::string::npos) << readFile(work + "/errors.txt");
}

TEST_F(ReturningUser, AnUnreadableConfigurationIsMovedAsideAndTheModelKept) {
    writeConfig("1.3", "frontal");  // a detector type the program does not know
    const std::string damaged = readFile(data + "/Tarvelo.cfg");
    // Another camera is there: start-up must not take it in place of the one read before the failure.
    const std::string frames = work + "/frames";
    ::mkdir(frames.c_str(), 0700);
    std::ofstream(frames + "/f0.pgm", std::ios::binary) << "P5\n320 240\n255\n" << std::string(320 * 240, 'x');
    std::ofstream(work + "/cameras.txt") << "Desk Camera | " << frames << " | rate=15\n";
    const pid_t child = start({}, "", work + "/cameras.txt");
    // The camera of the unreadable file is kept, though absent: another one is not chosen for it.
    std::string log;
    for (int i = 0; i < 1200 && log.find("Starting the idle timer with a delay of") == std::string::npos; ++i) {
        usleep(50000);
        log = readFile(work + "/Tarvelo.log");
    }
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
    EXPECT_NE(log.find("ERROR: Failed to load the configuration file of the user, moved it to " + data +
                       "/Tarvelo.cfg.bad"),
              std::string::npos)
        << log;
    EXPECT_EQ(readFile(data + "/Tarvelo.cfg.bad"), damaged);
    const std::string config = readFile(data + "/Tarvelo.cfg");
    EXPECT_NE(config.find("Type=Frontal"), std::string::npos) << "the reference copy is used";
    EXPECT_NE(config.find("Name=Old Camera"), std::string::npos) << config;
    EXPECT_NE(log.find("WARNING: The camera 'Old Camera' is not connected, it is kept with the user model"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Default camera selected"), std::string::npos) << log;
    EXPECT_EQ(readFile(model), "the user's model") << "the face model stays";
    // The user is told, in a balloon once the tray icon exists.
    const size_t tray = log.find("Creating the Systray icon...");
    ASSERT_NE(tray, std::string::npos);
    EXPECT_TRUE(log.find("Showing a balloon on the systray icon...", tray) != std::string::npos ||
                log.find("ERROR: Failed to show a balloon on the systray icon", tray) != std::string::npos)
        << log;
}

// A camera name as long as a page kept the settings dialog from opening for minutes while the
// toolkit laid it out: a file past its limit goes aside, a name past its own is not used.
TEST_F(ReturningUser, AHugeCameraNameNeverReachesTheSettingsDialog) {
    for (const size_t length : {size_t(64 * 1024), size_t(60 * 1024)}) {
        std::remove((work + "/Tarvelo.log").c_str());
        std::remove((data + "/Tarvelo.cfg.bad").c_str());
        const std::string name(length, 'N');
        const std::string text = "[Application]\nVersion=1.3\n[Camera]\nName=" + name +
                                 "\n[FaceDetector]\nType=Frontal\nModel=models/mct4.cascade\n";
        std::ofstream(data + "/Tarvelo.cfg") << text;
        const std::string log = runTrayUntil("Creating the 'Parameters' panel...", "/nonexistent");
        EXPECT_NE(log.find("Creating the 'Parameters' panel..."), std::string::npos) << length;
        EXPECT_EQ(log.find(name.substr(0, 300)), std::string::npos) << length << ": the name is not logged either";
        if (length == 64 * 1024) {
            EXPECT_NE(log.find("ERROR: The configuration file " + data + "/Tarvelo.cfg is larger than 65536 bytes, "
                               "it is not read"),
                      std::string::npos)
                << log.substr(0, 4000);
            EXPECT_EQ(readFile(data + "/Tarvelo.cfg.bad"), text) << "the file is kept aside";
        } else {
            EXPECT_NE(log.find("WARNING: The value of /Camera/Name in the configuration file is longer than 255 "
                               "bytes, it is not used"),
                      std::string::npos)
                << log.substr(0, 4000);
        }
        EXPECT_NE(log.find("WARNING: No camera selected"), std::string::npos) << length;
        EXPECT_EQ(readFile(model), "the user's model") << "the face model stays";
    }
}

// An X server resets when its last client leaves; a connection that the program opened and closed
// before the toolkit's made the toolkit's refused now and then ("Unable to initialize GTK+").
TEST_F(ProgramTest, StartsOnAServerThatHasNoOtherClient) {
    std::string own;
    const pid_t server = testdisplay::startResettingServer(own);
    if (!server) GTEST_SKIP() << "Xvfb is not installed or did not start";
    const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    setenv("DISPLAY", own.c_str(), 1);
    int refused = 0, shown = 0;
    const int starts = 10;
    for (int i = 0; i < starts; ++i) {
        const pid_t child = start({"--lock"}, work + "/errors.txt");
        // Up until the unlock screen shows, or the program ends without it.
        bool ended = false;
        for (int wait = 0; wait < 1200; ++wait) {
            usleep(50000);
            if (waitpid(child, nullptr, WNOHANG) == child) {
                ended = true;
                break;
            }
            const std::string log = readFile(work + "/Tarvelo_unlock.log");
            size_t count = 0;
            for (size_t at = log.find("Creation of the Unlock dialog..."); at != std::string::npos;
                 at = log.find("Creation of the Unlock dialog...", at + 1))
                ++count;
            if (count > static_cast<size_t>(shown)) {
                ++shown;
                break;
            }
        }
        if (!ended) {
            kill(child, SIGKILL);
            waitpid(child, nullptr, 0);
        }
        if (readFile(work + "/errors.txt").find("Unable to initialize GTK") != std::string::npos) ++refused;
    }
    setenv("DISPLAY", display.c_str(), 1);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    EXPECT_EQ(refused, 0) << "of " << starts << " starts";
    EXPECT_EQ(shown, starts);
}

// An enrolled user's home whose configuration the real program finds damaged, or finds something
// else in place of: nothing of the user's is lost, no face is judged on a built-in value, and what
// was done is said.
class DamagedConfiguration : public LockGuaranteeTest {
protected:
    std::string config() { return tray.work + "/.Tarvelo/Tarvelo.cfg"; }
    // The enrolled user's files anew, idle delay in ms, and the camera that sends nothing.
    void freshUser(unsigned idleDelay) {
        tray.stop();
        (void)std::system(("rm -rf '" + tray.work + "/.Tarvelo' '" + tray.work + "/Tarvelo.log' '" + tray.work +
                           "/Tarvelo_unlock.log'")
                              .c_str());
        tray.installUser(idleDelay);
        tray.declareCamera("rate=15 sizes=320x240 fail=silent");
    }
    // The configuration with each line put through edit.
    void editConfig(const std::function<std::string(const std::string&)>& edit) {
        std::istringstream lines(readFile(config()));
        std::string text;
        for (std::string line; std::getline(lines, line);) text += edit(line) + "\n";
        std::ofstream(config(), std::ios::trunc) << text;
    }
    // The user's files but the configuration and what was kept of it: model, samples, face list,
    // identity records.
    std::map<std::string, std::string> modelAndRecords() {
        std::map<std::string, std::string> files = tray.userFiles();
        for (auto it = files.begin(); it != files.end();)
            it = it->first.compare(0, config().size(), config()) == 0 ? files.erase(it) : std::next(it);
        return files;
    }
    // Clicks the settings dialog's Save button (its bottom right corner) as the user clicks, until
    // the tray's log has that line: the first click may come before the dialog takes clicks.
    bool clickSaveUntil(Window dialog, const std::string& line) {
        for (int i = 0; i < 20; ++i) {
            XWindowAttributes attributes;
            Window child = 0;
            int rootX = 0, rootY = 0;
            if (!XGetWindowAttributes(x.display, dialog, &attributes) ||
                !XTranslateCoordinates(x.display, dialog, DefaultRootWindow(x.display), attributes.width - 50,
                                       attributes.height - 25, &rootX, &rootY, &child))
                return false;
            XTestFakeMotionEvent(x.display, DefaultScreen(x.display), rootX, rootY, 0);
            XTestFakeButtonEvent(x.display, 1, True, 0);
            XTestFakeButtonEvent(x.display, 1, False, 0);
            XSync(x.display, False);
            if (tray.waitForLog("Tarvelo.log", line, 1, 1000)) return true;
        }
        return false;
    }
};

// A file without the acceptance threshold, with one that is no number, or with one outside its
// bounds: the presence check of the tray and the unlock screen judge faces at the reference copy's
// 1.05, each says once which key of which file, and the start's own save (a detector model path
// replaced) writes no built-in threshold. At -1.05, a face that scores 0 (the world model as the
// user's) would have opened the screen: it is judged and opens nothing.
TEST_F(DamagedConfiguration, AThresholdTheFileLacksIsTheReferenceCopysAtTheTrayAndTheUnlockScreen) {
    const std::string key = "/Application/BadVerificationConfidence";
    const std::pair<std::string, std::string> cases[] = {
        {"", "there is no value"},
        {"BadVerificationConfidence=l.05", "the value 'l.05' isn't a number"},
        {"BadVerificationConfidence=-1.05", "the value '-1.05' is outside its bounds (above 0)"},
    };
    for (const auto& [line, said] : cases) {
        SCOPED_TRACE(line);
        const bool outOfBounds = line.find("-1.05") != std::string::npos;
        freshUser(1000);
        editConfig([&](const std::string& l) {
            if (l.compare(0, 26, "BadVerificationConfidence=") == 0) return line;
            return l.compare(0, 6, "Model=") == 0 ? std::string("Model=models/gone.cascade") : l;
        });
        // The tray's presence check a second after its start, then an unlock screen.
        tray.start();
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Set the authentication threshold to", 1, 30000)) << tray.trayLog();
        tray.stop();
        if (outOfBounds) {
            fs::copy_file(tray.work + "/models/world6-64x80-dctmod2-gmm.model", tray.model,
                          fs::copy_options::overwrite_existing);
            tray.declareCamera("rate=15 sizes=320x240");
        }
        tray.start({"--lock"});
        ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Set the authentication threshold to", 1, 30000))
            << tray.unlockLog();
        if (outOfBounds) {
            EXPECT_TRUE(waitFor([&] { return x.verificationGaugeShowsARejection(); }, 30000)) << tray.unlockLog();
            guitest::screenshotScreen("unlock_screen_face_scoring_0_rejected");
            EXPECT_TRUE(tray.trayAlive()) << "a face that scores 0 opened the screen\n" << tray.unlockLog();
            EXPECT_EQ(tray.unlockLog().find("Face authentified"), std::string::npos) << tray.unlockLog();
        }
        tray.stop();
        const std::string taken = "WARNING: " + key + " in " + config() + ": " + said +
                                  ", the value 1.05 of the reference copy Tarvelo.cfg.backup is used\n";
        for (const std::string& log : {tray.trayLog(), tray.unlockLog()}) {
            EXPECT_NE(log.find("Set the authentication threshold to 1.05\n"), std::string::npos) << log;
            EXPECT_EQ(log.find("Set the authentication threshold to 0.4"), std::string::npos) << log;
            EXPECT_EQ(occurrences(log, taken), 1) << log;
        }
        EXPECT_NE(tray.trayLog().find("The face detector model file don't exist anymore"), std::string::npos);
        const std::string saved = readFile(config());
        EXPECT_NE(saved.find("Model=models/mct4.cascade"), std::string::npos) << "the start saved it:\n" << saved;
        EXPECT_EQ(saved.find("BadVerificationConfidence=0.4"), std::string::npos) << saved;
        if (line.empty())
            EXPECT_EQ(saved.find("BadVerificationConfidence="), std::string::npos) << saved;
        else
            EXPECT_NE(saved.find(line + "\n"), std::string::npos) << "the file's own text stays:\n" << saved;
    }
}

// A damaged "[Application]" header or a version newer than the program's, at the tray's start
// and at the unlock screen's, and a damaged file with a file kept earlier or a folder at the name it
// would be kept as: the model, its samples and list and both identity records stay byte for byte,
// the file is kept aside under a name of its own, and whatever lay there stays too.
TEST_F(DamagedConfiguration, ADamagedOrForeignFileCostsNothingOfTheUsers) {
    const std::string damagedHeader = "ERROR: The configuration file of the user cannot be used, it has no version "
                                      "in its [Application] group, moved it to ";
    const std::string newer = "ERROR: The configuration file of the user cannot be used, its version 1.4 is not "
                              "one this program knows, moved it to ";
    const std::string unloadable = "ERROR: Failed to load the configuration file of the user, moved it to ";
    const auto edit = [this](const std::string& from, const std::string& to) {
        editConfig([&](const std::string& l) { return l == from ? to : l; });
    };
    struct Case {
        const char* what;
        bool unlockScreen;
        std::function<void()> plant;
        std::string said;
        std::string keptAs;  // the name the damaged file goes to
    };
    const Case cases[] = {
        {"a damaged header", false, [&] { edit("[Application]", "[Applicaton]"); }, damagedHeader, ".bad"},
        {"a newer version", false, [&] { edit("Version=1.3", "Version=1.4"); }, newer, ".bad"},
        {"a damaged header at the unlock screen", true, [&] { edit("[Application]", "[Applicaton]"); },
         damagedHeader, ".bad"},
        {"a newer version at the unlock screen", true, [&] { edit("Version=1.3", "Version=1.4"); }, newer, ".bad"},
        {"an older file kept beside", false,
         [&] {
             edit("Type=Frontal", "Type=frontal");
             std::ofstream(config() + ".bad") << "the user's older settings";
         },
         unloadable, ".bad.1"},
        {"a folder at the kept name", false,
         [&] {
             edit("Type=Frontal", "Type=frontal");
             ASSERT_EQ(::mkdir((config() + ".bad").c_str(), 0700), 0);
             std::ofstream(config() + ".bad/notes") << "the user's older settings";
         },
         unloadable, ".bad.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshUser(600000);
        const std::map<std::string, std::string> before = modelAndRecords();
        ASSERT_GE(before.size(), 4u) << "model, face list, crops, identity records";
        c.plant();
        ASSERT_FALSE(HasFatalFailure());
        const std::string damaged = readFile(config());
        const std::string earlier = readFile(config() + ".bad") + readFile(config() + ".bad/notes");
        if (c.unlockScreen) {
            tray.start({"--lock"});
            ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", "Set the authentication threshold to", 1, 30000))
                << tray.unlockLog();
        } else {
            tray.start();
            ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000))
                << tray.trayLog();
        }
        const std::string log = c.unlockScreen ? tray.unlockLog() : tray.trayLog();
        EXPECT_NE(log.find(c.said + config() + c.keptAs + "\n"), std::string::npos) << log;
        if (c.unlockScreen) {
            EXPECT_NE(log.find("Set the authentication threshold to 1.05\n"), std::string::npos) << log;
        }
        EXPECT_EQ(log.find("Clear the user model..."), std::string::npos) << log;
        EXPECT_EQ(readFile(config() + c.keptAs), damaged);
        EXPECT_EQ(readFile(config() + ".bad") + readFile(config() + ".bad/notes"),
                  c.keptAs == ".bad" ? damaged : earlier)
            << "what was kept before stays";
        EXPECT_EQ(modelAndRecords(), before);
        EXPECT_NE(readFile(config()).find("Name=" + guitest::replayCameraName()), std::string::npos)
            << "the camera goes on with the model";
    }
}

// The locale de_DE.UTF-8, whose decimal mark is a comma, made from the system's locale sources into
// a folder for LOCPATH (nothing of the system's changes); "" when it cannot be made.
std::string commaLocaleFolder() {
    static testutil::TempDir folder("tarvelo-locale");
    static const bool made =
        !folder.path.empty() &&
        std::system(("localedef -i de_DE -f UTF-8 '" + folder.path + "/de_DE.UTF-8' >/dev/null 2>&1").c_str()) == 0;
    return made ? folder.path : "";
}

// A home whose name is not ASCII, in UTF-8 under a locale of decimal commas or as a Latin-1 byte under
// the C locale: the tray keeps the damaged file aside there, takes the reference copy and writes the
// identity records there and nowhere else (the password database's home stays empty), and the unlock
// screen finds the model there and opens on the face, its score logged with a decimal point. Only
// an empty $HOME sends the program to the password database's home.
TEST_F(DamagedConfiguration, TheHomeIsWhatHomeNamesWhateverItsBytes) {
#ifndef TARVELO_NSS_WRAPPER_LIBRARY
    GTEST_SKIP() << "the account database's test wrapper (libnss-wrapper) is not installed";
#else
    const std::string locales = commaLocaleFolder();
    if (locales.empty()) GTEST_SKIP() << "the locale de_DE.UTF-8 cannot be made (package locales)";
    // The account as the password database tells it, with a home of the test's.
    const std::string accounts = tray.work + "/accounts", passwdHome = tray.work + "/passwd-home";
    ASSERT_EQ(::mkdir(accounts.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(passwdHome.c_str(), 0700), 0);
    const passwd* account = getpwuid(getuid());
    ASSERT_TRUE(account);
    std::ofstream(accounts + "/passwd") << account->pw_name << ":x:" << getuid() << ":" << getgid() << "::"
                                        << passwdHome << ":/bin/sh\n";
    std::ofstream(accounts + "/group") << "tarvelo:x:" << getgid() << ":\n";
    // The wrapper is preloaded from the start; the sanitizers' runtimes tolerate it beside them, but
    // not its deep binding of the C library.
    std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
    asan += std::string(asan.empty() ? "" : ":") + "verify_asan_link_order=0";
    const std::vector<std::pair<std::string, std::string>> database = {
        {"LD_PRELOAD", TARVELO_NSS_WRAPPER_LIBRARY},
        {"NSS_WRAPPER_PASSWD", accounts + "/passwd"},
        {"NSS_WRAPPER_GROUP", accounts + "/group"},
        {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
        {"ASAN_OPTIONS", asan},
        {"LOCPATH", locales}};
    // What lies in the database's home, for the message.
    const auto listing = [&] {
        std::string names;
        for (const auto& entry : fs::recursive_directory_iterator(passwdHome)) names += entry.path().string() + "\n";
        return names;
    };
    const auto filesIn = [](const std::string& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder))
            files[entry.path().string().substr(folder.size())] = entry.is_regular_file() ? readFile(entry.path()) : "";
        return files;
    };
    struct Case {
        const char* what;
        std::string home;  // in the working folder; "" for an empty $HOME
        std::string locale;
        bool face;  // then an unlock screen opens on the face
    };
    const Case cases[] = {
        {"an e acute in UTF-8 under de_DE.UTF-8", "h\u00e9", "de_DE.UTF-8", true},
        {"an e acute in Latin-1 under the C locale", "h\xE9", "C", false},
        {"an empty $HOME", "", "C.UTF-8", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshUser(600000);
        editConfig([](const std::string& l) { return l == "[Application]" ? "[Applicaton]" : l; });
        const std::string damaged = readFile(config());
        const std::string home = c.home.empty() ? "" : tray.work + "/" + c.home;
        const std::string data = (home.empty() ? passwdHome : home) + "/.Tarvelo";
        if (!home.empty()) {
            ASSERT_EQ(::mkdir(home.c_str(), 0700), 0);
        }
        fs::rename(tray.work + "/.Tarvelo", data);
        std::map<std::string, std::string> before = filesIn(data);
        before.erase("/Tarvelo.cfg");
        tray.home = home;
        tray.environment = database;
        tray.environment.push_back({"LC_ALL", c.locale});

        tray.start();
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Starting the idle timer with a delay of", 1, 30000))
            << tray.trayLog() << readFile(tray.work + "/stderr.txt");
        tray.stop();
        const std::string log = tray.trayLog();
        EXPECT_NE(log.find("ERROR: The configuration file of the user cannot be used, it has no version in its "
                           "[Application] group, moved it to " + data + "/Tarvelo.cfg.bad\n"),
                  std::string::npos)
            << log;
        std::map<std::string, std::string> after = filesIn(data);
        EXPECT_EQ(after["/Tarvelo.cfg.bad"], damaged);
        EXPECT_NE(after["/Tarvelo.cfg"].find("Version=1.3"), std::string::npos) << "the reference copy is taken there";
        for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name << ": the user's stays";
        if (!home.empty()) {
            EXPECT_TRUE(fs::is_empty(passwdHome)) << "nothing is written to the database's home:\n" << listing();
        }
        if (!c.face) continue;

        // The unlock screen under the same home and locale, the enrolled face before the camera.
        tray.declareCamera("rate=15 sizes=320x240");
        tray.start({"--lock"});
        const std::string said = "Face authentified, confidence: ";
        ASSERT_TRUE(tray.waitForLog("Tarvelo_unlock.log", said, 1, 60000)) << tray.unlockLog();
        tray.stop();
        const std::string unlock = tray.unlockLog();
        const std::string score = unlock.substr(unlock.find(said) + said.size(), 8);
        EXPECT_EQ(score.find(','), std::string::npos) << score;
        EXPECT_GT(std::strtod(score.c_str(), nullptr), 1.05) << score;
        EXPECT_TRUE(fs::is_empty(passwdHome)) << listing();
    }
    tray.home.reset();
    tray.environment.clear();
#endif
}

// A FIFO, a link to nothing and a link to a file elsewhere at the configuration's name: start-up
// takes the reference copy's values for the first two and writes nothing there, and the user's save
// from the settings is refused with what lies there, which stays; through the link to a file it
// writes that file, and the link stays.
TEST_F(DamagedConfiguration, ASaveFromTheSettingsReplacesOnlyAFile) {
    const std::string elsewhere = tray.work + "/dotfiles";
    ASSERT_EQ(::mkdir(elsewhere.c_str(), 0700), 0);
    const std::string target = elsewhere + "/tarvelo.cfg";
    struct Case {
        const char* what;
        std::function<void()> plant;
        std::string why;  // of the refusal; "" when saved
    };
    const Case cases[] = {
        {"a FIFO",
         [&] {
             fs::remove(config());
             ASSERT_EQ(mkfifo(config().c_str(), 0600), 0);
         },
         "something other than a file lies at its name (a FIFO)"},
        {"a dangling link",
         [&] {
             fs::remove(config());
             ASSERT_EQ(symlink("../gone/tarvelo.cfg", config().c_str()), 0);
         },
         "its name is a link to '../gone/tarvelo.cfg', which does not exist"},
        {"a link to a file elsewhere",
         [&] {
             // The user's settings kept elsewhere, without a camera: start-up chooses one and the
             // settings open.
             editConfig([](const std::string& l) { return l.compare(0, 5, "Name=") == 0 ? "Name=" : l; });
             fs::rename(config(), target);
             ASSERT_EQ(symlink(target.c_str(), config().c_str()), 0);
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshUser(600000);
        c.plant();
        ASSERT_FALSE(HasFatalFailure());
        struct stat before;
        ASSERT_EQ(::lstat(config().c_str(), &before), 0);
        tray.start();
        ASSERT_TRUE(tray.waitForLog("Tarvelo.log", "Displaying 'Settings' dialog...", 1, 30000)) << tray.trayLog();
        const Window dialog = x.waitForWindowOf(tray.tray, 10000);
        ASSERT_NE(dialog, 0u) << tray.trayLog();
        const std::string outcome = c.why.empty()
                                        ? "Starting the idle timer with a delay of"
                                        : "ERROR: Failed to save the configuration file " + config() + ": " + c.why;
        ASSERT_TRUE(clickSaveUntil(dialog, outcome)) << tray.trayLog();
        guitest::screenshotScreen(std::string("configuration_saved_over_") + c.what);
        if (!c.why.empty()) {
            struct stat after;
            ASSERT_EQ(::lstat(config().c_str(), &after), 0);
            EXPECT_EQ(after.st_mode, before.st_mode);
            EXPECT_EQ(after.st_ino, before.st_ino) << "what lies there stays";
        } else {
            EXPECT_EQ(fs::read_symlink(config()), target) << "the link stays";
            const std::string saved = readFile(target);
            EXPECT_NE(saved.find("Name=" + guitest::replayCameraName()), std::string::npos) << saved;
            EXPECT_NE(saved.find("BadVerificationConfidence=1.05"), std::string::npos) << saved;
            EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1)
                << "no temporary file is left";
        }
    }
}

}  // namespace
