// How often the Layer III main-data check finds random bit flips, and where the flipped bits fall. For each file
// (tagless, CRC-less Layer III), every bit after the side information is classed (scale factor, big-values
// codeword, sign, linbits, count1 codeword, count1 sign, unused), then TRIALS1 copies with one flipped bit and
// TRIALS8 with eight are checked as the analyser weighs the findings (a damaged granule, or odd granules while
// rare). Built and run by flip_rates.sh. usage: flip_rates SEED TRIALS1 TRIALS8 FILE...
#include <algorithm>
#include <bit>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>
#include "core/mpeg/GranuleCheck.h"
#include "core/mpeg/Layer3Huffman.h"
#include "core/mpeg/Layer3SideInfo.h"
#include "core/mpeg/MpegHeader.h"
using namespace quindle;
// kNone marks bits that are never classed, such as headers, side information and bytes before the
// first frame, and those bits are never flipped; kCats sizes the tallies in main().
enum Cat { kNone, kScf, kCode, kSign, kLin, kC1Code, kC1Sign, kOther, kCats };
// The order matches Cat; main() prints from index 1, so "none" never shows.
static const char* kNames[] = {"none", "scalefac", "bigcode", "bigsign", "linbits", "c1code", "c1sign", "unused"};
struct Frame {
    size_t off, len;
    FrameHeader h;
};
static std::vector<Frame> frames(const std::vector<uint8_t>& b)
{
    std::vector<Frame> out;
    size_t p = 0;
    // Skips an ID3v2 tag by its size, seven bits per byte: size bytes 0,0,2,1 give 10 + 2*128 + 1
    // = 267.
    if (b.size() > 10 && b[0] == 'I' && b[1] == 'D' && b[2] == '3')
        p = 10 + ((b[6] & 127) << 21 | (b[7] & 127) << 14 | (b[8] & 127) << 7 | (b[9] & 127));
    while (p + 4 <= b.size()) {
        auto h = parseFrameHeader(b.data() + p);
        // Before the first frame the search moves on one byte at a time; after it, the first
        // header that does not chain ends the walk, so trailing tags are never read as frames.
        if (!h || !h->length || p + h->length > b.size()) {
            if (out.empty()) {
                ++p;
                continue;
            }
            break;
        }
        out.push_back({p, h->length, *h});
        p += h->length;
    }
    return out;
}
// Rebuilds each frame's main data from the reservoir and decodes the Huffman part only far enough
// to class each bit; the result has one entry per file bit, byte*8 + bit, with bit 0 the most
// significant.
static std::vector<uint8_t> classify(const std::vector<uint8_t>& b, const std::vector<Frame>& fr)
{
    std::vector<uint8_t> cat(b.size() * 8, kNone);
    // The reservoir reaches back at most 511 bytes, so only the last 511 are kept.
    std::vector<size_t> res;  // file byte offsets of reservoir bytes
    for (auto& f : fr) {
        Layer3SideInfo info;
        if (!readLayer3SideInfo(b.data() + f.off, f.len, f.h, info)) continue;
        size_t md = layer3MainDataOffset(f.h);
        // Every main-data bit starts out as unused; bits that a decoded granule claims are
        // reclassed, including reservoir bytes that a later frame decodes.
        for (size_t i = f.off + md; i < f.off + f.len; ++i)
            for (int k = 0; k < 8; ++k) cat[i * 8 + k] = kOther;
        std::vector<size_t> map;
        // A frame that reaches back further than the bytes seen so far still adds its bytes to the
        // reservoir, but its granules are not decoded.
        bool ok = info.mainDataBegin <= res.size();
        // map turns a byte of the frame's main-data stream into a file offset: with mainDataBegin
        // 3, it starts with the last three reservoir bytes, then the frame's own.
        if (ok) map.assign(res.end() - info.mainDataBegin, res.end());
        for (size_t i = f.off + md; i < f.off + f.len; ++i) {
            map.push_back(i);
            res.push_back(i);
        }
        if (res.size() > 511) res.erase(res.begin(), res.end() - 511);
        if (!ok) continue;
        std::vector<uint8_t> buf;
        for (size_t i : map) buf.push_back(b[i]);
        size_t avail = buf.size() * 8;
        // 40 zero bytes follow the data; mark() stops at avail, so bits decoded from the padding
        // class nothing.
        buf.resize(buf.size() + 40);
        MainDataReader r(buf.data());
        size_t bit = 0;
        auto mark = [&](size_t from, size_t to, int c) {
            // Stream bit 13, for example, becomes file bit map[1]*8 + 5.
            for (size_t x = from; x < to && x < avail; ++x) cat[map[x >> 3] * 8 + (x & 7)] = c;
        };
        for (int g = 0; g < info.granules; ++g)
            for (int c = 0; c < info.channels; ++c) {
                auto& gi = info.granule[g][c];
                size_t end = bit + gi.part23Length;
                // A granule longer than the data leaves the rest of the frame as unused.
                if (end > avail) goto next;
                {
                    unsigned p2 = scaleFactorBits(info, g, c, f.h);
                    mark(bit, bit + p2, kScf);
                    r.seek(bit + p2);
                    auto rb = regionBounds(gi, f.h);
                    // big_values counts pairs: bigValues 100 with region starts 36 and 120 gives
                    // region ends 36, 120 and 200.
                    unsigned bl = std::min(gi.bigValues * 2, 576u);
                    unsigned ends[3] = {std::min(rb.region1Start, bl),
                                        std::min(std::max(rb.region1Start, rb.region2Start), bl), bl};
                    unsigned line = 0;
                    for (int k = 0; k < 3; ++k) {
                        if (line >= ends[k]) continue;
                        unsigned t = gi.tableSelect[k];
                        // Table 0 codes no bits, so its lines are taken as zero.
                        if (!t) {
                            line = ends[k];
                            continue;
                        }
                        auto* L = pairLookup(t);
                        // An unknown table ends the big-values part; the count1 loop then goes on
                        // from the reader's position.
                        if (!L) break;
                        size_t lb = pairLinbits(t);
                        for (; line < ends[k]; line += 2) {
                            size_t p0 = r.position();
                            int v = L->decode(r);
                            mark(p0, r.position(), kCode);
                            // Each nonzero value is followed by its sign bit, and a 15 in a table
                            // with linbits has those extra bits before the sign.
                            int x = v >> 4, y = v & 15;
                            for (int z : {x, y})
                                if (z) {
                                    if (z == 15 && lb) {
                                        mark(r.position(), r.position() + lb, kLin);
                                        r.skip(lb);
                                    }
                                    mark(r.position(), r.position() + 1, kSign);
                                    r.skip(1);
                                }
                        }
                    }
                    // Quadruples follow until part23Length is used up or all 576 lines are filled;
                    // each nonzero value in a quadruple has one sign bit, counted by popcount.
                    while (r.position() < end && line < 576) {
                        size_t p0 = r.position();
                        int q;
                        if (gi.count1Table) {
                            q = 15 - r.peek(4);
                            r.skip(4);
                        } else
                            q = quadLookupA().decode(r);
                        mark(p0, r.position(), kC1Code);
                        int s = std::popcount((unsigned)q);
                        mark(r.position(), r.position() + s, kC1Sign);
                        r.skip(s);
                        line += 4;
                    }
                }
                // The next granule starts where part23Length says, so any bits that decoding did
                // not reach stay unused.
                bit = end;
            }
    next:;
    }
    return cat;
}
// The verdict of the check as the analyzer draws it: any damaged granule, or odd partitions that are rare.
static bool detect(const std::vector<uint8_t>& b, const std::vector<Frame>& fr, std::string* why = nullptr)
{
    // One check object sees every frame in order, so it can follow the reservoir across frames.
    MainDataCheck check;
    uint64_t granules = 0, odd = 0, dam = 0;
    std::string first, firstOdd;
    for (auto& f : fr) {
        auto r = check.feed(b.data() + f.off, f.len, f.h);
        granules += r.granules;
        if (r.damagedGranule >= 0) {
            if (!dam++) first = r.problem;
        } else if (r.oddGranule >= 0) {
            if (!odd++) firstOdd = r.oddProblem;
        }
    }
    // Odd granules raise the alarm only when there are 1 to 16 of them and no more than a tenth of
    // the granules: 5 of 2000 count, 20 do not, and 3 of 20 do not, since 30 > 20.
    bool oddErr = odd > 0 && odd <= 16 && odd * 10 <= granules;
    if (why) *why = dam ? first : oddErr ? "odd: " + firstOdd : (odd ? "odd ignored x" + std::to_string(odd) : "");
    return dam || oddErr;
}
int main(int argc, char** argv)
{
    if (argc < 5) return 2;
    const unsigned seed = std::stoul(argv[1]);
    const int t1 = std::stoi(argv[2]), t8 = std::stoi(argv[3]);
    for (int a = 4; a < argc; ++a) {
        std::ifstream in(argv[a], std::ios::binary);
        std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), {}};
        auto fr = frames(b);
        auto cat = classify(b, fr);
        std::string why;
        // A file that already raises the alarm unflipped is not flipped at all, so every tally
        // prints zero for it.
        bool honest = detect(b, fr, &why);
        std::vector<size_t> pos;
        for (size_t i = 0; i < cat.size(); ++i)
            if (cat[i] != kNone) pos.push_back(i);
        long n[kCats] = {0}, d[kCats] = {0};
        // Each file gets its own sequence, repeated whenever the seed and the name are the same.
        std::mt19937_64 rng(seed ^ std::hash<std::string>{}(argv[a]));
        long hit1 = 0, hit8 = 0;
        if (!honest && !pos.empty()) {
            for (int t = 0; t < t1; ++t) {
                size_t p = pos[rng() % pos.size()];
                // Flipping the same bit a second time restores it, so the file is whole again for
                // the next trial.
                b[p >> 3] ^= 0x80 >> (p & 7);
                bool hit = detect(b, fr);
                b[p >> 3] ^= 0x80 >> (p & 7);
                ++n[cat[p]];
                d[cat[p]] += hit;
                hit1 += hit;
            }
            for (int t = 0; t < t8; ++t) {
                size_t ps[8];
                // Positions are drawn independently, and a position drawn twice flips back to its
                // original value.
                for (auto& p : ps) {
                    p = pos[rng() % pos.size()];
                    b[p >> 3] ^= 0x80 >> (p & 7);
                }
                hit8 += detect(b, fr);
                for (auto p : ps) b[p >> 3] ^= 0x80 >> (p & 7);
            }
        }
        // Tab-separated: ALARM means the unflipped file itself was flagged, and each category
        // prints detected/tried for single flips.
        printf("%s\thonest=%s\t%s\tflip1 %ld/%d\tflip8 %ld/%d", argv[a], honest ? "ALARM" : "ok", why.c_str(), hit1, t1,
               hit8, t8);
        for (int c = 1; c < kCats; ++c) printf("\t%s %ld/%ld", kNames[c], d[c], n[c]);
        printf("\n");
        fflush(stdout);
    }
}
