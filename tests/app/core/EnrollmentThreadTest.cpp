// The enrollment thread: first enrollment, updates of a full store, adaptation from a near miss,
// folders it creates and removes, failures that keep the old model, and the completion event.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/app.h>

#include "app/core/EnrollmentThread.h"
#include "app/core/ModelCheck.h"
#include "tests/app/core/app_core_fixtures.h"
#include "verification/FaceData.h"
#include "verification/FaceVerif.h"
#include "verification/UserInfo.h"
#include "visionlib/DiskXFile.h"

namespace {

const int W = 160, H = 120;

// Names its samples s00, s01, ... so that a test can run many within one second.
class CountingEnrollment : public EnrollmentThread {
public:
    CountingEnrollment(SessionGuardCore& core, const std::string& prefix, bool adapt, int first)
        : EnrollmentThread(core, prefix, adapt), n(first) {}
    std::string sampleName() const override {
        char name[16];
        std::snprintf(name, sizeof name, "s%02d", n);
        return name;
    }
    int n;
};

class Enrollment : public AppCoreTest {
protected:
    std::string user, models, listPath, modelPath;
    void SetUp() override {
        AppCoreTest::SetUp();
        writeMixture(root + "/world.model");
        core.config.worldModel = root + "/world.model";
        ASSERT_TRUE(core.createUserInfo("None", "None", 2000, true));
        user = core.userFolderPath();
        models = user + "/models";
        vision::UserInfo* record = core.loadUserInfo("");
        listPath = models + "/" + record->userName + ".facedata.txt";
        delete record;
        modelPath = core.userModelPath();
    }

    // A textured frame with its capture description, as the detection listener writes them.
    static void writeCapture(const std::string& prefix, int seed, bool crop = false) {
        // The header declares a binary greyscale image of W by H with a maximum value of 255, so
        // exactly W times H pixel bytes must follow it.
        std::string pgm = "P5\n" + std::to_string(W) + " " + std::to_string(H) + "\n255\n";
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                pgm += char(int(127.5 + 60 * std::sin(x / (5.0 + seed)) * std::cos(y / 7.0) +
                                40 * std::sin((x + y + seed) / 3.0)));
        writeText(prefix + ".raw.pgm", pgm);
        // The box at 40,20 of 80 by 100 and both eyes at row 50 lie inside the 160 by 120 frame.
        writeText(prefix + ".info.txt",
                  "BBX_X 40\nBBX_Y 20\nBBX_W 80\nBBX_H 100\nEYE_CENTER_L_X 60\nEYE_CENTER_L_Y 50\n"
                  "EYE_CENTER_R_X 93\nEYE_CENTER_R_Y 50\nSCORE 0.8\nVIEW 0\nINPLANE F\nOUTPLANE F\n");
        // A one-pixel crop file stands beside the capture here, as it does for the unlock screen's
        // near miss.
        if (crop) writeText(prefix + ".crop.pgm", "P5\n1 1\n255\n\x80");
    }

    // Reads the list back through the store class with the same W and H as the captures. A list
    // that fails to load gives an empty vector, so a missing list and an empty one look alike.
    std::vector<std::string> listedNames() {
        vision::UserInfo* record = core.loadUserInfo("");
        vision::FrontalFaceData store(record, W, H, 10, core.userDataDir().c_str(), false, false, 0, true);
        vision::DiskXFile file(listPath.c_str(), "r");
        std::vector<std::string> names;
        if (store.loadList(&file))
            for (int i = 0; i < store.getNumberOfFaces(); ++i) names.push_back(store.getName(i));
        delete record;
        return names;
    }

    // Names starting with a dot, including . and .., are left out. Sorting makes comparisons
    // independent of the order readdir returns.
    static std::vector<std::string> filesIn(const std::string& folder) {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* e = ::readdir(dir))
                if (e->d_name[0] != '.') names.push_back(e->d_name);
            ::closedir(dir);
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Calls buildModel directly on the test's thread, so the result is known when run returns and
    // no completion event is involved.
    bool run(const std::string& prefix, bool adapt, int n) {
        CountingEnrollment e(core, prefix, adapt, n);
        return e.buildModel();
    }
};

TEST_F(Enrollment, FirstEnrollmentStartsANewStoreAndUsesUpTheCapture) {
    writeCapture("lastface", 1);
    // With adapt false this is a first enrollment, and the capture files at the prefix are
    // expected to be consumed.
    ASSERT_TRUE(run("lastface", false, 0));
    EXPECT_EQ(listedNames(), std::vector<std::string>{"s00"});
    EXPECT_EQ(modeOf(modelPath), 0600u);
    EXPECT_EQ(modeOf(listPath), 0600u);
    EXPECT_EQ(modeOf(user), 0700u);
    EXPECT_EQ(modeOf(user + "/data"), 0700u);
    EXPECT_TRUE(exists(user + "/data/s00.cro"));
    EXPECT_FALSE(exists("lastface.raw.pgm"));
    EXPECT_FALSE(exists("lastface.info.txt"));
    // The model loads on the world model it was adapted from.
    vision::FaceVerif_GmmDCTmod2 world(core.config.worldModel.c_str(), 0);
    vision::FaceVerif_MapGmmDCTmod2 model(modelPath.c_str(), &world, 0);

    writeCapture("lastface", 2);
    ASSERT_TRUE(run("lastface", false, 1));
    EXPECT_EQ(listedNames(), std::vector<std::string>{"s01"}) << "enrolling again replaces the list";
    EXPECT_TRUE(exists(user + "/data/s00.cro")) << "the old crops stay in the data folder";

    writeCapture("lastface", 3);
    ASSERT_TRUE(run("lastface", true, 2));
    EXPECT_EQ(listedNames(), (std::vector<std::string>{"s01", "s02"})) << "an update adds to the store";
}

// Eleven runs: the first enrolls and the other ten adapt. The list holds ten names, so s00 is
// dropped and s01 to s10 remain.
TEST_F(Enrollment, AFullStoreLosesItsOldestSample) {
    for (int i = 0; i < 11; ++i) {
        writeCapture("lastface", i);
        ASSERT_TRUE(run("lastface", i > 0, i)) << i;
    }
    std::vector<std::string> names = listedNames();
    ASSERT_EQ(names.size(), 10u);
    EXPECT_EQ(names.front(), "s01");
    EXPECT_EQ(names.back(), "s10");
}

TEST_F(Enrollment, AdaptWithoutAListIsAFirstEnrollment) {
    writeCapture("lastface", 4);
    // Adapt is true but no list exists yet, so the single captured sample starts the store.
    ASSERT_TRUE(run("lastface", true, 7));
    EXPECT_EQ(listedNames(), std::vector<std::string>{"s07"});
}

TEST_F(Enrollment, NearMissAdaptationRemovesTheImagesFolderWhenEmpty) {
    ::mkdir(user.c_str(), 0700);
    writeText(user + "/notes.txt", "kept");
    ASSERT_EQ(::mkdir((user + "/images").c_str(), 0700), 0);
    std::string prefix = user + "/images/lastface";
    writeCapture(prefix, 5, true);
    ASSERT_TRUE(run(prefix, true, 0));
    EXPECT_FALSE(exists(prefix + ".raw.pgm"));
    EXPECT_FALSE(exists(prefix + ".crop.pgm"));
    EXPECT_FALSE(exists(prefix + ".info.txt"));
    EXPECT_FALSE(exists(user + "/images"));
    EXPECT_EQ(readFile(user + "/notes.txt"), "kept") << "an existing user folder keeps its contents";

    ASSERT_EQ(::mkdir((user + "/images").c_str(), 0700), 0);
    writeText(user + "/images/other.pgm", "x");
    writeCapture(prefix, 6, true);
    ASSERT_TRUE(run(prefix, true, 1));
    EXPECT_TRUE(exists(user + "/images/other.pgm")) << "a folder with other files stays";
}

// One successful enrollment first gives a model, a list and a data folder to compare against after
// each failing run.
TEST_F(Enrollment, FailuresKeepTheOldModelAndList) {
    writeCapture("lastface", 1);
    ASSERT_TRUE(run("lastface", false, 0));
    std::string model = readFile(modelPath), list = readFile(listPath);

    struct Case {
        const char* what;
        std::function<void()> prepare;
    };
    // Each prepare breaks one input after writeCapture has rewritten the capture, so exactly one
    // thing is wrong per case.
    const Case cases[] = {
        {"missing world model", [&] { core.config.worldModel = root + "/none.model"; }},
        {"missing capture image", [&] { ::unlink("lastface.raw.pgm"); }},
        {"broken capture description", [&] { writeText("lastface.info.txt", "BBX_X 1\n"); }},
    };
    const std::string data = user + "/data";
    const std::vector<std::string> stored = filesIn(data);
    for (const Case& k : cases) {
        writeCapture("lastface", 2);
        // The world model path is saved before and restored after each case, so the missing world
        // model does not carry into later cases.
        std::string world = core.config.worldModel;
        k.prepare();
        EXPECT_FALSE(run("lastface", true, 9)) << k.what;
        core.config.worldModel = world;
        EXPECT_EQ(readFile(modelPath), model) << k.what;
        EXPECT_EQ(readFile(listPath), list) << k.what;
        // In these failures the capture is still consumed. This contrasts with the missing
        // identity record below, where it is kept.
        EXPECT_FALSE(exists("lastface.raw.pgm")) << k.what;
        EXPECT_EQ(filesIn(data), stored) << k.what << ": no new file in the data folder";
    }
    // Nor does a failure after the sample was cut out: a list that cannot be written.
    if (geteuid() != 0) {
        writeCapture("lastface", 2);
        ASSERT_EQ(::chmod(models.c_str(), 0500), 0);
        EXPECT_FALSE(run("lastface", true, 9)) << "list cannot be written";
        ::chmod(models.c_str(), 0700);
        EXPECT_EQ(filesIn(data), stored);
        EXPECT_EQ(readFile(listPath), list);
    }

    // A lost crop costs its sample only (it once failed every adaptation until the list was fixed).
    ::unlink((user + "/data/s00.cro").c_str());
    writeCapture("lastface", 2);
    // s00 was the only listed sample and its crop is gone, so the new list holds only s09.
    EXPECT_TRUE(run("lastface", true, 9)) << "crop of the list missing";
    EXPECT_EQ(listedNames(), std::vector<std::string>{"s09"});

    ::unlink(core.userInfoFilePath("").c_str());
    writeCapture("lastface", 3);
    EXPECT_FALSE(run("lastface", false, 10)) << "no identity record";
    EXPECT_TRUE(exists("lastface.raw.pgm")) << "the capture is kept for a later run";
}

TEST_F(Enrollment, AFifoInPlaceOfACaptureOrCropFileIsRefusedAtOnce) {
    // Opening a FIFO for reading waits for a writer: each of these runs blocked the thread for ever.
    writeCapture("lastface", 1);
    ASSERT_TRUE(run("lastface", false, 0));
    const std::string model = readFile(modelPath), list = readFile(listPath);
    // Each pass replaces one capture file with a FIFO; writeCapture at the top of the next pass
    // restores the regular file it removes.
    for (const std::string suffix : {".raw.pgm", ".info.txt"}) {
        SCOPED_TRACE(suffix);
        writeCapture("lastface", 2);
        ::unlink(("lastface" + suffix).c_str());
        ASSERT_EQ(::mkfifo(("lastface" + suffix).c_str(), 0600), 0);
        EXPECT_FALSE(run("lastface", true, 9));
        EXPECT_EQ(readFile(modelPath), model);
        EXPECT_EQ(readFile(listPath), list);
    }
    // A sample's crop: that sample is skipped, as a missing one is.
    const std::string crop = user + "/data/s00.cro";
    ::unlink(crop.c_str());
    // Only the crop of a listed sample becomes a FIFO here, so the build itself still succeeds.
    ASSERT_EQ(::mkfifo(crop.c_str(), 0600), 0);
    writeCapture("lastface", 2);
    EXPECT_TRUE(run("lastface", true, 9));
    EXPECT_EQ(listedNames(), std::vector<std::string>{"s09"});
}

TEST_F(Enrollment, AModelIsKnownByItsWorldModelAndOneThatCannotBeReadGoesAside) {
    writeCapture("lastface", 1);
    ASSERT_TRUE(run("lastface", false, 0));
    EXPECT_EQ(userModelBuiltOn(modelPath, core.config.worldModel), BuiltOn::Same);
    writeMixture(root + "/other.model", 1.5f);
    EXPECT_EQ(userModelBuiltOn(modelPath, root + "/other.model"), BuiltOn::Other);
    EXPECT_EQ(userModelBuiltOn(modelPath, root + "/none.model"), BuiltOn::Unknown);
    EXPECT_FALSE(exists(modelPath + ".bad")) << "a model that reads is replaced, not kept";

    // Truncated: the new model takes its place, the old bytes stay beside it.
    const std::string whole = readFile(modelPath);
    // Half the bytes of a valid model no longer read, which userModelBuiltOn reports as Unknown.
    const std::string cut = whole.substr(0, whole.size() / 2);
    writeText(modelPath, cut);
    EXPECT_EQ(userModelBuiltOn(modelPath, core.config.worldModel), BuiltOn::Unknown);
    writeCapture("lastface", 2);
    ASSERT_TRUE(run("lastface", false, 1));
    // The truncated bytes are set aside under the .bad name, and a readable model replaces them.
    EXPECT_EQ(readFile(modelPath + ".bad"), cut);
    EXPECT_TRUE(mixtureReadable(modelPath));
    EXPECT_EQ(modeOf(modelPath), 0600u);

    // A build that fails moves nothing.
    writeText(modelPath, cut);
    // With the world model missing, the build fails before anything is moved, so the truncated
    // model stays where it was.
    core.config.worldModel = root + "/none.model";
    writeCapture("lastface", 3);
    EXPECT_FALSE(run("lastface", false, 2));
    EXPECT_EQ(readFile(modelPath), cut);
}

// Notes the nice value of the thread that names the sample: the enrollment thread itself.
class NiceRecorder : public EnrollmentThread {
public:
    NiceRecorder(SessionGuardCore& core, const std::string& prefix, std::atomic<int>* nice)
        : EnrollmentThread(core, prefix, false), nice(nice) {}
    std::string sampleName() const override {
        // getpriority can return -1 as a valid nice value, so errno is cleared to let a failure be
        // told apart by it.
        errno = 0;
        *nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
        return "s00";
    }
    std::atomic<int>* nice;
};

TEST_F(Enrollment, ThreadRunsAtTheLowestPriorityAndPostsItsResult) {
    wxAppConsole* app = wxAppConsole::GetInstance();
    ASSERT_NE(app, nullptr);
    std::vector<int> results;
    auto handler = [&](wxCommandEvent& event) { results.push_back(event.GetInt()); };
    app->Bind(wxEVT_COMMAND_MENU_SELECTED, handler, ID_MODEL_THREAD_DONE);
    // Polls up to 3000 times at 10 ms, about 30 seconds. Processing pending events on this thread
    // is what delivers the posted completion event to the handler.
    auto waitFor = [&](size_t n) {
        for (int i = 0; i < 3000 && results.size() < n; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            app->ProcessPendingEvents();
        }
    };
    // -100 is outside the nice range of -20 to 19, so a value that stays at -100 shows that
    // sampleName never ran.
    std::atomic<int> nice{-100};
    const int own = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    writeCapture("lastface", 1);
    ASSERT_TRUE(EnrollmentThread::start(new NiceRecorder(core, "lastface", &nice)));
    waitFor(1);
    EXPECT_EQ(results, std::vector<int>{MODEL_BUILT});
    // 19 is the highest nice value on Linux, the lowest scheduling priority.
    EXPECT_EQ(nice.load(), 19);
    EXPECT_EQ(::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())), own) << "the caller keeps its priority";
    EXPECT_TRUE(exists(modelPath));
    EXPECT_FALSE(exists("lastface.raw.pgm"));

    // A run that cannot build a model says so; the old model stays.
    const std::string model = readFile(modelPath);
    core.config.worldModel = root + "/none.model";
    writeCapture("lastface", 2);
    // This overload is given the core, the prefix and the adapt flag rather than a prepared thread
    // object.
    ASSERT_TRUE(EnrollmentThread::start(core, "lastface", true));
    waitFor(2);
    EXPECT_EQ(results, (std::vector<int>{MODEL_BUILT, MODEL_NOT_BUILT}));
    EXPECT_EQ(readFile(modelPath), model);
    // The handler captures the local results vector by reference, so it is unbound before that
    // vector goes out of scope.
    app->Unbind(wxEVT_COMMAND_MENU_SELECTED, handler, ID_MODEL_THREAD_DONE);
}

}  // namespace
