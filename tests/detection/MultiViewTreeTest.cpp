/*
 * Tests that load a multi-view detector tree from a model directory: a pyramid-cascade.model file
 * naming a top-level cascade, an in-plane and an out-of-plane router, and a list and connect file
 * per plane. MultiViewDir writes such a directory from uniform cascades that accept or reject
 * every window with a fixed confidence, and Frame supplies a gray 48x48 image whose integral
 * images the tree is loaded over. Each test loads the directory, runs the tree on one 19x19 window
 * and checks which plane and node decided, the view and the confidence. The death tests check that
 * damaged directories, counts, file sizes, inflated sizes and the weak classifiers one window may
 * run end the load with a given message.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "detect_helpers.h"
#include "gzip_files.h"
#include "read_file.h"
#include "detection/ipIntegralImage.h"
#include "detection/ipSWmvfaceBtree.h"

using namespace vision;
using testhelp::writeText;
using testhelp::writeUniformCascade;

namespace {

// One cascade of the directory: accepts every window with this confidence, or rejects every window.
struct Model {
    const char* file;
    bool accept;
    // Written into the cascade; when the node that decides accepts, the tree's confidence()
    // reports this value.
    float confidence;
};

// One plane of the tree. models and ids are parallel by index, and the id becomes the view when
// that node decides. connect is a rows and columns header then one word per cell: an L or R in row
// i, column j makes model j the left or right child of model i, and x means no link.
struct Plane {
    std::vector<Model> models;
    std::vector<int> ids;
    std::string connect;  // connect file text
};

// A model directory laid out as the tracker expects it.
struct MultiViewDir {
    // A fresh directory from testhelp::freshDir, so cases never see each other's files.
    std::string dir;
    MultiViewDir(const Model& top, const Model& inRouter, const Model& outRouter, const Plane& in, const Plane& out,
                 bool normalised = false, const std::string& extra = "")
        : dir(testhelp::freshDir()) {
        for (const Model* m : {&top, &inRouter, &outRouter}) writeUniformCascade(dir + "/" + m->file, m->accept, m->confidence);
        // Thresholds of -100 lie below every confidence these tests write, so each cascade's own
        // accept flag decides.
        std::string pyramid = "toplevel_model " + std::string(top.file) + " toplevel_threshold -100\n" +
                              "inplane_router_model " + inRouter.file + " inplane_router_threshold -100\n" +
                              "outplane_router_model " + outRouter.file + " outplane_router_threshold -100\n" +
                              "inplane_list in.list inplane_connect in.connect\n" +
                              "outplane_list out.list outplane_connect out.connect\n";
        // The death tests show these names are refused when the tree is loaded without
        // normalisation and required when it is loaded with it.
        if (normalised)
            pyramid += "inplane_router_mu 0 inplane_router_stdv 1 outplane_router_mu 0 outplane_router_stdv 1\n";
        // extra follows the generated text, so a test can add names the loader must refuse.
        writeText(dir + "/pyramid-cascade.model", pyramid + extra);
        writePlane(in, "in");
        writePlane(out, "out");
    }
    void writePlane(const Plane& p, const std::string& name) {
        // The declared count always matches the entries here; death tests rewrite the list to make
        // them differ.
        std::string list = "n_models " + std::to_string(p.models.size()) + "\n";
        for (size_t i = 0; i < p.models.size(); i++) {
            writeUniformCascade(dir + "/" + p.models[i].file, p.models[i].accept, p.models[i].confidence);
            // Each entry gives model[i], threshold[i], name[i] and id[i]; the ids set the views
            // the tests expect.
            list += "model[" + std::to_string(i) + "] " + p.models[i].file + " threshold[" + std::to_string(i) +
                    "] -100 name[" + std::to_string(i) + "] m" + std::to_string(i) + " id[" + std::to_string(i) +
                    "] " + std::to_string(p.ids[i]) + "\n";
        }
        writeText(dir + "/" + name + ".list", list);
        // Written as given, so tests can hand it malformed text.
        writeText(dir + "/" + name + ".connect", p.connect);
    }
};

// A uniform gray frame and its integral images, with a window of the pattern size in the middle.
struct Frame {
    Sequence image{1, 48 * 48};
    ipIntegralImage ii{48, 48, "gray", true};
    Frame() {
        // Every pixel is 0.5, so any window gives the same input.
        for (int i = 0; i < 48 * 48; i++) image.frames[0][i] = 0.5f;
        // Must run after the pixels are set: the tree reads ii.sums(), passed to it at load.
        ii.process(&image);
    }
    void classify(ipSubWindow& sw) {
        // 19x19 is the pattern size, written as WIDTH and HEIGHT in the cascade header built
        // below; at (10, 12) the window ends at 29 and 31, inside the 48x48 frame.
        sw.setSize(19, 19);
        sw.setX(10);
        sw.setY(12);
        sw.process(&image);
    }
};

// One accepting model of confidence 1 with the given id and a 1x1 connect file without links.
const Plane singleModel(const char* file, bool accept, int id) { return Plane{{{file, accept, 1}}, {id}, "1 1 x\n"}; }

}  // namespace

// The top-level cascade must accept first; then the accepting router picks its plane, the stronger
// one when both accept, out-of-plane on a tie, and none when neither accepts. The chosen plane's
// one model decides, so the view is 3 for in-plane and 7 for out-of-plane.
TEST(MultiViewTree, RoutesToThePlaneAndTheDecidingNode) {
    struct Case {
        const char* what;
        bool top, in, out;
        float inConf, outConf;
        bool pattern;
        int view;
    } cases[] = {
        {"frontal rejects", false, true, true, 1, 2, false, 0},
        {"in-plane router only", true, true, false, 1, 0, true, 3},
        {"out-plane router only", true, false, true, 0, 1, true, 7},
        {"stronger in-plane router", true, true, true, 2, 1, true, 3},
        {"equal routers choose out-of-plane", true, true, true, 1.5f, 1.5f, true, 7},
        {"neither router", true, false, false, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own directory, since the routers' accept flags and confidences
        // differ.
        MultiViewDir d({"top.cascade", c.top, 1}, {"inr.cascade", c.in, c.inConf}, {"outr.cascade", c.out, c.outConf},
                       singleModel("in0.cascade", true, 3), singleModel("out0.cascade", true, 7));
        Frame f;
        Object owner;
        // Arguments: directory, no normalisation, the frame's integral images, the image size and
        // the allocator of owner.
        ipSWmvfaceBtree* tree = loadMultiViewTree(d.dir.c_str(), false, f.ii.sums(), 48, 48, owner.allocator);
        // The tree is itself a subwindow, so one classify runs the whole tree on the window.
        f.classify(*tree);
        EXPECT_EQ(tree->is_pattern, c.pattern);
        EXPECT_EQ(tree->view, c.view);
        // An accepted window reports the deciding node's confidence of 1; a rejected one reports
        // -FLT_MAX.
        EXPECT_EQ(tree->confidence(), c.pattern ? 1.0f : -FLT_MAX);
    }
}

TEST(MultiViewTree, ConnectFileLinksTheLeftChild) {
    // Model 1 is model 0's left child: a window that model 0 accepts is decided by model 1.
    struct Case {
        bool second;
        bool pattern;
        int view;
        float confidence;
    } cases[] = {{true, true, 2, 4.0f}, {false, false, 2, -FLT_MAX}};
    for (const Case& c : cases) {
        // Row 0 holds the L in column 1; a accepts with 3, so b's confidence of 4 is the one
        // reported.
        Plane in{{{"a.cascade", true, 3.0f}, {"b.cascade", c.second, 4.0f}}, {1, 2}, "2 2\nx L\nx x\n"};
        MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", false, 0}, in,
                       singleModel("o.cascade", true, 5));
        Frame f;
        Object owner;
        ipSWmvfaceBtree* tree = loadMultiViewTree(d.dir.c_str(), false, f.ii.sums(), 48, 48, owner.allocator);
        ASSERT_EQ(tree->n_inplane, 2);
        EXPECT_EQ(tree->inplanes[0]->left, tree->inplanes[1]);
        EXPECT_EQ(tree->inplanes[0]->right, nullptr);
        f.classify(*tree);
        EXPECT_EQ(tree->is_pattern, c.pattern);
        EXPECT_EQ(tree->view, c.view);
        EXPECT_EQ(tree->confidence(), c.confidence);
    }
    // Rejection walks right.
    Plane in{{{"a.cascade", false, 3.0f}, {"b.cascade", true, 4.0f}}, {1, 6}, "2 2 x R x x"};
    MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", false, 0}, in,
                   singleModel("o.cascade", true, 5));
    Frame f;
    Object owner;
    ipSWmvfaceBtree* tree = loadMultiViewTree(d.dir.c_str(), false, f.ii.sums(), 48, 48, owner.allocator);
    f.classify(*tree);
    EXPECT_TRUE(tree->is_pattern);
    EXPECT_EQ(tree->view, 6);
}

TEST(MultiViewTree, NormalisedConfidence) {
    // Model a accepts with confidence 0, the value whose density is checked below.
    Plane in{{{"a.cascade", true, 0.0f}}, {1}, "1 1 x\n"};
    MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", false, 0}, in,
                   singleModel("o.cascade", true, 5), true);
    // The list gives model 0 mean 0 and variance 1 by default.
    Frame f;
    Object owner;
    // Loaded with normalisation, so the pyramid file must give the router means and deviations
    // that MultiViewDir added.
    ipSWmvfaceBtree* tree = loadMultiViewTree(d.dir.c_str(), true, f.ii.sums(), 48, 48, owner.allocator);
    f.classify(*tree);
    ASSERT_TRUE(tree->is_pattern);
    // 0.398942 is 1/sqrt(2π), the density at 0 for mean 0 and variance 1.
    EXPECT_NEAR(tree->confidence(), 0.398942f, 1e-5);
    EXPECT_NEAR(tree->inplanes[0]->normalised(0), 1.0 / std::sqrt(2 * M_PI), 1e-6);
    // The exponent takes the variance itself, the factor its square root.
    ipSWnodeBtree node(48, 48, 19, 19, tree->inplanes[0]->cascade, 0, true, 1.0f, 4.0f, false);
    // With 1 and 4 given to the constructor and input 3, the exponent is -(3-1)²/(2·4) = -0.5 and
    // the factor is sqrt(1/(2π·2)) ≈ 0.2821, so the result is about 0.2821 × 0.6065 ≈ 0.1711.
    EXPECT_NEAR(node.normalised(3.0f), std::sqrt(1 / (2 * M_PI * 2)) * std::exp(-4.0 / 8.0), 1e-6);
}

TEST(MultiViewTree, ModelPaths) {
    // An empty or null directory leaves the name alone; a separator is added only when the
    // directory does not already end in / or \.
    EXPECT_EQ(modelPath("", "a.cascade"), "a.cascade");
    EXPECT_EQ(modelPath(nullptr, "a.cascade"), "a.cascade");
    EXPECT_EQ(modelPath("models/mv", "a.cascade"), "models/mv/a.cascade");
    EXPECT_EQ(modelPath("models/mv/", "a.cascade"), "models/mv/a.cascade");
    EXPECT_EQ(modelPath("models\\mv\\", "a.cascade"), "models\\mv\\a.cascade");
}

// Each case writes a directory that is damaged in one way and expects the load to end the process
// with a message matching the given pattern.
TEST(MultiViewTreeDeathTest, DamagedDirectoriesAreFatal) {
    const Model top{"top.cascade", true, 1}, inr{"inr.cascade", true, 1}, outr{"outr.cascade", true, 1};
    const Plane one = singleModel("m.cascade", true, 1);
    struct Case {
        const char* what;
        Plane in;
        std::string pyramidExtra;
        bool normalised;
        bool dropOutConnect;
        const char* message;
    } cases[] = {
        {"unknown name without normalisation", one, "inplane_router_mu 0\n", false, false,
         "CmdFile: <inplane_router_mu> option or parameter incorrect"},
        {"too few models listed", Plane{{{"a.cascade", true, 1}, {"b.cascade", true, 1}}, {0, 1}, "2 2 x x x x"}, "",
         false, false, "Number of models declared != Number of models actually listed"},
        {"cycle", Plane{{{"a.cascade", true, 1}, {"b.cascade", true, 1}}, {0, 1}, "2 2 x L R x"}, "", false, false,
         "Connections in file in.connect make a cycle"},
        {"self link", Plane{{{"a.cascade", true, 1}}, {0}, "1 1 L"}, "", false, false,
         "Connections in file in.connect make a cycle"},
        {"rows and columns", Plane{{{"a.cascade", true, 1}}, {0}, "2 2 x x x x"}, "", false, false,
         "Number of rows/cols incorrect in file in.connect\\."},
        {"short connect file", Plane{{{"a.cascade", true, 1}, {"b.cascade", true, 1}}, {0, 1}, "2 2 x L"}, "", false,
         false, "Number of rows/cols incorrect in file in.connect\\."},
        {"missing connect file", one, "", false, true, "cannot open"},
        {"missing router mean with normalisation", one, "", true, false,
         "CmdFile: parameter <inplane_router_mu> not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The pyramid file is always written without normalisation; c.normalised only reaches the
        // load, so the last case loads with normalisation but finds no router means.
        MultiViewDir d(top, inr, outr, c.in, one, false, c.pyramidExtra);
        // Replaces the generated list, which declares as many models as it lists, with one that
        // declares three and lists two.
        if (c.what == std::string("too few models listed"))  // declare three, list two
            writeText(d.dir + "/in.list", "n_models 3 model[0] a.cascade model[1] b.cascade\n");
        // With out.connect gone, the load is expected to fail when it tries to open it.
        if (c.dropOutConnect) std::remove((d.dir + "/out.connect").c_str());
        const std::string dir = d.dir;
        const bool normalised = c.normalised;
        EXPECT_FATAL(
            {
                Frame f;
                Object owner;
                loadMultiViewTree(dir.c_str(), normalised, f.ii.sums(), 48, 48, owner.allocator);
            },
            c.message);
    }

    // Lists that declare no models, or leave a name empty.
    // A count far beyond what the file lists is refused before anything is registered for it.
    for (const char* list : {"n_models 0\n", "n_models -2\n", "n_models 2 model[1] m.cascade\n",
                             "n_models 2000000000 model[0] m.cascade\n"}) {
        SCOPED_TRACE(list);
        MultiViewDir d(top, inr, outr, one, one);
        writeText(d.dir + "/in.list", list);
        const std::string dir = d.dir;
        EXPECT_FATAL(
            {
                Frame f;
                Object owner;
                loadMultiViewTree(dir.c_str(), false, f.ii.sums(), 48, 48, owner.allocator);
            },
            std::string(list).find(" model[") != std::string::npos
                ? "Number of models declared != Number of models actually listed"
                : "Number of models in file .*in.list must be at least 1");
    }

    // "pyramid-cascade.model" without "outplane_connect".
    MultiViewDir d(top, inr, outr, one, one);
    // Words may share one line; every required name is present except outplane_connect.
    writeText(d.dir + "/pyramid-cascade.model",
              "toplevel_model top.cascade toplevel_threshold 0 inplane_router_model inr.cascade "
              "inplane_router_threshold 0 outplane_router_model outr.cascade outplane_router_threshold 0 "
              "inplane_list in.list inplane_connect in.connect outplane_list out.list\n");
    const std::string dir = d.dir;
    EXPECT_FATAL(
        {
            Frame f;
            Object owner;
            loadMultiViewTree(dir.c_str(), false, f.ii.sums(), 48, 48, owner.allocator);
        },
        "CmdFile: parameter <outplane_connect> not found");
}

namespace {

// A list of n models that all name `file`, and a connect file of n x n words without links.
void writeSameModelList(const std::string& dir, int n, const std::string& file) {
    // Every entry names the same file with a threshold of -100 and id 1.
    std::string list = "n_models " + std::to_string(n) + "\n", connect = std::to_string(n) + " " + std::to_string(n) + "\n";
    for (int i = 0; i < n; i++) {
        const std::string k = "[" + std::to_string(i) + "] ";
        list += "model" + k + file + " threshold" + k + "-100 id" + k + "1\n";
    }
    // n*n cells of x link no nodes. For n = 2 the file is "2 2" then four x words.
    for (int i = 0; i < n * n; i++) connect += "x ";
    writeText(dir + "/in.list", list);
    writeText(dir + "/in.connect", connect);
}

// Blanks after a text file's words, up to `size` bytes.
void padWithBlanks(const std::string& path, size_t size) {
    // size must be at least the file's current size; the blanks add up to exactly size bytes, and
    // these tests expect the reader to skip them.
    std::ofstream(path, std::ios::binary | std::ios::app) << std::string(size - std::filesystem::file_size(path), ' ');
}

// Always loads without normalisation over the 48x48 frame.
ipSWmvfaceBtree* load(const std::string& dir, Frame& f, Object& owner) {
    return loadMultiViewTree(dir.c_str(), false, f.ii.sums(), 48, 48, owner.allocator);
}

// Loading dir ends the process with a message that matches refusal.
void expectRefusal(const std::string& dir, const std::string& refusal) {
    EXPECT_FATAL(
        {
            Frame f;
            Object owner;
            load(dir, f, owner);
        },
        refusal);
}

}  // namespace

TEST(MultiViewTreeDeathTest, ListsAreCheckedBeforeAnyCascadeLoads) {
    // A thousand lines naming one 1 MB cascade loaded it a thousand times (24 s, 3.3 GB) before the
    // directory was refused. The top-level cascade is damaged here: its load would fail with another
    // message, so the refusal shows that nothing was loaded first.
    const Plane one = singleModel("m.cascade", true, 1);
    // The directory is otherwise valid, so only the list and the damaged top-level cascade can
    // cause a refusal.
    MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", true, 1}, one, one);
    writeUniformCascade(d.dir + "/big.cascade", true, 1);
    // A valid uniform cascade extended with zero bytes to 1 MiB.
    std::filesystem::resize_file(d.dir + "/big.cascade", 1 << 20);
    writeText(d.dir + "/top.cascade", "not a cascade");
    writeSameModelList(d.dir, 1000, "big.cascade");
    // 1000 entries against a limit of 64: the refusal must name the declared count, showing that
    // the count is checked before any cascade is opened.
    expectRefusal(d.dir, "The list .*in.list declares 1000 models, more than the limit of 64\\.");
}

TEST(MultiViewTreeDeathTest, DirectoryLimitsAreCrossedByOne) {
    const Plane one = singleModel("m.cascade", true, 1);
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        const char* refusal;  // null: it loads
    } cases[] = {
        {"64 models", [](const std::string& dir) { writeSameModelList(dir, 64, "m.cascade"); }, nullptr},
        {"65 models", [](const std::string& dir) { writeSameModelList(dir, 65, "m.cascade"); },
         "The list .*in.list declares 65 models, more than the limit of 64\\."},
        // The five distinct cascades, one of them padded (its reader ignores the tail) to the limit or past it.
        {"cascades of 32 MiB",
         [](const std::string& dir) {
             // With m.cascade of s bytes and five equal cascades, top becomes LIMIT - 4s, so the
             // five total exactly LIMIT bytes and load.
             std::filesystem::resize_file(dir + "/top.cascade", MAX_MULTIVIEW_CASCADE_BYTES - 4 * std::filesystem::file_size(dir + "/m.cascade"));
         },
         nullptr},
        {"cascades of 32 MiB and a byte",
         [](const std::string& dir) {
             // One byte more than the case above, so the total is LIMIT + 1 and is refused;
             // 33554432 is 32 MiB.
             std::filesystem::resize_file(dir + "/top.cascade", MAX_MULTIVIEW_CASCADE_BYTES - 4 * std::filesystem::file_size(dir + "/m.cascade") + 1);
         },
         "the cascades of .* take more than the limit of 33554432 bytes"},
        {"list of 64 KiB", [](const std::string& dir) { padWithBlanks(dir + "/in.list", 65536); }, nullptr},
        {"list of 64 KiB and a byte", [](const std::string& dir) { padWithBlanks(dir + "/in.list", 65537); },
         "in.list is larger than the limit of 65536 bytes"},
        {"connect file of 64 KiB and a byte",
         [](const std::string& dir) { padWithBlanks(dir + "/out.connect", 65537); },
         "out.connect is larger than the limit of 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Distinct cascades: top, two routers and one per plane; their sizes are equal.
        MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", true, 1}, one,
                       singleModel("o.cascade", true, 1));
        // Prepare changes the fresh directory before loading; a null refusal means the load must
        // succeed.
        c.prepare(d.dir);
        if (c.refusal) {
            expectRefusal(d.dir, c.refusal);
        } else {
            Frame f;
            Object owner;
            // Without a refusal the loader must return a tree.
            EXPECT_NE(load(d.dir, f, owner), nullptr);
        }
    }
}

TEST(MultiViewTree, ACascadeNamedTwiceIsLoadedOnceAndDecidesWithEachNodesThreshold) {
    MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", false, 0},
                   singleModel("a.cascade", true, 1), singleModel("o.cascade", true, 5));
    // Model 0 (threshold 100) rejects the window's confidence of 1 and walks right to model 1, the
    // same file under another name (threshold -100), which accepts it.
    writeText(d.dir + "/in.list",
              "n_models 2 model[0] a.cascade threshold[0] 100 id[0] 1 model[1] ./a.cascade threshold[1] -100 id[1] 2\n");
    // Model 0 rejects, so the R sends the window to model 1.
    writeText(d.dir + "/in.connect", "2 2 x R x x");
    Frame f;
    Object owner;
    ipSWmvfaceBtree* tree = load(d.dir, f, owner);
    ASSERT_EQ(tree->n_inplane, 2);
    // "./a.cascade" and "a.cascade" resolve to one cascade object, while o.cascade of the other
    // plane stays its own.
    EXPECT_EQ(tree->inplanes[0]->cascade, tree->inplanes[1]->cascade);
    EXPECT_NE(tree->inplanes[0]->cascade, tree->outplanes[0]->cascade);
    f.classify(*tree);
    EXPECT_TRUE(tree->is_pattern);
    // Model 1, id 2, decides, so its threshold of -100 applied, not model 0's threshold of 100.
    EXPECT_EQ(tree->view, 2);
}

namespace {

// A plane's list and connect file over cascades of the given weak classifier counts, each written
// once even when several nodes name it.
void writeCountedPlane(const std::string& dir, const std::string& plane,
                       const std::vector<std::pair<std::string, int>>& models, const std::string& connect) {
    std::string list = "n_models " + std::to_string(models.size()) + "\n";
    for (size_t i = 0; i < models.size(); i++) {
        // Only the first entry naming a file writes it, so a repeated name shares one file, and
        // its weak classifier count is taken from that first entry.
        if (!std::filesystem::exists(dir + "/" + models[i].first))
            writeUniformCascade(dir + "/" + models[i].first, true, 1, models[i].second);
        const std::string k = "[" + std::to_string(i) + "] ";
        // A threshold of -100000 lets every node accept, so walks go left wherever a left link
        // exists.
        list += "model" + k + models[i].first + " threshold" + k + "-100000 id" + k + std::to_string(i) + "\n";
    }
    writeText(dir + "/" + plane + ".list", list);
    writeText(dir + "/" + plane + ".connect", connect);
}

// n models that all name `file`, each the left child of the one before.
std::string chainedConnect(int n) {
    std::string connect = std::to_string(n) + " " + std::to_string(n) + "\n";
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) connect += j == i + 1 ? "L " : "x ";
    return connect;
}

}  // namespace

TEST(MultiViewTreeDeathTest, TheWeakClassifiersAWindowMayRunAreBounded) {
    // The top-level cascade and the routers run one each; then one tree, along one walk.
    const Plane one = singleModel("m.cascade", true, 1);
    using Models = std::vector<std::pair<std::string, int>>;
    struct Case {
        const char* what;
        const char* plane;
        Models models;
        std::string connect;
        const char* refusal;  // null: it loads
    } cases[] = {
        {"a chain at the limit", "in", Models{{"a.cascade", 1024}, {"b.cascade", 1021}}, "2 2 x L x x", nullptr},
        {"a chain one past it", "in", Models{{"a.cascade", 1024}, {"b.cascade", 1022}}, "2 2 x L x x",
         "a window of .* may run 2049 weak classifiers, more than the limit of 2048"},
        {"a shared cascade counts at each node", "in", Models{{"a.cascade", 1023}, {"a.cascade", 1023}},
         "2 2 x R x x", "may run 2049 weak classifiers"},
        {"a window walks left or right, never both", "in",
         Models{{"r.cascade", 1}, {"a.cascade", 1024}, {"b.cascade", 1024}}, "3 3 x L R x x x x x x", nullptr},
        {"the out-of-plane tree counts too", "out", Models{{"a.cascade", 1024}, {"b.cascade", 1022}}, "2 2 x R x x",
         "may run 2049 weak classifiers"},
        {"nodes that no walk reaches", "in", Models{{"r.cascade", 1}, {"a.cascade", 2048}, {"b.cascade", 2048}},
         "3 3 x x x x x L x x x", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", true, 1}, one, one);
        writeCountedPlane(d.dir, c.plane, c.models, c.connect);
        if (c.refusal) {
            expectRefusal(d.dir, c.refusal);
        } else {
            Frame f;
            Object owner;
            ipSWmvfaceBtree* tree = load(d.dir, f, owner);
            ASSERT_NE(tree, nullptr);
            // The loader records the largest walk it found; a tree that loads stays within the
            // limit.
            EXPECT_LE(tree->walk_classifiers, MAX_MULTIVIEW_WALK_CLASSIFIERS);
            f.classify(*tree);
            EXPECT_TRUE(tree->is_pattern);
        }
    }
}

TEST(MultiViewTreeDeathTest, SixtyFourNodesChainedOnOneLargeCascadeAreRefusedBeforeAnyCascadeLoads) {
    // 4.3 MB, counted once against the byte limit, but each window ran it 64 times: 6.2 s a
    // 320x240 frame. The top-level cascade is damaged past its header: had any cascade loaded
    // first, its refusal would be another.
    const Plane one = singleModel("m.cascade", true, 1);
    MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", true, 1}, one, one);
    // Sixty-four nodes name one file of 2048 weak classifiers, each the left child of the one
    // before.
    writeCountedPlane(d.dir, "in", std::vector<std::pair<std::string, int>>(64, {"big.cascade", 2048}),
                      chainedConnect(64));
    {
        const int size = 19, stages = 1, trainers = 1;
        const float threshold = -1;
        // Writes the tagged header of a one-stage 19x19 cascade and then text in place of its
        // weights, so reading it would fail past the header.
        DiskXFile top((d.dir + "/top.cascade").c_str(), "w");
        top.taggedWrite(&size, 4, 1, "WIDTH");
        top.taggedWrite(&size, 4, 1, "HEIGHT");
        top.taggedWrite(&stages, 4, 1, "N_STAGES");
        top.taggedWrite(&threshold, 4, 1, "THRESHOLD");
        top.taggedWrite(&trainers, 4, 1, "N_TRAINERS");
        top.printf("no weights here");
    }
    // 64 × 2048 + 3 = 131075: the refusal shows the walk is counted before any cascade loads.
    expectRefusal(d.dir, "may run 131075 weak classifiers, more than the limit of 2048");
}

namespace {

// dir/name becomes dir/name.gz, inflating to its bytes and `repeats` MiB of `pad` after them, and
// is named so in the files that name it.
void compress(const std::string& dir, const std::string& name, const std::vector<std::string>& namedIn,
              char pad = ' ', int repeats = 0) {
    // The inflated bytes are the file's text and then `repeats` copies of 1 MiB of `pad`.
    testutil::writeGzip(dir + "/" + name + ".gz", testutil::readFile(dir + "/" + name), std::string(1 << 20, pad),
                        repeats);
    // Only the .gz remains, so the loader must find it through the rewritten names.
    std::remove((dir + "/" + name).c_str());
    for (const std::string& file : namedIn) {
        std::istringstream in(testutil::readFile(dir + "/" + file));
        std::string word, text;
        while (in >> word) text += (word == name ? name + ".gz" : word) + "\n";
        writeText(dir + "/" + file, text);
    }
}

}  // namespace

TEST(MultiViewTree, CompressedFilesCountWhatTheyInflateToAndAreInflatedNoFurtherThanTheLimits) {
    const Plane in = singleModel("in0.cascade", true, 3), out = singleModel("out0.cascade", true, 7);
    const std::vector<std::string> cascades = {"top.cascade", "inr.cascade", "outr.cascade"};
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        const char* refusal;  // null: it loads
    } cases[] = {
        {"every file compressed",
         [&](const std::string& dir) {
             // Cascades are renamed in the files that name them before those files are compressed,
             // since the plain text is gone once they are.
             for (const std::string& c : cascades) compress(dir, c, {"pyramid-cascade.model"});
             compress(dir, "in0.cascade", {"in.list"});
             compress(dir, "out0.cascade", {"out.list"});
             for (const char* text : {"in.list", "in.connect", "out.list", "out.connect"})
                 compress(dir, text, {"pyramid-cascade.model"});
         },
         nullptr},
        {"a list inflating to 64 KiB",
         [](const std::string& dir) {
             padWithBlanks(dir + "/in.list", 65536);
             // The 64 KiB limit applies to the inflated bytes, so this list is loaded like an
             // uncompressed one at the limit.
             compress(dir, "in.list", {"pyramid-cascade.model"});
         },
         nullptr},
        {"a list inflating to 64 KiB and a byte",
         [](const std::string& dir) {
             padWithBlanks(dir + "/in.list", 65537);
             compress(dir, "in.list", {"pyramid-cascade.model"});
         },
         "in.list.gz is larger than the limit of 65536 bytes"},
        // 65 KB of gzip inflating to 64 MiB of words: the list used to be read whole (43 s, 5.6 GB).
        {"a list inflating to 64 MiB",
         [](const std::string& dir) { compress(dir, "in.list", {"pyramid-cascade.model"}, 'x', 64); },
         "in.list.gz is larger than the limit of 65536 bytes"},
        {"five cascades inflating to 30 MiB",
         [&](const std::string& dir) {
             // Five cascades, each with 6 MiB of zeros: about 30 MiB in all, under the 32 MiB
             // limit.
             for (const std::string& c : cascades) compress(dir, c, {"pyramid-cascade.model"}, '\0', 6);
             compress(dir, "in0.cascade", {"in.list"}, '\0', 6);
             compress(dir, "out0.cascade", {"out.list"}, '\0', 6);
         },
         nullptr},
        // Under 100 KB on disk: they used to count by it.
        {"five cascades inflating to 35 MiB",
         [&](const std::string& dir) {
             // Seven MiB each gives about 35 MiB inflated, over 33554432 bytes, though the files
             // are small on disk.
             for (const std::string& c : cascades) compress(dir, c, {"pyramid-cascade.model"}, '\0', 7);
             compress(dir, "in0.cascade", {"in.list"}, '\0', 7);
             compress(dir, "out0.cascade", {"out.list"}, '\0', 7);
         },
         "the cascades of .* take more than the limit of 33554432 bytes"},
        {"one cascade inflating to a GiB",
         [](const std::string& dir) { compress(dir, "top.cascade", {"pyramid-cascade.model"}, '\0', 1024); },
         "the cascades of .* take more than the limit of 33554432 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MultiViewDir d({"top.cascade", true, 1}, {"inr.cascade", true, 1}, {"outr.cascade", false, 0}, in, out);
        c.prepare(d.dir);
        Frame f;
        Object owner;
        ipSWmvfaceBtree* tree = nullptr;
        std::string why;
        bool loaded = false;
        // Measures how far peak memory grew during the load; a negative value means it could not
        // be measured.
        const long grewMiB = testutil::peakGrowthMiB(
            [&] { loaded = runRecoverable([&] { tree = load(d.dir, f, owner); }, &why); });
        ASSERT_GE(grewMiB, 0) << "the peak memory cannot be measured";
        EXPECT_LT(grewMiB, 100);
        if (c.refusal) {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(std::regex_search(why, std::regex(c.refusal))) << why;
        } else {
            ASSERT_TRUE(loaded) << why;
            f.classify(*tree);
            EXPECT_TRUE(tree->is_pattern);
            // The out-of-plane router rejects, so in-plane node id 3 decides.
            EXPECT_EQ(tree->view, 3);
        }
    }
}
