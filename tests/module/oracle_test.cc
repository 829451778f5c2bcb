// The library's frame path held against the frame path as it stood before
// the frame's phases were reworked for speed, on many random frames. That
// earlier path's outputs are kept as digests, one a frame (kEarlierPath): the
// result, every plane byte and every log line (timings aside; the main
// thread's lines in order and all lines as a set) must give the same digest,
// across sizes, padded strides, thread counts, both chroma orders, the dynamic
// threshold on and off, and tuning values, under every form of the kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "kernels/kernels.h"
#include "module_util.h"

namespace cac_test {
namespace {

// A monotone curve with increments of 1 to 9: both tables differ from the identity.
GammaCurve power_curve(double exponent) {
    // Each entry packs one segment: the low byte is the level at its start, the high byte the rise
    // to the next entry's level. With exponent 1.8, level(32) is 73 and level(33) is 77, so entry
    // 32 is (4 << 8) | 73 = 0x0449. The curve must not fall, since a negative rise would spill out
    // of the high byte.
    GammaCurve c{};
    auto level = [&](int j) { return int(std::lround(255.0 * std::pow(j / 64.0, exponent))); };
    for (int j = 0; j < 64; ++j) {
        const int base = level(j), next = j < 63 ? level(j + 1) : 255;
        // Base plus rise equals the next entry's base, so the segments join without gaps, and the
        // last one ends at 255.
        c[size_t(j)] = uint16_t(((next - base) << 8) | base);
    }
    return c;
}

// The timings are the only texts that may differ between two runs.
std::string without_time(const std::string &t) {
    // The prefix is kept and only what follows it is replaced, so a timing line that goes missing
    // or moves still changes the digest. rfind with position 0 is a starts-with test.
    for (const char *p : {"CAC estimation time ", "CAC correction time "})
        if (t.rfind(p, 0) == 0) return std::string(p) + "# \n ";
    return t;
}

// The main thread's lines in order: everything but the workers' own.
std::vector<std::string> main_lines(const std::vector<std::string> &texts) {
    // Workers log concurrently, so where their lines fall among the others depends on scheduling.
    // Leaving them out gives a sequence whose order can be compared between runs.
    std::vector<std::string> out;
    for (const std::string &t : texts)
        if (t.rfind("blockId ", 0) != 0 && t != "Running Neon code\n") out.push_back(without_time(t));
    return out;
}

// Sorting removes the effect of scheduling on the workers' lines. Duplicates stay, so the digest
// also depends on how many times a line such as "Running Neon code" was logged.
std::vector<std::string> sorted_lines(const std::vector<std::string> &texts) {
    std::vector<std::string> out;
    for (const std::string &t : texts) out.push_back(without_time(t));
    std::sort(out.begin(), out.end());
    return out;
}

// 64-bit FNV-1a over a sequence of byte strings, each one's length first.
class Digest {
public:
    // The length prefix keeps the boundaries between items visible: "ab" then "c" hashes
    // differently from "a" then "bc". The length goes in as the raw bytes of a 64-bit integer, so
    // the stored digests assume little-endian byte order.
    void add(const void *p, size_t n) {
        const uint64_t len = n;
        bytes(&len, sizeof len);
        bytes(p, n);
    }
    void add(const std::vector<uint8_t> &v) { add(v.data(), v.size()); }
    // The number of lines goes in first, so two lists added one after the other cannot trade lines
    // across their border and still feed the same bytes.
    void add(const std::vector<std::string> &lines) {
        const uint64_t count = lines.size();
        bytes(&count, sizeof count);
        for (const std::string &s : lines) add(s.data(), s.size());
    }
    // Goes through add, so the four value bytes follow a length of 4. Calling bytes directly here
    // would change every digest that includes such a value.
    void add_u32(uint32_t v) { add(&v, sizeof v); }
    uint64_t value() const { return h_; }

private:
    // Xor comes before the multiplication, which is what makes this FNV-1a and not FNV-1. The
    // product wraps modulo 2^64 by unsigned arithmetic, and the state carries over between calls,
    // so the order of the adds matters.
    void bytes(const void *p, size_t n) {
        const auto *b = static_cast<const uint8_t *>(p);
        for (size_t i = 0; i < n; ++i) h_ = (h_ ^ b[i]) * 0x100000001b3ull;
    }
    uint64_t h_ = 0xcbf29ce484222325ull;
};

// One random frame and its request; the request's planes are set by run_frame.
struct Case {
    // An empty placeholder, which next() replaces once the size has been drawn.
    Frame in{0, 0};
    // RGammaTable_16 points into the curves held by the Cases object, so that object must outlive
    // every Case it makes.
    cac_args_t args{};
    Digest what;  // the frame and the request's values
    std::string name;
};

// Generates the frames from one random stream with a fixed seed. Adding, removing or reordering a
// draw shifts the values drawn after it, which changes later frames and makes both kInputs and the
// stored digests stale. To reproduce frame i alone, next() must still be called for all the frames
// before it.
class Cases {
public:
    // The position of a curve matters: the input digest records the curve's index (0 identity, 1
    // exponent 0.45, 2 exponent 1.8), not its contents.
    Cases() : curves_{identity_curve(), power_curve(0.45), power_curve(1.8)}, rng_(20240611) {}

    // Frame i of the sequence; frames are made in order.
    Case next(int i) {
        // Both ends are included: pick(1, 8) takes one draw modulo 8 and adds 1. The raw output of
        // mt19937 is fixed by the C++ standard while the results of the std distributions are not,
        // so plain modulo keeps the frames equal across standard libraries.
        auto pick = [&](uint32_t lo, uint32_t hi) { return lo + uint32_t(rng_() % (hi - lo + 1)); };
        // Both sizes are drawn even when a branch below replaces them, so these two draws belong
        // to the stream for each frame.
        uint32_t w = pick(1, 420), h = pick(1, 150);
        // Of the 400 frames, 13, 110, 207 and 304 take the full 1920x1080 size. The next branch
        // takes eight mid-size frames, 7, 60, 113 and so on up to 378, and consumes two more
        // draws.
        if (i % 97 == 13) {
            w = 1920;
            h = 1080;
        } else if (i % 53 == 7) {
            w = pick(1000, 1300);
            h = pick(300, 500);
        }
        // A remainder of 1 or 2 gives a stride equal to the width; a remainder of 0 takes a second
        // draw for 1 to 40 bytes of padding. Luma and chroma decide separately, so their strides
        // can differ.
        const uint32_t ys = w + (rng_() % 3 ? 0 : pick(1, 40));
        const uint32_t cs = w + (rng_() % 3 ? 0 : pick(1, 40));
        const uint32_t order = rng_() % 2;
        Case c;
        c.in = Frame(w, h, ys, cs);
        Frame &in = c.in;
        // The noise has to go in before the scene is painted, or it would overwrite the scene. The
        // offset of 1000 keeps the chroma seeds apart from the luma seeds, which stay below 400.
        fill_random(in.y, uint32_t(i));
        fill_random(in.c, uint32_t(i) + 1000);
        cac_scene::paint(in.y.data(), ys, in.c.data(), cs, w, h, uint32_t(i), order);
        // About one frame in four. The loop covers the first third of the luma buffer, padding
        // included, and flips only the low six bits, so a pixel moves by at most 63. It takes one
        // draw per byte, so the stream's position afterwards depends on the buffer size.
        if (rng_() % 4 == 0) {  // noise over a part of the frame: a busy, dense frame
            for (size_t k = 0; k < in.y.size() / 3; ++k) in.y[k] = uint8_t(in.y[k] ^ (rng_() & 0x3F));
        }

        const uint32_t curve = rng_() % 3;
        // Only one argument draws from the generator. With two, the order of the draws would be up
        // to the compiler, because C++ leaves the order of evaluating arguments open.
        cac_args_t a = make_request(in, curves_[curve], pick(1, 8), order);
        // Drawn apart from the curve above, so the red table can differ from the one handed to
        // make_request.
        const uint32_t rCurve = rng_() % 3;
        a.RGammaTable_16 = &curves_[rCurve][0];
        a.dynamicEdgeTH = uint8_t(rng_() % 2);
        // 20 is listed twice and so comes up twice as often as the others. The list also reaches
        // past ordinary values: -1 is negative, and 300 is above 255, the largest difference of
        // two 8-bit samples.
        const int16_t ths[] = {0, 3, 10, 20, 20, 25, 40, 70, 300, -1};
        a.threshold.edgeTH = ths[rng_() % 10];
        a.threshold.lumaTH = uint8_t(pick(0, 120));
        // The low and high limits are drawn independently, so a request may have a low limit above
        // its high one, such as 50 and 10.
        a.threshold.rDiffLow = int32_t(pick(0, 60));
        a.threshold.rDiffHigh = int32_t(pick(0, 160));
        a.threshold.bDiffLow = int32_t(pick(0, 60));
        a.threshold.bDiffHigh = int32_t(pick(0, 160));
        // The other half of the requests keep the ratio limits that make_request set.
        if (rng_() % 2) {
            a.threshold.rgRatioMin = int32_t(pick(0, 100));
            a.threshold.bgRatioMax = int32_t(pick(150, 800));
        }
        a.rGain = int32_t(pick(64, 256));
        a.bGain = int32_t(pick(64, 256));
        c.args = a;

        c.what.add(in.y);
        c.what.add(in.c);
        // A request field that next() starts to vary belongs in this list too, or a change in it
        // would not show in kInputs. Negative values convert modulo 2^32, so an edgeTH of -1 goes
        // in as 0xFFFFFFFF.
        for (uint32_t v : {w, h, ys, cs, order, curve, rCurve, a.numThreads, uint32_t(a.dynamicEdgeTH),
                           uint32_t(a.threshold.edgeTH), uint32_t(a.threshold.lumaTH),
                           uint32_t(a.threshold.rDiffLow), uint32_t(a.threshold.rDiffHigh),
                           uint32_t(a.threshold.bDiffLow), uint32_t(a.threshold.bDiffHigh),
                           uint32_t(a.threshold.rgRatioMin), uint32_t(a.threshold.bgRatioMax),
                           uint32_t(a.rGain), uint32_t(a.bGain)})
            c.what.add_u32(v);
        c.name = "frame " + std::to_string(i) + ": " + std::to_string(w) + "x" + std::to_string(h) +
                 " strides " + std::to_string(ys) + "/" + std::to_string(cs) + " threads " +
                 std::to_string(a.numThreads) + " order " + std::to_string(order) + " dynamic " +
                 std::to_string(a.dynamicEdgeTH) + " edgeTH " + std::to_string(a.threshold.edgeTH);
        return c;
    }

private:
    GammaCurve curves_[3];
    std::mt19937 rng_;
};

// The result code is part of the digest but is also kept on its own, so a failing call can be
// reported as such and not just as a digest mismatch.
struct Outcome {
    int rc;
    uint64_t digest;    // the result, the planes and the log lines
    bool corrected;     // the chroma plane changed
};

// Runs one case through any callable that takes a cac_args_t pointer. It works on copies of the
// frame and the request, so the case stays as generated and each kernel form starts from the same
// input.
template <typename Process>
Outcome run_frame(const Case &c, Process process) {
    Frame f = c.in;
    cac_args_t a = c.args;
    // The copied request still holds the plane pointers set while the case was being built. They
    // must point at this copy, because the planes are processed in place and f is what gets
    // digested below.
    a.pInY = f.y.data();
    a.pInC = f.c.data();
    a.pTmpY = f.tmp_y.data();
    a.pTmpC = f.tmp_c.data();
    uint8_t none[2] = {0x5A, 0x5A};  // a frame one row high has no chroma rows
    // data() of an empty vector need not point at any storage, so the request gets one real byte
    // for each chroma pointer instead.
    if (f.c.empty()) {
        a.pInC = &none[0];
        a.pTmpC = &none[1];
    }
    // Created right before the call, so the lines digested are those of this one frame.
    LogCapture log;
    const int rc = process(&a);
    const std::vector<std::string> texts = log.texts();
    Digest d;
    // The order of these adds is part of the stored digests and must stay as it is. The planes go
    // in whole, so a stray write into the row padding changes the digest as well.
    d.add(&rc, sizeof rc);
    d.add(f.y);
    d.add(f.c);
    d.add(main_lines(texts));
    d.add(sorted_lines(texts));
    // Only chroma is compared, so a frame where nothing but luma changed does not count as
    // corrected.
    return {rc, d.value(), f.c != c.in.c};
}

// Digests of what the frames did before cac_module_process was reworked,
// made once from that frame path (x86-64, armhf and arm64 agreed).
constexpr int kFrames = 400;
// Entry i belongs to frame i and holds for every kernel form. The values also depend on Digest, on
// the order of the adds in run_frame and on the wording of the log lines. If kFrames grows,
// entries must be added with it: the compiler accepts a shorter list and fills the rest with
// zeros.
constexpr uint64_t kEarlierPath[kFrames] = {
    0x01addb56d7c8f42cull, 0x7a92d6015e4d81b8ull, 0x8b0acca9c6bd50a4ull, 0x22da6b963d050e4full,
    0x74e2cd4a139df8ecull, 0xd4af5671c838d1f1ull, 0x29b9c5a3f590fa44ull, 0x672d81253fbf636aull,
    0xfac7af0c38a34fe0ull, 0xc56568c87331eb59ull, 0x9dcfad80bf888d52ull, 0xabbb5e73f8c3cc8eull,
    0x0dbd347c63536a33ull, 0xedbad18d14524c09ull, 0x30acbad9b645508eull, 0x5746b0747807ec5full,
    0x0127735032a6307full, 0x223c85b439b63208ull, 0xb06d73e89ca6cc67ull, 0xef12c333219f8904ull,
    0x0b6fa7c662fbe9fdull, 0xff234eccbc8eb674ull, 0x0001b191b046cce1ull, 0x59397af8d3f5df3bull,
    0x73c8497c0a873c38ull, 0x88b88c4d6175e8e9ull, 0xfb337047e4271b7eull, 0x678a9bc5a1d536e1ull,
    0xd85bb6509b2ef719ull, 0x639dac726a5cbf71ull, 0x2beb2430e899c685ull, 0xd81b37a086149673ull,
    0x057517f5b6d0b0b1ull, 0x33f7f5ea1a4478e2ull, 0xb6743e00027c87f4ull, 0xcb9f3c0683c464d6ull,
    0x5df5d8348a39a762ull, 0xfc8206d36ea825c6ull, 0xefed6d385c83396cull, 0x128a8cd725ad681full,
    0x83e19c4f03eb45b1ull, 0xef28a7f052f0700aull, 0xce24061395c3dd73ull, 0xf9b13996052589ccull,
    0x6d98f3c5e902e42full, 0x4dbe6dd357e87907ull, 0x473deaeb21b6b157ull, 0xf95f9201151d4838ull,
    0x69df94ec9830e2fcull, 0xab7bedb66c27d4c3ull, 0x0deeb9f366cfe196ull, 0x9862313153258ffdull,
    0xb781c464f08710f4ull, 0xb7883352441994d1ull, 0x50bff62c10e3c6aaull, 0xda91375c64ef7c7full,
    0x0fc30691737f5da3ull, 0x736322d2e146e85dull, 0x7115aaf97f1aeeb6ull, 0x32180725abd106feull,
    0x9c4e2c4d9c7852d0ull, 0xeace1d01080c48a1ull, 0xc0c7be0903fcb274ull, 0x46866011c48e7214ull,
    0x10f0445eda4eb6a5ull, 0x6c3987891a969a87ull, 0x6274850c32d02f9cull, 0x10f32230a7fb2c7aull,
    0xebc33192c55847f5ull, 0x092d85797a1b251eull, 0xe29478bf3389844eull, 0x0e030d6e5a596e47ull,
    0x59f56d03e7192deeull, 0x5a94e17062610349ull, 0xa31c1ec27dc6b87eull, 0x4e41a66d982c8207ull,
    0x5b10af8b69ad6d9cull, 0xeed6cf34ff37a1f5ull, 0x729c22c0d62ef0b4ull, 0x9d7f5860edd73b8dull,
    0xace61901794ec7fbull, 0x4b192d2e2af7dae3ull, 0xb83437a1a194cee0ull, 0x0b7c78b4963ceedbull,
    0x830e785ce1ea79c5ull, 0x81a8952114b25c61ull, 0xea3f599b25673e35ull, 0xefbfd334d2a6a5dfull,
    0x616a369cb249679dull, 0x8db9baac372aa8f1ull, 0x57d9c06c8dd7124eull, 0x20ef80c7aed2cf21ull,
    0xb01f90cab2622fc4ull, 0xe9b84bdd94ce051aull, 0x0bebe991deb546afull, 0x831f31aa4bbe7a9eull,
    0x57f18502f3c5b958ull, 0x8042614c2e460d4bull, 0xf3c8ec814ee02060ull, 0x9313a94069540e0bull,
    0xb623b0aff20adf9dull, 0xd6e1792f3c068afdull, 0x9ede0a24ddcaf30bull, 0x36df910ca119bb92ull,
    0x9baee127a503d9c5ull, 0x1f87b004523595ebull, 0x56770781c096f7cbull, 0x6ea7637ca870b70eull,
    0x48e972edd9de5b3eull, 0xcd11c1f04e6e8816ull, 0x8e12c3b47f554eb5ull, 0xa01fa0243f2cf9d4ull,
    0xcf0e8f06977c8297ull, 0x627e84ca0dc97a3aull, 0xe49e0579ec38cf2bull, 0xdc803c5f70d8c55dull,
    0x00fd1870c4fec125ull, 0xba635df206256ceeull, 0x382189cab89c5219ull, 0x006d73e92aec55d6ull,
    0x67cc14068ffcb3deull, 0xb8ebba2642d5d808ull, 0x183b653603879704ull, 0x96da7cd7de141395ull,
    0x21d08b2f39142d1aull, 0xbb76c63cdc043adeull, 0x9bc62c74772cb04bull, 0x30792b74fad8012eull,
    0xd9570f02db8dec74ull, 0xe19d59515bd94075ull, 0xb40a869711572dfdull, 0x8e35b8fda0b29f11ull,
    0x9563aca0962aa0a1ull, 0xc44d12f30bc4c14full, 0xe8ea18eba1113334ull, 0x8d8748612ea0fc3dull,
    0x339d38b14debb4fbull, 0x2b1a834807aa416cull, 0x0555f94df7bb7e0full, 0x655d3c3fa0d3a1beull,
    0xbc36c7b74a9347c0ull, 0x3d81f50dfde027d7ull, 0xecc46ff58b6c50eaull, 0xa96e9812bcfaa795ull,
    0x18f213fc6d683a36ull, 0x34f5cb418726bbeeull, 0x70045f016cf83c98ull, 0x4bf61308dd15705eull,
    0xf38d5ee2fe68134cull, 0x7283877d032292a3ull, 0xf29cc34854e7ce56ull, 0xda10e003fc9db66bull,
    0x9b36e620c37fe0bdull, 0x537a68f89a5b92ffull, 0x5338ecea6bebb84bull, 0xe7c7bcb885839c82ull,
    0x8f1d2592eba9d0d4ull, 0x3c898d1447ba9aa1ull, 0x11fab024ec4772d4ull, 0x480f7848ccbac23cull,
    0xb20f94ef2726afccull, 0x360929f8480bda6aull, 0x7452452823eb5db0ull, 0xc39a26ad1f105ed3ull,
    0xc3c8035b47521247ull, 0x7ec40c38299afc32ull, 0x98e1025b77ac126dull, 0xfb778ba083a0759cull,
    0x7cb675786f3b3756ull, 0x65c2a7f5140e72f5ull, 0x7dcd16485bec0534ull, 0x33b4342bd6e17bcbull,
    0xf5724bd172a1a7a5ull, 0x9d4c5b29a4fe6d62ull, 0xd523c1f5225f1f30ull, 0x9b1b4b9554ccc3bcull,
    0x24646d8d163b5369ull, 0xf841f5f9fdf06253ull, 0xcc3203358787ec48ull, 0x382b8aded398f844ull,
    0x6db741340beafb27ull, 0x7335425b00e2f684ull, 0xdb6ef3d632970f5dull, 0x24cc834b2080963cull,
    0x24ca6e80e2843374ull, 0x136925bd92888111ull, 0xcc92fa9596c9f7a2ull, 0xd80f45ad15a3f618ull,
    0x3c8214fe2f8f2ec1ull, 0x0e979fbcb259d802ull, 0x368a3f4c0c575611ull, 0x24786ace380aa470ull,
    0xc084c9c147ad9f09ull, 0x3a8deab11dbbcd6aull, 0xef27bb04b2284863ull, 0x1820a305f6a48bb7ull,
    0xac5c6413aca8287cull, 0x2b82f05dd464bc2aull, 0x08185183429677d3ull, 0x0690d14fbea45213ull,
    0x22b8948e24147108ull, 0xa7831fd99bef4c8aull, 0x6a3b191b81c46088ull, 0xe24ac1c6c05f5c3full,
    0x9e44cb5f964c96a7ull, 0x8209474527e08063ull, 0x407f98bed2b8607bull, 0x91efb8da702fa805ull,
    0x8cbcffe1405eb56full, 0x2348cf248f0f66b1ull, 0x81149789d49bf2a3ull, 0x340d4db380db5ea0ull,
    0xfa9cd5598d4bc8aaull, 0x5bca1a5be552eea1ull, 0x6bf0363707ed8555ull, 0x8ada9c73a2d0b285ull,
    0x4d05476f89069c6full, 0x477974377bfb8adaull, 0xbc9834e810d95b3full, 0xd97b9c3d8ed667f6ull,
    0x225b7df548238fc4ull, 0x24a3fe298e8858beull, 0xf46c53e8a601be97ull, 0x6a5370d4e26a647dull,
    0xdb718e092871099full, 0xb246215b38b09e74ull, 0x6de3843c12f622e6ull, 0x5ab7df67f68a0d5eull,
    0x6022352d52cd818full, 0x593c3d97a834da61ull, 0xe24f76af284e38edull, 0x30f394d1d140aac3ull,
    0x9e0f5884011a06feull, 0x02a080c03c1cd38cull, 0x3f5ef1b52eae8b97ull, 0xf5dddb3a09ce692bull,
    0xa699d882086df225ull, 0xe144a4ca3391d819ull, 0xb227f225d1e5bd92ull, 0xf328906a79cc66feull,
    0x6ab2a7113ea0dc34ull, 0x62ee7569a7bad8ceull, 0x92fddd15bcb91087ull, 0x8f346c969183a82bull,
    0x9903398489b87ea8ull, 0xfab5d798c8560dfaull, 0xea32525382b2ceb6ull, 0x43507729d002f561ull,
    0x1f4f694b711a7416ull, 0x915abc38080e4354ull, 0xdb67a10bd0b56161ull, 0xb26250d177ff69dcull,
    0x5c70751f1af5625dull, 0x0e23c305701528ebull, 0x02abe82f436703c1ull, 0x8ff7babfee2ef324ull,
    0xaf7b9f1535fdfd86ull, 0x002808905033cb55ull, 0x0aef340f3cb55c6full, 0x6bd50df7ce1ec0f5ull,
    0x90246a9cc4d184baull, 0xa23d54525a751e2cull, 0x3f3b72a64ebb5f2eull, 0xad39adb699b85e55ull,
    0xcc3a1933f7579061ull, 0x60ffccb577df4e19ull, 0xba055a99f66ea3d2ull, 0x895b43e232eaf0c3ull,
    0x4f6f12d708eb7ef4ull, 0xe07f158422932845ull, 0x2f1db277e5fe9ff3ull, 0xc08560c0441bb233ull,
    0xb312fe3ecfe7832bull, 0xbb0a539a111af56full, 0xe676f2834b021067ull, 0x5c17db850e8ae5f0ull,
    0x2025fa7d919f2ca2ull, 0xdb2cc930b15460cbull, 0xc8962d56c3d85f86ull, 0xd484211a4430b42eull,
    0x48bfb60f65f681cfull, 0xbc49c056464751fdull, 0x8ee24071a803f62aull, 0x0550d441701d933aull,
    0x01c80a34e27d38a5ull, 0x74a59ba1c7a79d22ull, 0xcb72dd5b9b308bfeull, 0xc72677276a8d4cacull,
    0xec7037bcee04d307ull, 0x197cc9f9e730dedcull, 0x53f9edd4dd5a9395ull, 0x6172ab0d0feb01cdull,
    0xbfdbb5e9f940fcbeull, 0xf7b857128af7b3edull, 0x0c0de5cc2dc9be35ull, 0x313297a7b5db814dull,
    0x91fa97af72eabe13ull, 0x9d6eb897ce98a40dull, 0x838a7ed34c423b56ull, 0x987fa014705592e4ull,
    0x580f409843bc08c7ull, 0xbc89b4fbcf9da24cull, 0xda475c7bf6c3fa95ull, 0x3bdbc4da9913af4full,
    0x555fcbe10d13b876ull, 0x3aea78cca397c3b2ull, 0xd221aada30d7b1c9ull, 0xa4c47e3668fd4c79ull,
    0xbaf8b5036eb7f30cull, 0x079481d2f5bcdd5cull, 0x3fcb78d20b3246b3ull, 0xc622d4bc110e4f24ull,
    0x07333500eaa0a0e7ull, 0xcf1480ec5b3f7754ull, 0xb123f9523cfd51dbull, 0x4eea07b85b3d5d92ull,
    0x6e8457d90ae4f555ull, 0x7427e4ac47515937ull, 0x6a0a0e1ebe3c7babull, 0xfddaf0c425543b45ull,
    0x8180a61fc4cdd5a1ull, 0x475e50ec7407da20ull, 0x7ba07d3bea1a9175ull, 0x77d126631b58370dull,
    0xe8b6a0fbab70866cull, 0x6502433c8ca897a7ull, 0x7e9823a78d5d6c3aull, 0x602accc606302c44ull,
    0x742e598c13829b67ull, 0xa64834a11322bc4cull, 0xe32fb6e989c1c418ull, 0x87f4eb3b4a9af1f8ull,
    0x0b23853242a04712ull, 0x8b86867b27368389ull, 0xc5d2bbc992c62bc1ull, 0x688dde17fa431d79ull,
    0xe21f3da441c56d41ull, 0x2f19d06687ad0436ull, 0x7cdffe7861463512ull, 0x0d9591f80827a6f6ull,
    0xc5aa6e15bd896a0bull, 0x74e0e506067bc275ull, 0xf3cfa2f9ca6d564cull, 0xf512841589f9b06dull,
    0x4219882ec1fe3118ull, 0x336f8a49316590faull, 0x857bd9595f6d84a6ull, 0xb544e95c99ad07d6ull,
    0x1f0915dda8fb66cbull, 0x3e542853d3dcfb7eull, 0x59b19dd4b1ba7fe7ull, 0xab1f25468c542dbcull,
    0x6e8e23a2e3b1da33ull, 0x96d1095ba24808d4ull, 0x8dfc2593a469749aull, 0x1df8d97ea8580c85ull,
    0x85d315b576ed00d8ull, 0xd020bc51adfb8629ull, 0xfaf243567829b59full, 0x388b7abfc439a707ull,
    0xb8d293e233cc2f66ull, 0x043e31bb6f56c38cull, 0x520c4eac043a03f4ull, 0xde6fef0cda940ec8ull,
    0x45e11e8c1f8f1956ull, 0xecb02224ade78189ull, 0x3cff3f280b259427ull, 0x407be85292a9c9b5ull,
    0x9d47ac7d26ba9f79ull, 0xdb4384f0cc6753f2ull, 0xd0abf0eb98ebc2a3ull, 0xc90a6e0ff6186f2eull,
    0xc747dd5a8e3324deull, 0x99067f74c997184eull, 0x5b2962b2e270950cull, 0xe0112b08e4c4b0c3ull,
    0x1c26fbc19c9ddb59ull, 0x439f76c5842eb2a3ull, 0xc2f07cdb92252676ull, 0xa73591b10ba1036eull,
    0xdf29a773e992fef7ull, 0xf2db1e4c2bb84154ull, 0x9035dae3468a923eull, 0xdeb7ee9e2ccfe65full,
    0xadcebb85ddcef37eull, 0x2addb7a56b65a82dull, 0x9111bb4c93b21cb5ull, 0xc79bcbb444a5418dull,
    0x612d7e3aafd6c3c3ull, 0x5aa157b2481cfc85ull, 0x4a579561e9dd0af0ull, 0xfd78d02cb2550a46ull,
    0x2491ec00aca9bd8bull, 0x4040b24c41c7ede9ull, 0xa001cb791306cd24ull, 0xb62950e5083d8e85ull,
    0x9a5af537d86ce7b8ull, 0xc59c6546749529b3ull, 0x2e9543777d73cd96ull, 0xb2d0376ba7943fb9ull,
};
// The frames and requests themselves, folded over all frames: a change to the
// generators (Cases, the scene, fill_random) shows here, not as 400 mismatches.
constexpr uint64_t kInputs = 0x043d0b913f62496aull;

// The module is started once for the whole test, not once per frame, so anything one frame left
// behind in it could show up in the digest of a later one.
class Oracle : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no frame runs on a module
    // that did not start.
    void SetUp() override { ASSERT_EQ(cac_module_init(), 0); }
    void TearDown() override { cac_module_deinit(); }
};

TEST_F(Oracle, RandomFramesMatchTheEarlierPath) {
    const std::vector<cac::KernelForm> forms = cac::kernel_forms();
    // Declared outside the loop for two reasons: the random stream has to continue from frame to
    // frame, and the requests point into its curves.
    Cases cases;
    Digest inputs;
    int corrected = 0;
    for (int i = 0; i < kFrames; ++i) {
        const Case c = cases.next(i);
        // Each frame adds the 8 bytes of its own input digest, so the fold depends on the frames'
        // contents and on their order.
        const uint64_t what = c.what.value();
        inputs.add(&what, sizeof what);
        SCOPED_TRACE(c.name);
        for (const cac::KernelForm &form : forms) {
            // set_cpu_mask hands back the mask it replaces. It is restored before the assertions
            // because a failing ASSERT returns from the test at once and would leave the reduced
            // mask in force for later tests.
            const uint32_t before = cac::set_cpu_mask(form.flags);
            const Outcome got = run_frame(c, cac_module_process);
            cac::set_cpu_mask(before);
            ASSERT_EQ(got.rc, 0) << form.name;
            // The expected value does not depend on the form, so this also holds the kernel forms
            // against each other.
            ASSERT_EQ(got.digest, kEarlierPath[i]) << form.name << ": planes or log lines differ";
            // Counted for the form without flags only, so a frame does not count again for each
            // further form.
            if (form.flags == 0) corrected += got.corrected;
        }
    }
    EXPECT_EQ(inputs.value(), kInputs) << "the frames are not those the digests were made from";
    // Guards against a test that passes on frames with nothing to do. 400 / 3 is 133 in integer
    // division, so at least 134 frames must have changed chroma.
    EXPECT_GT(corrected, kFrames / 3) << "too few frames had fringes to correct";
}

}  // namespace
}  // namespace cac_test
