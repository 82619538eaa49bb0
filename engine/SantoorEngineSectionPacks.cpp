#include "engine/SantoorEngine.h"

#include "engine/LoopFilters.h"
#include "engine/SlowPathCounter.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

namespace
{
// A resonating course runs only its string 0; a struck one its three strings and the fourth.
template <typename Visit>
void forEachSectionLoop (SantoorEngine::Course& course, Visit&& visit)
{
    const int strings = course.struck ? 3 : 1;
    for (int i = 0; i < strings; ++i)
        visit (course.strings[i], i);
    if (course.struck)
        visit (course.fourth, 3);
}
} // namespace

void SantoorEngine::gatherSectionPacks()
{
    LYRELLE_COUNT_SLOW_PATH_STEP (packGathers);
    for (auto& course : courses)
        std::fill (std::begin (course.sectionSlot), std::end (course.sectionSlot), std::int16_t { -1 });

    packedTick.sectionPackCount = 0;
    std::fill (std::begin (packedTick.packsWithMoreSections), std::end (packedTick.packsWithMoreSections), 0);

    // The first pass of a chunk reads every running string's bridge arrival for all of its
    // samples at once, and a packed loop writes its bridge-end line only after the chunk.
    // Four loops to a pack; the packs that still run section s always form a prefix of the list.
    SectionLoop sorted[numCourses * 4];
    const int loopCount = sortSectionLoops (sorted);
    for (int e = 0; e < loopCount; ++e)
    {
        const int lane = e & 3;
        const int p = e >> 2;
        Course& course = courses[sorted[e].course];
        const int index = sorted[e].index;
        Waveguide& loop = index == 3 ? course.fourth : course.strings[index];
        if (lane == 0)
            startSectionPack (p, loop.sectionCount);
        packSectionLoop (packedTick.sectionPacks[p], lane, loop, packedTick.chunkBridge[sorted[e].course].damper);
        course.sectionSlot[index] = static_cast<std::int16_t> (p * 4 + lane);
    }
}

int SantoorEngine::sortSectionLoops (SectionLoop* sorted) noexcept
{
    // Loops with sections are sorted by their number, longest chains first, course order within.
    SectionLoop entries[numCourses * 4];
    int perCount[Waveguide::maxSections + 1] {};
    int entryCount = 0;
    for (int k = 0; k < tuning.courseCount; ++k)
    {
        Course& course = courses[k];
        if (! course.active)
            continue;
        forEachSectionLoop (course, [&] (Waveguide& loop, int index) {
            if (loop.sectionCount < 1)
                return;
            ++perCount[loop.sectionCount];
            entries[entryCount++] = { static_cast<std::int16_t> (k), static_cast<std::int16_t> (index) };
        });
    }

    int firstOf[Waveguide::maxSections + 1] {};
    for (int count = Waveguide::maxSections, at = 0; count >= 1; --count)
    {
        firstOf[count] = at;
        at += perCount[count];
    }
    for (int e = 0; e < entryCount; ++e)
    {
        const SectionLoop entry = entries[e];
        const Course& course = courses[entry.course];
        const Waveguide& loop = entry.index == 3 ? course.fourth : course.strings[entry.index];
        sorted[firstOf[loop.sectionCount]++] = entry;
    }
    return entryCount;
}

// Pack p opens with a loop of `count` sections, in its first lane: the other lanes start empty.
void SantoorEngine::startSectionPack (int p, int count) noexcept
{
    SectionPack& pack = packedTick.sectionPacks[p];
    packedTick.sectionPackCount = p + 1;
    pack.count = count;
    for (int s = 0; s < count; ++s)
    {
        for (int l = 1; l < 4; ++l)
        {
            pack.a1[s][l] = pack.a2[s][l] = pack.x1[s][l] = pack.x2[s][l] = pack.y1[s][l] = pack.y2[s][l] = 0.0f;
            pack.live[s][l] = 0u;
        }
        pack.full[s] = false;
    }
    for (int l = 1; l < 4; ++l)
    {
        pack.loops[l] = nullptr;
        pack.damper[l] = packedTick.chunkZero;
        pack.apCoef[l] = pack.apX1[l] = pack.apY1[l] = pack.lossB0[l] = pack.lossA1[l] = pack.lossY1[l] = 0.0f;
    }
    for (int s = 0; s < count; ++s)
        packedTick.packsWithMoreSections[s] = p + 1;
}

// The loop's bridge-end filters into lane `lane` of the pack.
void SantoorEngine::packSectionLoop (SectionPack& pack, int lane, Waveguide& loop, const float* damper) noexcept
{
    const int count = loop.sectionCount;
    pack.loops[lane] = &loop;
    pack.damper[lane] = damper;
    pack.apCoef[lane] = loop.apCoef;
    pack.apX1[lane] = loop.apX1;
    pack.apY1[lane] = loop.apY1;
    pack.lossB0[lane] = loop.lossB0;
    pack.lossA1[lane] = loop.lossA1;
    pack.lossY1[lane] = loop.lossY1;
    for (int s = 0; s < count; ++s)
    {
        const Waveguide::Section& sec = loop.sections[s];
        pack.a1[s][lane] = sec.a1;
        pack.a2[s][lane] = sec.a2;
        pack.x1[s][lane] = sec.x1;
        pack.x2[s][lane] = sec.x2;
        pack.y1[s][lane] = sec.y1;
        pack.y2[s][lane] = sec.y2;
        pack.live[s][lane] = ~0u;
    }
    if (lane == 3)
        for (int s = 0; s < count; ++s)
            pack.full[s] = true; // the pack's loops have count sections or more, descending by lane
}

void SantoorEngine::updateChunkLimit() noexcept
{
    // The glide moves taps at every call, so this is taken at every call, packs held or not.
    packedTick.chunkLimit = maxChunk;
    for (int k = 0; k < tuning.courseCount; ++k)
    {
        Course& course = courses[k];
        if (! course.active)
            continue;
        const int strings = course.struck ? 3 : 1;
        for (int i = 0; i < strings; ++i)
            packedTick.chunkLimit = std::min (packedTick.chunkLimit, static_cast<int> (course.strings[i].lineC.delay));
        forEachSectionLoop (course, [&] (Waveguide& loop, int) {
            if (loop.sectionCount >= 1)
                packedTick.chunkLimit = std::min (packedTick.chunkLimit, static_cast<int> (loop.lineD.delay));
        });
    }
}

void SantoorEngine::releaseSectionPacks() noexcept
{
    if (! packedTick.packsHeld)
        return;
    scatterSectionPacks();
    packedTick.packsHeld = false;
}

void SantoorEngine::scatterSectionPacks()
{
    for (int p = 0; p < packedTick.sectionPackCount; ++p)
    {
        const SectionPack& pack = packedTick.sectionPacks[p];
        for (int lane = 0; lane < 4; ++lane)
        {
            Waveguide* loop = pack.loops[lane];
            if (loop == nullptr)
                continue;
            loop->apX1 = pack.apX1[lane];
            loop->apY1 = pack.apY1[lane];
            loop->lossY1 = pack.lossY1[lane];
            for (int s = 0; s < loop->sectionCount; ++s)
            {
                Waveguide::Section& sec = loop->sections[s];
                sec.x1 = pack.x1[s][lane];
                sec.x2 = pack.x2[s][lane];
                sec.y1 = pack.y1[s][lane];
                sec.y2 = pack.y2[s][lane];
            }
        }
    }
    packedTick.sectionPackCount = 0;
    for (auto& course : courses)
        std::fill (std::begin (course.sectionSlot), std::end (course.sectionSlot), std::int16_t { -1 });
}

namespace
{
// A Lane holds one pack's four loops (Float4) or two packs' (Float8): the rows `field` of the packs
// from `packs` on, each aligned to 16 bytes.
template <typename Lane, typename Pack, typename Field>
inline Lane loadPacks (Pack* packs, Field field) noexcept
{
    if constexpr (Lane::width == 4)
        return Float4::loadAligned (field (packs[0]));
    else
        return Lane::fromHalves (Float4::loadAligned (field (packs[0])), Float4::loadAligned (field (packs[1])));
}

template <typename Lane, typename Pack, typename Field>
inline void storePacks (Lane v, Pack* packs, Field field) noexcept
{
    if constexpr (Lane::width == 4)
        v.storeAligned (field (packs[0]));
    else
    {
        v.low().storeAligned (field (packs[0]));
        v.high().storeAligned (field (packs[1]));
    }
}

// One dispersion section of N lanes of packs over a chunk, the lanes interleaved so that their
// recursions overlap; each lane exactly as LoopFilters<float>::section. Masked: lanes whose loop has
// no section s (live all zeros) pass their input through. The loops over the lanes are unrolled
// first, here and in the kernels below, so that each lane's state is a variable of its own and stays
// in a register (measured: the packed tick took a third longer with the state in memory).
template <typename Lane, int N, bool Masked, typename Pack>
__attribute__ ((always_inline)) inline void sectionLanes (Pack* packs, int s, int count) noexcept
{
    constexpr int per = Lane::width / 4; // packs to a lane
    Lane a1[N], a2[N], x1[N], x2[N], y1[N], y2[N];
    Float4 live[N];
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
    {
        Pack* const p = packs + per * j;
        if constexpr (Masked)
            live[j] = Float4::loadMask (p->live[s]);
        a1[j] = loadPacks<Lane> (p, [s] (Pack& q) { return q.a1[s]; });
        a2[j] = loadPacks<Lane> (p, [s] (Pack& q) { return q.a2[s]; });
        x1[j] = loadPacks<Lane> (p, [s] (Pack& q) { return q.x1[s]; });
        x2[j] = loadPacks<Lane> (p, [s] (Pack& q) { return q.x2[s]; });
        y1[j] = loadPacks<Lane> (p, [s] (Pack& q) { return q.y1[s]; });
        y2[j] = loadPacks<Lane> (p, [s] (Pack& q) { return q.y2[s]; });
    }
    for (int t = 0; t < count; ++t)
    {
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j)
        {
            Pack* const p = packs + per * j;
            const Lane in = loadPacks<Lane> (p, [t] (Pack& q) { return q.io[t]; });
            const Lane y = LoopFilters<Lane>::section (in, a1[j], a2[j], x1[j], x2[j], y1[j], y2[j]);
            if constexpr (Masked)
                Float4::select (live[j], y, in).storeAligned (p->io[t]);
            else
                storePacks (y, p, [t] (Pack& q) { return q.io[t]; });
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
    {
        Pack* const p = packs + per * j;
        storePacks (x1[j], p, [s] (Pack& q) { return q.x1[s]; });
        storePacks (x2[j], p, [s] (Pack& q) { return q.x2[s]; });
        storePacks (y1[j], p, [s] (Pack& q) { return q.y1[s]; });
        storePacks (y2[j], p, [s] (Pack& q) { return q.y2[s]; });
    }
}

// One dispersion section of N packs over a chunk.
// Out of line, like the other kernels: they keep more of their state in registers that way (measured).
template <int N, bool Masked, typename Pack>
__attribute__ ((noinline)) void runSection (Pack* packs, int s, int count) noexcept
{
    sectionLanes<Float4, N, Masked> (packs, s, count);
}
} // namespace

namespace
{
enum class FrontKind
{
    unison, // bridge input from the bridge terms
    fourth, // bridge input = arrival, arrivals kept
    back    // no excitation, bridge input from the bridge terms, arrivals kept
};

// The lines of a packed loop over a chunk, sample t taking excitation[t] (the mallet's share, which
// runMallets has worked out for the whole chunk first). Per sample, in the order of the course tick:
// the bridge arrival (lineC's output); the bridge input, which goes to the pack for the bridge-end filters: (arrival - lossAvg[t]) - coupling[t] for a unison string, the arrival itself
// for the fourth string (whose arrivals are kept); then the line steps of Waveguide::tickFront with
// lineD read t samples on. The back segment takes its bridge input like a unison string, with
// backDrive x avg as the loss term. The chunk is cut where any of the seven positions wraps, so that
// within a stretch every position simply advances. Returns the last arrival.
template <FrontKind Kind>
float runPackedFront (Waveguide& loop, const float* excitation, const float* lossAvg, const float* coupling, float* io,
                      float* arrivals, int count) noexcept
{
    Waveguide::Line* const lines[4] { &loop.lineA, &loop.lineB, &loop.lineC, &loop.lineD };
    std::int32_t read[4], write[3];
    for (int l = 0; l < 4; ++l)
        read[l] = (lines[l]->write - lines[l]->delay) & lines[l]->mask;
    for (int l = 0; l < 3; ++l)
        write[l] = lines[l]->write;
    float* const bufA = loop.lineA.buffer.data();
    float* const bufB = loop.lineB.buffer.data();
    float* const bufC = loop.lineC.buffer.data();
    const float* const bufD = loop.lineD.buffer.data();
    float arrival = 0.0f;
    const bool vectorSafe = loop.lineA.delay >= 4 && loop.lineB.delay >= 4 && loop.lineC.delay >= 4;

    for (int start = 0; start < count;)
    {
        int n = count - start;
        for (int l = 0; l < 4; ++l)
            n = std::min (n, lines[l]->mask + 1 - read[l]);
        for (int l = 0; l < 3; ++l)
            n = std::min (n, lines[l]->mask + 1 - write[l]);

        const float* const readA = bufA + read[0];
        const float* const readB = bufB + read[1];
        const float* const readC = bufC + read[2];
        const float* const readD = bufD + read[3];
        float* const writeA = bufA + write[0];
        float* const writeB = bufB + write[1];
        float* const writeC = bufC + write[2];
        float* const out = io + 4 * start;
        // Four samples at a time, with exactly the scalar operations: a line whose delay is four or
        // more never reads, within one step of four, a value written in that same step.
        int t = 0;
        if (vectorSafe)
        {
            for (; t + 4 <= n; t += 4)
            {
                const Float4 c = Float4::load (readC + t);
                Float4 x = Float4::zero();
                Float4 bridgeIn = c;
                if constexpr (Kind != FrontKind::back)
                    x = Float4::load (excitation + start + t);
                if constexpr (Kind != FrontKind::fourth)
                    bridgeIn = (c - Float4::load (lossAvg + start + t)) - Float4::load (coupling + start + t);
                if constexpr (Kind != FrontKind::unison)
                    c.store (arrivals + start + t);
                const Float4 a = Float4::load (readA + t);
                const Float4 h = Float4::load (readB + t);
                const Float4 d = Float4::load (readD + t);
                (-a).store (writeB + t);
                (h + x).store (writeC + t);
                (x + d).store (writeA + t);
                float* const o = out + 4 * t;
                o[0] = bridgeIn.lane<0>();
                o[4] = bridgeIn.lane<1>();
                o[8] = bridgeIn.lane<2>();
                o[12] = bridgeIn.lane<3>();
            }
        }
        for (; t < n; ++t)
        {
            const float c = readC[t];
            const float x = Kind == FrontKind::back ? 0.0f : excitation[start + t];
            float bridgeIn;
            if constexpr (Kind == FrontKind::fourth)
            {
                bridgeIn = c;
                arrivals[start + t] = c;
            }
            else
            {
                bridgeIn = (c - lossAvg[start + t]) - coupling[start + t];
                if constexpr (Kind == FrontKind::back)
                    arrivals[start + t] = c;
            }
            const float a = readA[t];
            const float h = readB[t];
            const float d = readD[t];
            writeB[t] = -a;
            writeC[t] = h + x;
            writeA[t] = x + d;
            out[4 * t] = bridgeIn;
        }
        arrival = readC[n - 1];

        for (int l = 0; l < 4; ++l)
            read[l] = (read[l] + n) & lines[l]->mask;
        for (int l = 0; l < 3; ++l)
            write[l] = (write[l] + n) & lines[l]->mask;
        start += n;
    }

    for (int l = 0; l < 3; ++l)
        lines[l]->write = write[l];
    return arrival;
}
} // namespace

namespace
{
// Lane j of io[t] into the bridge-end line of loops[j] (where there is one), for t < n: turned from
// sample order to loop order four samples at a time, then copied into each line in at most two runs.
template <int Capacity>
void writeBridgeLines (const float (*io)[4], int n, Waveguide* const* loops) noexcept
{
    alignas (16) float lanes[4][Capacity];
    int t = 0;
    for (; t + 4 <= n; t += 4)
    {
        Float4 r0 = Float4::loadAligned (io[t]);
        Float4 r1 = Float4::loadAligned (io[t + 1]);
        Float4 r2 = Float4::loadAligned (io[t + 2]);
        Float4 r3 = Float4::loadAligned (io[t + 3]);
        Float4::transpose (r0, r1, r2, r3);
        r0.storeAligned (lanes[0] + t);
        r1.storeAligned (lanes[1] + t);
        r2.storeAligned (lanes[2] + t);
        r3.storeAligned (lanes[3] + t);
    }
    for (; t < n; ++t)
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane][t] = io[t][lane];

    for (int lane = 0; lane < 4; ++lane)
    {
        Waveguide* const loop = loops[lane];
        if (loop == nullptr)
            continue;
        Waveguide::Line& lineD = loop->lineD;
        float* const buffer = lineD.buffer.data();
        const std::int32_t size = lineD.mask + 1;
        std::int32_t write = lineD.write;
        for (int u = 0; u < n;)
        {
            const int run = std::min (n - u, size - write);
            std::copy (lanes[lane] + u, lanes[lane] + u + run, buffer + write);
            u += run;
            write = (write + run) & lineD.mask;
        }
        lineD.write = write;
    }
}

// The fractional allpass of N lanes of packs over a chunk, lane by lane as in Waveguide::tickFront.
template <typename Lane, int N, typename Pack>
__attribute__ ((always_inline)) inline void allpassLanes (Pack* packs, int count) noexcept
{
    constexpr int per = Lane::width / 4; // packs to a lane
    Lane c[N], x1[N], y1[N];
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
    {
        Pack* const p = packs + per * j;
        c[j] = loadPacks<Lane> (p, [] (Pack& q) { return q.apCoef; });
        x1[j] = loadPacks<Lane> (p, [] (Pack& q) { return q.apX1; });
        y1[j] = loadPacks<Lane> (p, [] (Pack& q) { return q.apY1; });
    }
    for (int t = 0; t < count; ++t)
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j)
        {
            Pack* const p = packs + per * j;
            const Lane in = loadPacks<Lane> (p, [t] (Pack& q) { return q.io[t]; });
            storePacks (LoopFilters<Lane>::allpass (in, c[j], x1[j], y1[j]), p, [t] (Pack& q) { return q.io[t]; });
        }
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
    {
        Pack* const p = packs + per * j;
        storePacks (x1[j], p, [] (Pack& q) { return q.apX1; });
        storePacks (y1[j], p, [] (Pack& q) { return q.apY1; });
    }
}

template <int N, typename Pack>
__attribute__ ((noinline)) void runAllpass (Pack* packs, int count) noexcept
{
    allpassLanes<Float4, N> (packs, count);
}

// The damper of each lane's course at sample t.
template <typename Pack>
inline Float4 packDamper (const Pack& pack, int t) noexcept
{
    return Float4::set (pack.damper[0][t], pack.damper[1][t], pack.damper[2][t], pack.damper[3][t]);
}

template <typename Lane, typename Pack>
inline Lane packDampers (const Pack* packs, int t) noexcept
{
    if constexpr (Lane::width == 4)
        return packDamper (packs[0], t);
    else
        return Lane::fromHalves (packDamper (packs[0], t), packDamper (packs[1], t));
}

// Loss filter and damped, inverted reflection of N lanes of packs over a chunk, as in
// Waveguide::tickBack; io[t] becomes what the bridge-end line takes.
template <typename Lane, int N, typename Pack>
__attribute__ ((always_inline)) inline void lossLanes (Pack* packs, int count) noexcept
{
    constexpr int per = Lane::width / 4; // packs to a lane
    Lane b0[N], a1[N], y1[N];
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
    {
        Pack* const p = packs + per * j;
        b0[j] = loadPacks<Lane> (p, [] (Pack& q) { return q.lossB0; });
        a1[j] = loadPacks<Lane> (p, [] (Pack& q) { return q.lossA1; });
        y1[j] = loadPacks<Lane> (p, [] (Pack& q) { return q.lossY1; });
    }
    for (int t = 0; t < count; ++t)
    {
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j)
        {
            Pack* const p = packs + per * j;
            const Lane y = LoopFilters<Lane>::loss (loadPacks<Lane> (p, [t] (Pack& q) { return q.io[t]; }), b0[j], a1[j], y1[j]);
            storePacks (LoopFilters<Lane>::reflect (y, packDampers<Lane> (p, t)), p, [t] (Pack& q) { return q.io[t]; });
        }
    }
#pragma GCC unroll 4
    for (int j = 0; j < N; ++j)
        storePacks (y1[j], packs + per * j, [] (Pack& q) { return q.lossY1; });
}

template <int N, typename Pack>
__attribute__ ((noinline)) void runLoss (Pack* packs, int count) noexcept
{
    lossLanes<Float4, N> (packs, count);
}

// The allpasses and the losses of eight packs, two to each of four Float8 chains, for processors
// with AVX-512 (32 registers): twice the recursions in flight of the four-pack kernels above, which
// their chains' latency bounds. The same lane operations in the same order: the same bits.
template <typename Pack>
LYRELLE_AVX512_TARGET __attribute__ ((noinline, flatten)) void runAllpassWidest (Pack* packs, int count) noexcept
{
    allpassLanes<Float8, 4> (packs, count);
}

template <typename Pack>
LYRELLE_AVX512_TARGET __attribute__ ((noinline, flatten)) void runLossWidest (Pack* packs, int count) noexcept
{
    lossLanes<Float8, 4> (packs, count);
}

// Runs kernel<N> over all `packs` packs from `first`, four at a time.
template <template <int, typename> class Kernel, typename Pack, typename... Args>
void forPackGroups (Pack* first, int packs, Args... args) noexcept
{
    int p = 0;
    for (; p + 4 <= packs; p += 4)
        Kernel<4, Pack>::run (first + p, args...);
    switch (packs - p)
    {
        case 3: Kernel<3, Pack>::run (first + p, args...); break;
        case 2: Kernel<2, Pack>::run (first + p, args...); break;
        case 1: Kernel<1, Pack>::run (first + p, args...); break;
        default: break;
    }
}

template <int N, typename Pack>
struct AllpassKernel
{
    static void run (Pack* p, int count) noexcept { runAllpass<N> (p, count); }
};
// runSection<4, false> with two packs to a Float8, for processors that have AVX (chosen at run time).
// The same lane operations in the same order, and no fused multiply-add: the same bits.
template <typename Pack>
LYRELLE_AVX_TARGET __attribute__ ((noinline, flatten)) void runSectionWide (Pack* packs, int s, int count) noexcept
{
    sectionLanes<Float8, 2, false> (packs, s, count);
}

// runSection<4, false> for eight packs, two to each of four Float8 chains, for processors with
// AVX-512: its 32 registers hold the four chains' state, which AVX's 16 do not (they spill and run
// slower than two chains). The same lane operations in the same order: the same bits.
template <typename Pack>
LYRELLE_AVX512_TARGET __attribute__ ((noinline, flatten)) void runSectionWidest (Pack* packs, int s, int count) noexcept
{
    sectionLanes<Float8, 4, false> (packs, s, count);
}

// Section s of the packs [0, packs): eight at a time where the vectors allow it and every lane of
// the eight runs section s, then four at a time; lanes that have no section s are blended out only
// in the groups that have such lanes.
template <typename Pack>
void runSections (Pack* first, int packs, int s, int count, VectorUnits units) noexcept
{
    auto full = [s] (const Pack* g) { return g[0].full[s] && g[1].full[s] && g[2].full[s] && g[3].full[s]; };
    int p = 0;
    if (units == VectorUnits::avx512)
        for (; p + 8 <= packs && full (first + p) && full (first + p + 4); p += 8)
            runSectionWidest (first + p, s, count);
    for (; p + 4 <= packs; p += 4)
    {
        Pack* g = first + p;
        if (full (g))
        {
            if (units != VectorUnits::baseline)
                runSectionWide (g, s, count);
            else
                runSection<4, false> (g, s, count);
        }
        else
            runSection<4, true> (g, s, count);
    }
    switch (packs - p)
    {
        case 3: runSection<3, true> (first + p, s, count); break;
        case 2: runSection<2, true> (first + p, s, count); break;
        case 1: runSection<1, true> (first + p, s, count); break;
        default: break;
    }
}
template <int N, typename Pack>
struct LossKernel
{
    static void run (Pack* p, int count) noexcept { runLoss<N> (p, count); }
};
} // namespace

// The back segments (no sections) of N courses ticked whole over a chunk, side by side so that
// their recursions overlap; each exactly as Waveguide::tick with the course tick's inputs:
// excitation 0, bridge input (b - backDrive avg) - coupling, the course's damper.
template <int N>
void SantoorEngine::runBackSegments (const int* group, float backDrive, int count) noexcept
{
    float* bufA[N];
    float* bufB[N];
    float* bufC[N];
    float* bufD[N];
    std::int32_t maskA[N], maskB[N], maskC[N], maskD[N];
    std::int32_t delayA[N], delayB[N], delayC[N], delayD[N];
    std::int32_t writeA[N], writeB[N], writeC[N], writeD[N];
    float apCoef[N], lossB0[N], lossA1[N], apX1[N], apY1[N], lossY1[N];
    ChunkBridge* cb[N];
    for (int j = 0; j < N; ++j)
    {
        Waveguide& loop = courses[group[j]].back;
        cb[j] = &packedTick.chunkBridge[group[j]];
        bufA[j] = loop.lineA.buffer.data();
        maskA[j] = loop.lineA.mask;
        delayA[j] = loop.lineA.delay;
        writeA[j] = loop.lineA.write;
        bufB[j] = loop.lineB.buffer.data();
        maskB[j] = loop.lineB.mask;
        delayB[j] = loop.lineB.delay;
        writeB[j] = loop.lineB.write;
        bufC[j] = loop.lineC.buffer.data();
        maskC[j] = loop.lineC.mask;
        delayC[j] = loop.lineC.delay;
        writeC[j] = loop.lineC.write;
        bufD[j] = loop.lineD.buffer.data();
        maskD[j] = loop.lineD.mask;
        delayD[j] = loop.lineD.delay;
        writeD[j] = loop.lineD.write;
        apCoef[j] = loop.apCoef;
        lossB0[j] = loop.lossB0;
        lossA1[j] = loop.lossA1;
        apX1[j] = loop.apX1;
        apY1[j] = loop.apY1;
        lossY1[j] = loop.lossY1;
    }

    for (int t = 0; t < count; ++t)
    {
#pragma GCC unroll 4
        for (int j = 0; j < N; ++j)
        {
            const float b = bufC[j][(writeC[j] - delayC[j]) & maskC[j]];
            cb[j]->back[t] = b;
            const float bridgeIn = b - backDrive * cb[j]->avg[t] - cb[j]->coupling[t];

            const float a = bufA[j][(writeA[j] - delayA[j]) & maskA[j]];
            const float h = bufB[j][(writeB[j] - delayB[j]) & maskB[j]];
            const float d = bufD[j][(writeD[j] - delayD[j]) & maskD[j]];

            bufB[j][writeB[j]] = -a;
            writeB[j] = (writeB[j] + 1) & maskB[j];
            bufC[j][writeC[j]] = h + 0.0f;
            writeC[j] = (writeC[j] + 1) & maskC[j];
            bufA[j][writeA[j]] = 0.0f + d;
            writeA[j] = (writeA[j] + 1) & maskA[j];

            const float u = LoopFilters<float>::allpass (bridgeIn, apCoef[j], apX1[j], apY1[j]);

            const float y = LoopFilters<float>::loss (u, lossB0[j], lossA1[j], lossY1[j]);
            bufD[j][writeD[j]] = LoopFilters<float>::reflect (y, cb[j]->damper[t]);
            writeD[j] = (writeD[j] + 1) & maskD[j];
        }
    }

    for (int j = 0; j < N; ++j)
    {
        Waveguide& loop = courses[group[j]].back;
        loop.lineA.write = writeA[j];
        loop.lineB.write = writeB[j];
        loop.lineC.write = writeC[j];
        loop.lineD.write = writeD[j];
        loop.apX1 = apX1[j];
        loop.apY1 = apY1[j];
        loop.lossY1 = lossY1[j];
    }
}

namespace
{
// Asks for the cache lines that `count` steps of a line head starting at `position` will touch.
// The heads of hundreds of loops are far more streams than the hardware follows on its own.
inline void prefetchHead (const Waveguide::Line& line, std::int32_t position, int count) noexcept
{
    const float* buffer = line.buffer.data();
    for (int o = 0; o < count; o += 16)
        prefetch (buffer + ((position + o) & line.mask));
    prefetch (buffer + ((position + count - 1) & line.mask));
}

inline void prefetchLoop (const Waveguide& loop, int count) noexcept
{
    for (const Waveguide::Line* line : { &loop.lineA, &loop.lineB, &loop.lineC, &loop.lineD })
    {
        prefetchHead (*line, line->write - line->delay, count);
        prefetchHead (*line, line->write, count);
    }
}
} // namespace

// The same for Groups x 4 courses: their lines run over stretches no longer than the shortest
// bridge-end tap of them all (so nothing read in a stretch is written in it), then the bridge-end
// filters of each four back segments side by side in the lanes of one vector, each lane in the
// scalar order. The groups' recursions are interleaved, sample by sample, so that one group's
// steps fill the latency of another's.
template <int Groups>
void SantoorEngine::runBackSegmentsSideBySide (const int* group, float backDrive, int count) noexcept
{
    constexpr int n4 = 4 * Groups;
    Waveguide* loops[n4];
    ChunkBridge* cb[n4];
    alignas (16) float apCoef[n4], apX1[n4], apY1[n4], lossB0[n4], lossA1[n4], lossY1[n4];
    alignas (16) float drive[n4][maxChunk];
    alignas (16) float io[Groups][maxChunk][4];
    int stretch = count;
    for (int j = 0; j < n4; ++j)
    {
        Waveguide& loop = courses[group[j]].back;
        loops[j] = &loop;
        cb[j] = &packedTick.chunkBridge[group[j]];
        for (int t = 0; t < count; ++t)
            drive[j][t] = backDrive * cb[j]->avg[t];
        stretch = std::min (stretch, static_cast<int> (loop.lineD.delay));
        apCoef[j] = loop.apCoef;
        apX1[j] = loop.apX1;
        apY1[j] = loop.apY1;
        lossB0[j] = loop.lossB0;
        lossA1[j] = loop.lossA1;
        lossY1[j] = loop.lossY1;
    }
    Float4 c[Groups], b0[Groups], a1[Groups], x1[Groups], y1[Groups], ly1[Groups];
#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
    {
        c[g] = Float4::loadAligned (apCoef + 4 * g);
        b0[g] = Float4::loadAligned (lossB0 + 4 * g);
        a1[g] = Float4::loadAligned (lossA1 + 4 * g);
        x1[g] = Float4::loadAligned (apX1 + 4 * g);
        y1[g] = Float4::loadAligned (apY1 + 4 * g);
        ly1[g] = Float4::loadAligned (lossY1 + 4 * g);
    }

    for (int start = 0; start < count; start += stretch)
    {
        const int n = std::min (stretch, count - start);
        for (int j = 0; j < n4; ++j)
            runPackedFront<FrontKind::back> (*loops[j], nullptr, drive[j] + start, cb[j]->coupling + start,
                                             &io[j / 4][0][j % 4], cb[j]->back + start, n);
        for (int t = 0; t < n; ++t)
        {
#pragma GCC unroll 4
            for (int g = 0; g < Groups; ++g)
            {
                ChunkBridge* const* const b = cb + 4 * g;
                const Float4 u = LoopFilters<Float4>::allpass (Float4::loadAligned (io[g][t]), c[g], x1[g], y1[g]);
                const Float4 y = LoopFilters<Float4>::loss (u, b0[g], a1[g], ly1[g]);
                const Float4 damper = Float4::set (b[0]->damper[start + t], b[1]->damper[start + t],
                                                   b[2]->damper[start + t], b[3]->damper[start + t]);
                LoopFilters<Float4>::reflect (y, damper).storeAligned (io[g][t]);
            }
        }
        for (int g = 0; g < Groups; ++g)
            writeBridgeLines<maxChunk> (io[g], n, loops + 4 * g);
    }

#pragma GCC unroll 4
    for (int g = 0; g < Groups; ++g)
    {
        x1[g].storeAligned (apX1 + 4 * g);
        y1[g].storeAligned (apY1 + 4 * g);
        ly1[g].storeAligned (lossY1 + 4 * g);
    }
    for (int j = 0; j < n4; ++j)
    {
        loops[j]->apX1 = apX1[j];
        loops[j]->apY1 = apY1[j];
        loops[j]->lossY1 = lossY1[j];
    }
}

namespace
{
// Where a course's running strings give their bridge arrivals: lineC's output, sample by sample.
struct ArrivalTaps
{
    const float* buffers[3] {};
    std::int32_t masks[3] {};
    std::int32_t taps[3] {};
    int running = 1;
};

// A damper at rest (its smoothing step no longer moves it) stays put for the whole chunk, and so does
// the participation: four samples at a time, each lane in the scalar order.
template <int Capacity, typename Bridge>
void gatherSteadyBridge (const ArrivalTaps& in, float zf, float damper, float dampedGain, Bridge& cb, float* motion,
                         int count) noexcept
{
    const int running = in.running;
    const float runningF = static_cast<float> (running);
    const float participation = std::clamp ((damper - dampedGain) / (1.0f - dampedGain), 0.0f, 1.0f);
    alignas (16) float arrivals[3][Capacity];
    for (int i = 0; i < running; ++i)
        for (int t = 0, at = in.taps[i] & in.masks[i]; t < count; at = 0)
        {
            const int n = std::min (count - t, in.masks[i] + 1 - at); // up to the end of the buffer
            std::copy (in.buffers[i] + at, in.buffers[i] + at + n, arrivals[i] + t);
            t += n;
        }
    const Float4 runningV = Float4::broadcast (runningF);
    const Float4 zfV = Float4::broadcast (zf);
    const Float4 participationV = Float4::broadcast (participation);
    int t = 0;
    for (; t + 4 <= count; t += 4)
    {
        Float4 sum = Float4::zero() + Float4::loadAligned (arrivals[0] + t);
        if (running == 3)
        {
            sum = sum + Float4::loadAligned (arrivals[1] + t);
            sum = sum + Float4::loadAligned (arrivals[2] + t);
        }
        const Float4 avg = sum / runningV;
        const Float4 force = zfV * (avg * runningV);
        (Float4::load (motion + t) + participationV * force).store (motion + t);
        avg.store (cb.avg + t);
        force.store (cb.force + t);
    }
    for (; t < count; ++t)
    {
        float sum = 0.0f + arrivals[0][t];
        if (running == 3)
        {
            sum += arrivals[1][t];
            sum += arrivals[2][t];
        }
        const float avg = sum / runningF;
        const float force = zf * (avg * runningF);
        motion[t] += participation * force;
        cb.avg[t] = avg;
        cb.force[t] = force;
    }
    for (int u = 0; u < count; ++u)
    {
        cb.participation[u] = participation;
        cb.damper[u] = damper;
    }
}

// A damper on its way: participation and damper sample by sample, as the course tick takes them.
template <typename Bridge>
void gatherMovingBridge (const ArrivalTaps& in, float zf, float damper, float dampedGain, float damperTarget, Bridge& cb,
                         float* motion, int count) noexcept
{
    const int running = in.running;
    const float runningF = static_cast<float> (running);
    for (int t = 0; t < count; ++t)
    {
        float sum = 0.0f + in.buffers[0][(in.taps[0] + t) & in.masks[0]];
        if (running == 3)
        {
            sum += in.buffers[1][(in.taps[1] + t) & in.masks[1]];
            sum += in.buffers[2][(in.taps[2] + t) & in.masks[2]];
        }
        const float avg = sum / runningF;
        const float force = zf * (avg * runningF);
        const float participation = std::clamp ((damper - dampedGain) / (1.0f - dampedGain), 0.0f, 1.0f);
        motion[t] += participation * force;
        cb.avg[t] = avg;
        cb.force[t] = force;
        cb.participation[t] = participation;
        damper += 0.002f * (damperTarget - damper);
        cb.damper[t] = damper;
    }
}
} // namespace

// One course's bridge values for every sample of the chunk, its share of the bridge motion added
// into chunkMotion.
void SantoorEngine::gatherCourseBridge (int k, int count) noexcept
{
    const int courseCount = tuning.courseCount;
    const Course& course = courses[k];
    ChunkBridge& cb = packedTick.chunkBridge[k];
    const float zf = static_cast<float> (course.impedance);
    const float damper = course.damper;

    for (int ahead = k + 1; ahead < std::min (courseCount, k + 3); ++ahead)
    {
        const Course& next = courses[ahead];
        if (! next.active)
            continue;
        const int strings = next.struck ? 3 : 1;
        for (int i = 0; i < strings; ++i)
            prefetchHead (next.strings[i].lineC, next.strings[i].lineC.write - next.strings[i].lineC.delay, count);
    }

    ArrivalTaps taps;
    taps.running = course.struck ? 3 : 1;
    for (int i = 0; i < taps.running; ++i)
    {
        const Waveguide::Line& line = course.strings[i].lineC;
        taps.buffers[i] = line.buffer.data();
        taps.masks[i] = line.mask;
        taps.taps[i] = line.write - line.delay;
    }

    const float nextDamper = damper + 0.002f * (course.damperTarget - damper);
    if (nextDamper == damper)
        gatherSteadyBridge<maxChunk> (taps, zf, damper, course.dampedGain, cb, packedTick.chunkMotion, count);
    else
        gatherMovingBridge (taps, zf, damper, course.dampedGain, course.damperTarget, cb, packedTick.chunkMotion, count);
}

// First pass: every course's bridge values for every sample of the chunk, and the common
// bridge motion. No string writes within the chunk what its bridge end reads in it.
void SantoorEngine::gatherChunkBridges (int count) noexcept
{
    for (int t = 0; t < count; ++t)
        packedTick.chunkMotion[t] = 0.0f;
    for (int k = 0; k < tuning.courseCount; ++k)
        if (courses[k].active)
            gatherCourseBridge (k, count);
    for (int t = 0; t < count; ++t)
        packedTick.chunkMotion[t] = packedTick.chunkMotion[t] * bridgeCoupling;
}

// A course whose loops all run in the packs: its rings, and each loop's lines through the whole chunk.
void SantoorEngine::runPackedCourse (int k, int count) noexcept
{
    Course& course = courses[k];
    ChunkBridge& cb = packedTick.chunkBridge[k];
    const int running = course.struck ? 3 : 1;
    const float zf = static_cast<float> (course.impedance);
    const float bridgeLoss = course.bridgeLoss;
    float* coupling = cb.coupling;
    float lossAvg[maxChunk];
    float excitation[maxChunk];
    for (int t = 0; t < count; ++t)
    {
        coupling[t] = cb.participation[t] * packedTick.chunkMotion[t];
        lossAvg[t] = bridgeLoss * cb.avg[t];
    }
    const float* injection = cb.injection;
    if (! cb.mallet)
    {
        // The injection of a tick without contact: +0, which chunkZero holds, unless the course
        // has no impedance.
        const float none = static_cast<float> (0.0) / (2.0f * zf * course.gainSum);
        if (none == 0.0f && ! std::signbit (none))
            injection = packedTick.chunkZero;
        else
            std::fill (cb.injection, cb.injection + count, none);
    }
    const int ringStart = course.ringPos;
    for (int i = 0; i < running; ++i)
    {
        float* ring = course.injectRing[i];
        const float gain = course.stringGain[i];
        const int onset = course.onsetDelay[i];
        // Sample t reads the entry written `onset` samples before it: this chunk's injection from
        // t = onset on, an entry from before the chunk until then (onset < 128 keeps the two apart).
        // All of them are read before the chunk's entries are written, in at most two runs each.
        const int fromRing = std::min (onset, count);
        for (int t = 0, at = (ringStart + 1 - onset) & 127; t < fromRing; at = 0)
        {
            const int n = std::min (fromRing - t, 128 - at);
            for (int j = 0; j < n; ++j)
                excitation[t + j] = gain * ring[at + j];
            t += n;
        }
        for (int t = fromRing; t < count; ++t)
            excitation[t] = gain * injection[t - onset];
        for (int t = 0, at = (ringStart + 1) & 127; t < count; at = 0)
        {
            const int n = std::min (count - t, 128 - at);
            std::copy (injection + t, injection + t + n, ring + at);
            t += n;
        }
        const int slot = course.sectionSlot[i];
        course.bridgeArrival[i] = runPackedFront<FrontKind::unison> (course.strings[i], excitation, lossAvg, coupling,
                                                                     &packedTick.sectionPacks[slot >> 2].io[0][slot & 3], nullptr, count);
    }
    course.ringPos = (ringStart + count) & 127;

    if (course.struck)
    {
        const float* fourthExcitation = packedTick.chunkZero; // half of +0
        if (injection != packedTick.chunkZero)
        {
            for (int t = 0; t < count; ++t)
                excitation[t] = 0.5f * injection[t];
            fourthExcitation = excitation;
        }
        const int slot = course.sectionSlot[3];
        runPackedFront<FrontKind::fourth> (course.fourth, fourthExcitation, nullptr, nullptr,
                                           &packedTick.sectionPacks[slot >> 2].io[0][slot & 3], cb.fourth, count);
        packedTick.chunkBacks[packedTick.chunkBackCount++] = k;
    }
}

// Second pass: mallet, rings, lines and allpass of every loop, the back segment, the course
// output. A course whose loops all run in the packs takes each loop through the whole chunk at
// once; the others are listed in slowCourses (their number returned) and run sample by sample after
// it. The bridge-end line of a packed loop is read `t` samples on from where it stands, its writes
// being left for the last pass; a loop outside the packs ticks whole.
int SantoorEngine::runChunkFronts (int* slowCourses, int count) noexcept
{
    const int courseCount = tuning.courseCount;
    int slowCount = 0;

    // A course whose loops all run in the packs takes each loop through the whole chunk at once. Its
    // mallet, when it is on the strings, runs first, sample by sample for the whole chunk: it hears
    // its own injections back only after they have gone to the far end and back, and runMallets
    // follows them there. The others, with a loop outside the packs, run sample by sample after.
    int malletCourses[numCourses];
    int malletCount = 0;
    for (int k = 0; k < courseCount; ++k)
    {
        Course& course = courses[k];
        if (! course.active)
            continue;
        bool packed = course.back.sectionCount == 0;
        forEachSectionLoop (course, [&] (Waveguide&, int index) { packed = packed && course.sectionSlot[index] >= 0; });
        packedTick.chunkBridge[k].mode = packed ? (course.struck ? 2 : 1) : 0;
        packedTick.chunkBridge[k].mallet = packed && course.contactCountdown > 0 && course.exponent == 1.5;
        if (course.contactCountdown > 0 && ! packedTick.chunkBridge[k].mallet)
            packedTick.chunkBridge[k].mode = 0; // a mallet of another law runs in the sample-by-sample tick
        if (packedTick.chunkBridge[k].mallet)
            malletCourses[malletCount++] = k;
    }
    if (malletCount > 0)
        runMallets (malletCourses, malletCount, count);

    int nextActive = 0;
    while (nextActive < courseCount && ! courses[nextActive].active)
        ++nextActive;
    for (int k = 0; k < courseCount; ++k)
    {
        Course& course = courses[k];
        if (! course.active)
            continue;
        // While this course runs, the next one's line heads are brought in.
        nextActive = k + 1;
        while (nextActive < courseCount && ! courses[nextActive].active)
            ++nextActive;
        if (nextActive < courseCount)
        {
            const Course& next = courses[nextActive];
            const int strings = next.struck ? 3 : 1;
            for (int i = 0; i < strings; ++i)
                prefetchLoop (next.strings[i], count);
            if (next.struck)
            {
                prefetchLoop (next.back, count);
                prefetchLoop (next.fourth, count);
            }
        }
        ChunkBridge& cb = packedTick.chunkBridge[k];
        if (cb.mode != 0)
            runPackedCourse (k, count);
        else
        {
            slowCourses[slowCount++] = k;
            // The back segment takes nothing from the mallet: it runs with the others, whole.
            if (course.struck && course.back.sectionCount == 0)
            {
                for (int t = 0; t < count; ++t)
                    cb.coupling[t] = cb.participation[t] * packedTick.chunkMotion[t];
                cb.mode = 2;
                packedTick.chunkBacks[packedTick.chunkBackCount++] = k;
            }
        }
        course.damper = cb.damper[count - 1];
        course.bridgeAvg = cb.avg[count - 1];
        course.bridgeForce = cb.force[count - 1];
        course.participation = cb.participation[count - 1];
    }
    return slowCount;
}

// The courses that run sample by sample: a loop outside the packs, or a mallet of another law. Four
// at a time go side by side, sample after sample, so that the contact forces of their mallets
// are solved together while their lines stay in the first-level cache; each course still takes
// its own steps in its own order.
void SantoorEngine::runSlowCourses (const int* slowCourses, int slowCount, int count, float backDrive) noexcept
{
    for (int first = 0; first < slowCount; first += 4)
    {
        const int* const group = slowCourses + first;
        const int groupSize = std::min (4, slowCount - first);
        for (int t = 0; t < count; ++t)
        {
            MalletStep steps[4];
            bool stepped[4];
            double forces[4];
            beginSlowMallets (group, groupSize, t, steps, stepped, forces);
            for (int g = 0; g < groupSize; ++g)
            {
                Course& course = courses[group[g]];
                const double force = stepped[g] ? finishMallet (course, steps[g], forces[g]) : 0.0;
                tickSlowCourse (group[g], force, t, backDrive);
            }
        }
    }
}

namespace
{
// What the loop's bridge-end line gives at sample t of the chunk: a packed loop's is read t samples
// on, its writes being left for the last pass.
inline float lineDOutput (const SantoorEngine::Course& course, const Waveguide& loop, int index, int t) noexcept
{
    const Waveguide::Line& line = loop.lineD;
    const int offset = course.sectionSlot[index] < 0 ? 0 : t;
    return line.buffer[static_cast<std::size_t> ((line.write + offset - line.delay) & line.mask)];
}
} // namespace

// Sample t of the group's courses up to their contact forces: each course's damper and the first
// half of its mallet step; then the forces of every contact at exponent 1.5 solved side by side.
void SantoorEngine::beginSlowMallets (const int* group, int groupSize, int t, MalletStep* steps, bool* stepped,
                                      double* forces) noexcept
{
    double delta0[4] {}, compliance[4] {}, stiffness[4] {}, previous[4] {}, solved[4];
    int contactOf[4];
    int contacts = 0;
    for (int g = 0; g < groupSize; ++g)
    {
        Course& course = courses[group[g]];
        course.damper = packedTick.chunkBridge[group[g]].damper[t];
        forces[g] = 0.0;
        stepped[g] = course.contactCountdown > 0;
        if (! stepped[g])
            continue;
        const int running = course.struck ? 3 : 1;
        float incoming = 0.0f;
        for (int i = 0; i < running; ++i)
        {
            const Waveguide& string = course.strings[i];
            incoming += course.stringGain[i] * (string.lineB.output() + lineDOutput (course, string, i, t));
        }
        const MalletStep step = beginMallet (course, incoming);
        steps[g] = step;
        if (! (step.delta0 > 0.0))
            continue;
        if (course.exponent != 1.5)
        {
            forces[g] = solveContactForce (step.delta0, step.compliance, course.stiffness, course.exponent, course.force);
            continue;
        }
        contactOf[contacts] = g;
        delta0[contacts] = step.delta0;
        compliance[contacts] = step.compliance;
        stiffness[contacts] = course.stiffness;
        previous[contacts] = course.force;
        ++contacts;
    }
    // At most four contacts: 256-bit vectors hold them all.
    solveContactForces (delta0, compliance, stiffness, previous, solved, contacts,
                        units == VectorUnits::avx512 ? VectorUnits::avx : units);
    for (int c = 0; c < contacts; ++c)
        forces[contactOf[c]] = solved[c];
}

// Sample t of course k after its mallet: its loops, and its output into cb.out (or, when its back
// segment runs after the chunk, the fourth string's arrival into cb.fourth).
void SantoorEngine::tickSlowCourse (int k, double force, int t, float backDrive) noexcept
{
    LYRELLE_COUNT_SLOW_PATH_STEP (slowCourseSamples);
    Course& course = courses[k];
    ChunkBridge& cb = packedTick.chunkBridge[k];
    const int running = course.struck ? 3 : 1;
    const float zf = static_cast<float> (course.impedance);

    const float avg = cb.avg[t];
    const float bridgeForce = cb.force[t];
    const float coupling = cb.participation[t] * packedTick.chunkMotion[t];
    const float injection = static_cast<float> (force) / (2.0f * zf * course.gainSum);

    course.ringPos = (course.ringPos + 1) & 127;
    for (int i = 0; i < running; ++i)
    {
        const float x = course.ringExcitation (i, injection);
        const float arrival = course.strings[i].lineC.output();
        course.bridgeArrival[i] = arrival;
        const float bridgeIn = arrival - course.bridgeLoss * avg - coupling;
        tickSlowLoop (course, course.strings[i], i, x, bridgeIn, t);
    }

    if (cb.mode == 2)
    {
        const float q = course.fourth.lineC.output();
        tickSlowLoop (course, course.fourth, 3, 0.5f * injection, q, t);
        cb.fourth[t] = q;
        return;
    }
    float out = bridgeForce;
    if (course.struck)
    {
        const float b = course.back.lineC.output();
        course.back.tick (0.0f, b - backDrive * avg - coupling, course.damper);
        LYRELLE_COUNT_SLOW_PATH_STEP (wholeLoopSamples);
        const float q = course.fourth.lineC.output();
        tickSlowLoop (course, course.fourth, 3, 0.5f * injection, q, t);
        out = q * zf * 0.4f + (b * zf + bridgeForce);
    }
    cb.out[t] = out;
}

// One loop of a course ticked sample by sample: whole, or, when its sections run in a pack, its lines
// (the bridge-end line read t samples on) with its bridge input left in the pack for the last pass.
void SantoorEngine::tickSlowLoop (const Course& course, Waveguide& loop, int index, float excitation, float bridgeIn,
                                  int t) noexcept
{
    const int slot = course.sectionSlot[index];
    if (slot < 0)
    {
        loop.tick (excitation, bridgeIn, course.damper);
        LYRELLE_COUNT_SLOW_PATH_STEP (wholeLoopSamples);
        return;
    }
    const float a = loop.lineA.output();
    const float h = loop.lineB.output();
    const float d = lineDOutput (course, loop, index, t);

    loop.lineB.push (-a);
    loop.lineC.push (h + excitation);
    loop.lineA.push (excitation + d);

    packedTick.sectionPacks[slot >> 2].io[t][slot & 3] = bridgeIn;
}

// The course outputs onto the buses, in course order, and each course's peak.
void SantoorEngine::mixCourseOutputs (float* left, float* right, int count) noexcept
{
    const int courseCount = tuning.courseCount;
    for (int k = 0; k < courseCount; ++k)
    {
        Course& course = courses[k];
        if (! course.active)
            continue;
        const ChunkBridge& cb = packedTick.chunkBridge[k];
        const float pan = course.pan;
        const float panRight = 1.0f - pan;
        const float zf = static_cast<float> (course.impedance);
        alignas (16) float outs[maxChunk];
        const float* out = cb.mode == 1 ? cb.force : cb.out;
        if (cb.mode == 2)
        {
            for (int t = 0; t < count; ++t)
                outs[t] = cb.fourth[t] * zf * 0.4f + (cb.back[t] * zf + cb.force[t]);
            out = outs;
        }

        // The running maximum taken four lanes at a time gives the same peak unless a NaN is met,
        // whose place in the sequence matters; then it is taken again one by one.
        const Float4 panV = Float4::broadcast (pan);
        const Float4 panRightV = Float4::broadcast (panRight);
        Float4 peaks = Float4::broadcast (course.peak);
        Float4 unordered = Float4::zero();
        int t = 0;
        for (; t + 4 <= count; t += 4)
        {
            const Float4 o = Float4::load (out + t);
            peaks = Float4::max (peaks, Float4::magnitude (o));
            unordered = unordered | Float4::unordered (o, o);
            (Float4::load (left + t) + panV * o).store (left + t);
            (Float4::load (right + t) + panRightV * o).store (right + t);
        }
        for (; t < count; ++t)
        {
            left[t] += pan * out[t];
            right[t] += panRight * out[t];
        }
        float peak = course.peak;
        if (! Float4::any (unordered) && peak == peak)
        {
            alignas (16) float lanes[4];
            peaks.storeAligned (lanes);
            for (int l = 0; l < 4; ++l)
                peak = std::max (lanes[l], peak);
            for (int u = count & ~3; u < count; ++u)
                peak = std::max (std::abs (out[u]), peak);
        }
        else
        {
            for (int u = 0; u < count; ++u)
                peak = std::max (std::abs (out[u]), peak);
        }
        course.peak = peak;
    }
}

// The bridge-end filters over the whole chunk, up to four packs side by side: allpass,
// sections (the packs that still run section s form a prefix of the list), loss filter.
// A group of four packs is taken through all of its filters before the next, so that its
// samples stay in the first-level cache from one filter to the next. Then the bridge
// reflections into the loops' bridge-end lines.
void SantoorEngine::runBridgeFilters (int count) noexcept
{
    // Eight packs at a time: all the bridge-end filters of one group, while its values are at hand.
    for (int p = 0; p < packedTick.sectionPackCount; p += 8)
    {
        SectionPack* const group = packedTick.sectionPacks + p;
        const int packs = std::min (8, packedTick.sectionPackCount - p);
        const bool widest = units == VectorUnits::avx512 && packs == 8;
        if (widest)
            runAllpassWidest (group, count);
        else
            forPackGroups<AllpassKernel> (group, packs, count);
        for (int s = 0; s < Waveguide::maxSections && packedTick.packsWithMoreSections[s] > p; ++s)
            runSections (group, std::min (8, packedTick.packsWithMoreSections[s] - p), s, count, units);
        if (widest)
            runLossWidest (group, count);
        else
            forPackGroups<LossKernel> (group, packs, count);
    }

    for (int p = 0; p < packedTick.sectionPackCount; ++p)
        writeBridgeLines<maxChunk> (packedTick.sectionPacks[p].io, count, packedTick.sectionPacks[p].loops);
}

void SantoorEngine::tickStrings (SantoorEngine& engine, float* left, float* right, int count, float backDrive)
{
    if (! engine.packedTick.packsHeld)
    {
        engine.gatherSectionPacks();
        engine.packedTick.packsHeld = true;
    }
    for (int done = 0; done < count;)
    {
        const int chunk = std::min (count - done, engine.packedTick.chunkLimit);
        engine.tickCoursesPacked (left + done, right + done, chunk, backDrive);
        done += chunk;
    }
}

void SantoorEngine::tickCoursesPacked (float* left, float* right, int count, float backDrive)
{
    gatherChunkBridges (count);
    packedTick.chunkBackCount = 0;
    int slowCourses[numCourses];
    const int slowCount = runChunkFronts (slowCourses, count);
    runSlowCourses (slowCourses, slowCount, count, backDrive);

    // The back segments, sixteen side by side, then the fours and the ones that are left.
    const int* const backs = packedTick.chunkBacks;
    int g = 0;
    for (; g + 16 <= packedTick.chunkBackCount; g += 16)
        runBackSegmentsSideBySide<4> (backs + g, backDrive, count);
    switch ((packedTick.chunkBackCount - g) / 4)
    {
        case 3: runBackSegmentsSideBySide<3> (backs + g, backDrive, count); g += 12; break;
        case 2: runBackSegmentsSideBySide<2> (backs + g, backDrive, count); g += 8; break;
        case 1: runBackSegmentsSideBySide<1> (backs + g, backDrive, count); g += 4; break;
        default: break;
    }
    for (; g < packedTick.chunkBackCount; ++g)
        runBackSegments<1> (backs + g, backDrive, count);

    mixCourseOutputs (left, right, count);
    runBridgeFilters (count);
}

} // namespace lyrelle
