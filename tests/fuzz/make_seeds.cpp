// Writes the harnesses' seed corpus: one folder per harness under the folder given, each file made
// by the system's own writers (or, for the text formats without a writer, the texts the program's
// tests use). Run by scripts/fuzz.sh --seeds; the output is committed beside the harnesses.
#include <sys/stat.h>
#include <wx/init.h>

#include <cmath>
#include <cstring>

#include "app/core/Configuration.h"
#include "app/core/LockKeeper.h"
#include "fuzz_common.h"
#include "jpeg_frames.h"
#include "platform/kernel.h"
#include "verification/FaceData.h"
#include "verification/FaceVerif.h"
#include "verification/UserInfo.h"
#include "visionlib/Image.h"
#include "visionlib/MemoryXFile.h"
#include "visionlib/Sequence.h"
#include "visionlib/filter/FaceInfo.h"
#include "read_file.h"

using testutil::readFile;

namespace {

// The corpus folder from the command line; main sets it before any writer runs, and seed() puts
// every harness's folder under it.
std::string out;

// Copies out what a writer put in a memory file: the buffer is sized from file.size, and rewind is
// needed because the writer leaves the position at the end, where a read would get nothing.
std::string textOf(vision::MemoryXFile& file) {
    std::string text(file.size, '\0');
    file.rewind();
    file.read(&text[0], 1, file.size);
    return text;
}

// One folder per harness, one file per seed; mkdir's result is ignored, so the second seed of a
// harness, whose folder is already there, is still written.
void seed(const std::string& harness, const std::string& name, const std::string& bytes) {
    const std::string dir = out + "/" + harness;
    ::mkdir(dir.c_str(), 0755);
    fuzz::writeFile(dir + "/" + name, bytes);
}

// The frame size of every face sample made here; fillFrame fills W*H bytes, so each Sequence is
// made with one frame of W*H values.
const int W = 96, H = 80;

// A square box 15 pixels out from the eyes, sized by the eyes' x distance only: eyes at (30,30)
// and (63,30) give a box at (15,15) of 63 by 63, since 63 - 30 + 30 = 63.
void placeFace(vision::FaceInfo& face, int lx, int ly, int rx, int ry) {
    face.left_eye_x = lx;
    face.left_eye_y = ly;
    face.right_eye_x = rx;
    face.right_eye_y = ry;
    face.bbx_x = lx - 15;
    face.bbx_y = ly - 15;
    face.bbx_width = rx - lx + 30;
    face.bbx_height = rx - lx + 30;
    face.score = 1.5f;
}

// The shift makes each sample's pixels differ: 0, 1 and 2 in verifierModels, the characters '1'
// and '2' in store.
void fillFrame(vision::Sequence& gray, int shift) {
    for (int i = 0; i < W * H; i++) gray.frames[0][i] = fuzz::texture(i + shift);
}

// Writes a world model field by field, then enrols a user against it; each model becomes a seed of
// the verifier model harness.
void verifierModels() {
    const std::string world = fuzz::path("world.model");
    {
        vision::DiskXFile f(world.c_str(), "w");
        const int G = 2, D = 18;
        // G log weights of log(1/2) each, then for each of the G entries D values cycling from -2
        // to 2, (g*7+j)%5 - 2 (g=1, j=3 gives -2), and D values whose first is 4000 and the rest
        // 50 + 10g: 2 + 2*(18+18) = 74 floats in all.
        std::vector<float> params(G, std::log(1.0f / G));
        for (int g = 0; g < G; g++) {
            for (int j = 0; j < D; j++) params.push_back((float)((g * 7 + j) % 5) - 2.0f);
            for (int j = 0; j < D; j++) params.push_back(j == 0 ? 4000.0f : 50.0f + 10.0f * g);
        }
        f.taggedWrite(&G, 4, 1, "n_gaussians");
        f.taggedWrite(&D, 4, 1, "n_inputs");
        f.taggedWrite(params.data(), 4, (int)params.size(), "PARAMS");
    }
    // Read only after the block above ends, so the DiskXFile is gone before its bytes are taken.
    const std::string worldBytes = readFile(world);
    seed("verifier_model", "world-only", worldBytes);

    vision::UserInfo identity(1, "u", "a", "b", 0, ' ');
    vision::FrontalFaceData store(&identity, W, H, 4, "", false, false, 0, false);
    vision::Sequence gray(1, W * H);
    // Three samples, the eyes a row lower each time (k = 2 puts both at y = 32), each frame filled
    // with its own shift.
    for (int k = 0; k < 3; k++) {
        fillFrame(gray, k);
        vision::FaceInfo face;
        placeFace(face, 30, 30 + k, 63, 30 + k);
        store.addFaceData(&gray, &face, nullptr);
    }
    vision::FaceVerif_GmmDCTmod2 worldVerifier(world.c_str(), 0);
    vision::FaceVerif_MapGmmDCTmod2 user(&worldVerifier, 0);
    // A failed enrolment aborts, so no seed is ever written from a user model that was not made.
    if (!user.enroll(&store)) std::abort();
    const std::string userFile = fuzz::path("user.model");
    {
        vision::DiskXFile f(userFile.c_str(), "w");
        user.saveXFile(&f);
    }
    // World and user joined at "\n--\n", the separator the multi-part inputs are cut at, world
    // first.
    seed("verifier_model", "world-and-user", worldBytes + "\n--\n" + readFile(userFile));
}

// The same scratch file is written on each pass; each is read into its seed before the next pass
// overwrites it.
void cascades() {
    for (bool accept : {true, false}) {
        const std::string file = fuzz::path("c.cascade");
        fuzz::writeUniformCascade(file, accept);
        seed("cascade", accept ? "accept-all" : "reject-all", readFile(file));
    }
}

// The pyramid names a.cascade for the top level and in-plane router and b.cascade for the
// out-plane router, all of which the multiview harness writes beside the input (b the one that
// rejects), each with a threshold of -100.
void multiView() {
    const std::string pyramid =
        "toplevel_model a.cascade toplevel_threshold -100\n"
        "inplane_router_model a.cascade inplane_router_threshold -100\n"
        "outplane_router_model b.cascade outplane_router_threshold -100\n"
        "inplane_list in.list inplane_connect in.connect\n"
        "outplane_list out.list outplane_connect out.connect\n";
    // Four parts, each opening with "\n--\n", so pyramid + lists is cut into the harness's five
    // files in order: pyramid, in-plane list and connect, out-plane list and connect; two in-plane
    // models over "2 2" and two rows, one out-plane model over "1 1" and one row.
    const std::string lists =
        "\n--\nn_models 2\nmodel[0] c.cascade threshold[0] -100 name[0] m0 id[0] 1\n"
        "model[1] d.cascade threshold[1] -100 name[1] m1 id[1] 3\n"
        "\n--\n2 2\nx L\nx x\n"
        "\n--\nn_models 1\nmodel[0] d.cascade threshold[0] -100 name[0] m0 id[0] 5\n"
        "\n--\n1 1\nx\n";
    // The large-cascade seed below cuts lists at its out-plane list, so its last two parts are
    // these, while its in-plane parts put two nodes over e.cascade with thresholds of -100000.
    seed("multiview", "two-planes", pyramid + lists);
    // Two nodes over e.cascade: a window's walk a classifier short of its limit.
    seed("multiview", "large-cascade",
         pyramid +
             "\n--\nn_models 2\nmodel[0] e.cascade threshold[0] -100000 name[0] m0 id[0] 1\n"
             "model[1] e.cascade threshold[1] -100000 name[1] m1 id[1] 2\n\n--\n2 2\nx L\nx x\n" +
             lists.substr(lists.find("\n--\nn_models 1")));
    // Router mu and stdv words in the pyramid file; the harness builds a normalised tracker when
    // the first part contains "_mu".
    seed("multiview", "normalised",
         pyramid + "inplane_router_mu 0 inplane_router_stdv 1 outplane_router_mu 0 outplane_router_stdv 1\n" + lists);
    // Indexed keys, a boolean flag, and plain number and text values, over two lines.
    seed("parameter_file", "model-list",
         "n_models 2\nmodel[0] a.cascade model[1] b.cascade threshold[0] 0.5 id[1] 3 flag[1] true\n"
         "flag false value 2.5 text hello\n");
    // A "#" line and a "#" after a value on the next line.
    seed("parameter_file", "commented", "# note\nn_models 1 #model[0] x model[0] y\n");
}

// One 8 by 6 gray picture of 48 bytes, saved by the image's own writer; the same bytes seed both
// the pgm and the replay frame harnesses.
void pictures() {
    vision::ImageGray image(8, 6);
    for (int i = 0; i < 48; i++) image.byte_pixels[i] = fuzz::texture(i);
    image.updateReals();
    const std::string file = fuzz::path("p.pgm");
    {
        vision::DiskXFile f(file.c_str(), "w");
        image.saveXFile(&f);
    }
    seed("pgm", "8x6", readFile(file));
    seed("replay_frame", "gray-8x6", readFile(file));
    // A 4 by 3 colour picture needs 4*3*3 = 36 bytes after its "P6" header, so it is written by
    // hand.
    std::string ppm = "P6\n4 3\n255\n";
    for (int i = 0; i < 36; i++) ppm += (char)fuzz::texture(i);
    seed("replay_frame", "colour-4x3", ppm);
}

// MJPEG frames as webcams send them, with and without their Huffman tables, and the frame that
// once ended the program: its header declares 65500x65500.
void mjpegFrames() {
    // 32*24*3 = 2304 bytes of BGR, encoded at quality 80; the bare copy is the same JPEG without
    // its Huffman tables.
    std::vector<uint8_t> bgr(32 * 24 * 3);
    for (size_t i = 0; i < bgr.size(); i++) bgr[i] = fuzz::texture(i);
    const std::vector<uint8_t> jpeg = testutil::encodeJpeg(bgr.data(), 32, 24, 80);
    const std::vector<uint8_t> bare = testutil::stripHuffmanTables(jpeg);
    const std::vector<uint8_t> huge = testutil::hugeDeclaredJpegFrame();
    seed("mjpeg", "colour-32x24", std::string(jpeg.begin(), jpeg.end()));
    seed("mjpeg", "colour-32x24-no-huffman-tables", std::string(bare.begin(), bare.end()));
    seed("mjpeg", "regression-declares-65500x65500", std::string(huge.begin(), huge.end()));
}

// A hive as the registry stand-in writes it: the program's two values.
void registryHive() {
    const std::string dir = fuzz::path("seed-registry");
    ::mkdir(dir.c_str(), 0700);
    // The registry calls keep their hive in the folder this variable names, so it is set before
    // the first key is made; the seed is the HKEY_CURRENT_USER.reg file they leave there.
    setenv("TARVELO_REGISTRY_DIR", dir.c_str(), 1);
    HKEY key = nullptr;
    const DWORD timeout = 600, one = 1;
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Control Panel\\Desktop", &key) != LONG(ERROR_SUCCESS)) std::abort();
    // Each DWORD is given as 4 bytes; the registry tests show a 2-byte DWORD refused.
    RegSetValueExA(key, "ScreenSaveTimeOut", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&timeout), 4);
    RegCloseKey(key);
    if (RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", &key) !=
        LONG(ERROR_SUCCESS))
        std::abort();
    RegSetValueExA(key, "DisableTaskMgr", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    RegCloseKey(key);
    seed("registry", "two-values", readFile(dir + "/HKEY_CURRENT_USER.reg"));
}

// The user's folder and its data folder are made before the samples are added; the crop seed below
// is read back from that data folder as s1.cro.
void store() {
    const std::string users = fuzz::path("seed-users");
    vision::UserInfo identity(42, "jdoe", "John", "Doe", 1970, 'M');
    const std::string user = users + "/jdoe_0042";
    for (const std::string& d : {users, user, user + "/data"}) ::mkdir(d.c_str(), 0700);
    vision::FrontalFaceData samples(&identity, W, H, 10, users.c_str(), true, false, 0, true);
    vision::Sequence gray(1, W * H);
    for (const char* name : {"s1", "s2"}) {
        fillFrame(gray, name[1]);
        vision::FaceInfo face;
        placeFace(face, 30, 30, 63, 31);
        samples.addFaceData(&gray, &face, name);
    }
    vision::MemoryXFile list;
    samples.saveXFile(&list);
    // The list is written to memory, so textOf copies it out.
    seed("face_list", "two-samples", textOf(list));
    seed("crop", "whole", readFile(user + "/data/s1.cro"));

    vision::FaceInfo face;
    // The eyes two rows apart in height, against one in the samples above, so the seeds differ.
    placeFace(face, 30, 30, 63, 32);
    vision::MemoryXFile info;
    vision::writeCaptureDescription(&info, &face);
    seed("capture_description", "level-eyes", textOf(info));

    vision::MemoryXFile record;
    identity.saveXFile(&record);
    seed("identity", "jdoe", textOf(record));

    // Streams of 1 and 4 faces, each face 5 pixels right of the one before; packFaceInfo writes
    // into a zeroed 196-byte buffer, and the whole buffer, unused bytes included, becomes the
    // seed.
    for (unsigned count : {1u, 4u}) {
        vision::FaceInfo faces[4];
        vision::FaceInfo* pointers[4];
        for (unsigned i = 0; i < count; i++) {
            placeFace(faces[i], 20 + 5 * (int)i, 30, 53 + 5 * (int)i, 30);
            pointers[i] = &faces[i];
        }
        std::string sample(196, '\0');
        vision::packFaceInfo(count, pointers, &sample[0], sample.size());
        seed("face_info_stream", std::to_string(count) + "-faces", sample);
    }
}

void configuration() {
    // The toolkit is set up before any Configuration, as the configuration harness does too, and
    // lasts to the end of this function.
    wxInitializer toolkit;
    Configuration config;
    config.detectorModel = "models/frontal.cascade";
    config.worldModel = "models/world.model";
    const std::string file = fuzz::path("Tarvelo.cfg");
    if (!config.save(file)) std::abort();
    seed("configuration", "defaults", readFile(file));
    // The second seed changes the detector type, camera name and format; the name and the size
    // 640x480 match the first camera declared in cameras().
    config.detectorType = 2;
    config.cameraName = "Desk Replay";
    config.setFormat("640x480");
    if (!config.save(file)) std::abort();
    seed("configuration", "multi-view", readFile(file));
}

void cameras() {
    // A comment line and two cameras over the folder "clip", which the camera harness makes with
    // one frame; the second is declared to fail as busy.
    seed("camera_declarations", "two-cameras",
         "# name | folder | options\n"
         "Desk Replay | clip | rate=15 pins=preview,capture sizes=320x240,640x480\n"
         "Busy | clip | fail=busy\n");
}

}  // namespace

void lockFiles() {
    // Each status as the keeper's own statusText writes it, the only text the lock status harness
    // reads.
    seed("lock_status", "still-locked", lockkeeper::statusText(kStillLocked));
    seed("lock_status", "unlocked-by-password", lockkeeper::statusText(kUnlockedByPassword));
    std::string secret(lockcover::kSecretBytes, '\0');
    // A fixed pattern of kSecretBytes bytes; the same secret opens the cover words seed.
    for (size_t i = 0; i < secret.size(); ++i) secret[i] = char(i * 37 + 11);
    seed("lock_secret", "secret", secret);
    // An answer that it holds both, to the window after it: a secret, the five values, the window.
    const uint32_t answer[6] = {2 | 3 << 8, 0xC0FFEE, 0x400001, 0, 0, 0x600002};
    seed("cover_words", "answer", secret + std::string(reinterpret_cast<const char*>(answer), sizeof answer));
    // sizeof said - 1 drops only the literal's own terminating NUL; the NUL inside stays, so the
    // harness cuts two messages, the second holding a newline that no kept line may contain.
    const char said[] = "Your password expires in 3 days\0Authentication failure\nTry again";
    seed("logon_messages", "info-and-error", std::string(said, sizeof said - 1));
}

int main(int argc, char** argv) {
    // Exactly one argument, the corpus folder; anything else prints the usage and exits with 2.
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_seeds <corpus folder>\n");
        return 2;
    }
    fuzz::silence();
    // Set before the writers run, since seed() builds every path from it.
    out = argv[1];
    ::mkdir(out.c_str(), 0755);
    verifierModels();
    cascades();
    multiView();
    pictures();
    store();
    configuration();
    cameras();
    mjpegFrames();
    registryHive();
    lockFiles();
    return 0;
}
