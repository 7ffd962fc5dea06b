// Multi-view model directories: "pyramid-cascade.model", the in-plane list and connect files and
// the out-of-plane ones, cut from the input at each "\n--\n" in that order (a missing part is a
// missing file). The directory also holds the cascades a.cascade to d.cascade, e.cascade with half
// the weak classifiers a window may run (less a few: two nodes over it fit beside small routers), z.gz, a megabyte of gzip that inflates to a GiB, and y.gz,
// 62 KB of gzip (within a text file's limit on disk) that inflates to 60 MiB of words. The
// tracker is built as the detection filter builds it (normalised when the pyramid file names router
// means) and scans one frame. What loads must keep a window's work within its limit: a tree whose
// windows may run more weak classifiers than that is a finding, however fast this small frame goes.
#include <algorithm>
#include <cstdio>
#include <map>

#include "detection/FaceTrackerAPI.h"
#include "detection/settings/FaceTrackingSettings.h"
#include "fuzz_common.h"
#include "gzip_files.h"

namespace {

long long weakClassifiers(const vision::ipSWnodeBtree* node) {
    long long n = 0;
    for (int s = 0; s < node->cascade->n_stages; s++) n += node->cascade->n_trainers[s];
    return n;
}

// The most weak classifiers a window runs from node down, walking the tree as it was loaded.
long long deepest(const vision::ipSWnodeBtree* node, std::map<const vision::ipSWnodeBtree*, long long>& memo) {
    if (!node) return 0;
    auto it = memo.find(node);
    if (it != memo.end()) return it->second;
    const long long walk = weakClassifiers(node) + std::max(deepest(node->left, memo), deepest(node->right, memo));
    memo[node] = walk;
    return walk;
}

void checkWindowWork(const vision::ipSWmvfaceBtree& tree) {
    std::map<const vision::ipSWnodeBtree*, long long> memo;
    const long long walk =
        weakClassifiers(tree.frontal) + weakClassifiers(tree.inplane_router) + weakClassifiers(tree.outplane_router) +
        std::max(tree.n_inplane ? deepest(tree.inplanes[0], memo) : 0,
                 tree.n_outplane ? deepest(tree.outplanes[0], memo) : 0);
    if (walk > vision::MAX_MULTIVIEW_WALK_CLASSIFIERS) {
        std::fprintf(stderr, "a loaded tree's windows may run %lld weak classifiers, past the limit of %d\n", walk,
                     vision::MAX_MULTIVIEW_WALK_CLASSIFIERS);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silence();
    static const std::string dir = [] {
        const std::string d = fuzz::path("multiview");
        if (std::system(("mkdir -p '" + d + "'").c_str()) != 0) std::abort();
        for (const char* name : {"a", "b", "c", "d"}) fuzz::writeUniformCascade(d + "/" + name + ".cascade", *name != 'b');
        fuzz::writeUniformCascade(d + "/e.cascade", true, 1, vision::MAX_MULTIVIEW_WALK_CLASSIFIERS / 2 - 2);
        testutil::writeGzip(d + "/z.gz", "", std::string(1 << 20, '\0'), 1024);
        std::string words;
        while (words.size() < (1 << 20)) words += "x ";
        testutil::writeGzip(d + "/y.gz", "n_models 1 model[0] c.cascade\n", words, 60);
        return d;
    }();
    static const char* const names[] = {"pyramid-cascade.model", "in.list", "in.connect", "out.list", "out.connect"};
    const std::vector<std::string> files = fuzz::parts(data, size, 5);
    for (size_t i = 0; i < 5; i++) {
        const std::string file = dir + "/" + names[i];
        if (i < files.size())
            fuzz::writeFile(file, files[i]);
        else
            std::remove(file.c_str());
    }
    const bool normalised = files[0].find("_mu") != std::string::npos;
    const int W = 64, H = 48;
    vision::FaceTrackingSettings settings(1, W, H);
    settings.modulo_detection.value = 1;
    vision::FaceTrackerAPI_MCTMSMFMV_1* tracker = nullptr;
    if (vision::runRecoverable(
            [&] { tracker = new vision::FaceTrackerAPI_MCTMSMFMV_1(dir.c_str(), 0, normalised, &settings, false); })) {
        checkWindowWork(*tracker->tree);
        std::vector<unsigned char> frame((size_t)W * H * 3);
        for (size_t i = 0; i < frame.size(); i++) frame[i] = fuzz::texture(i);
        vision::runRecoverable([&] { tracker->processImageBGR(frame.data()); });
    }
    delete tracker;
    return 0;
}
