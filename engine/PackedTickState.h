#pragma once

#include "engine/Tuning.h"
#include "engine/Waveguide.h"

#include <cstdint>

namespace lyrelle
{

// The working state of SantoorEngine's packed course tick: the section packs, which hold the
// bridge-end filter state of the running loops from one render call to the next (while packsHeld),
// and what each pass over a chunk of internal samples leaves for the next.
struct PackedTickState
{
    // Internal samples of one chunk of the packed tick.
    static constexpr int maxChunk = 64;

    // Four loops, state laid out lane by lane. Loops are packed from the longest section chains
    // down, so a pack's first lane has its most sections (`count`).
    struct SectionPack
    {
        alignas (16) float a1[Waveguide::maxSections][4];
        alignas (16) float a2[Waveguide::maxSections][4];
        alignas (16) float x1[Waveguide::maxSections][4];
        alignas (16) float x2[Waveguide::maxSections][4];
        alignas (16) float y1[Waveguide::maxSections][4];
        alignas (16) float y2[Waveguide::maxSections][4];
        // All ones in the lanes whose loop runs section s; the others pass their input through.
        alignas (16) std::uint32_t live[Waveguide::maxSections][4];
        bool full[Waveguide::maxSections]; // every lane runs section s
        alignas (16) float apCoef[4];
        alignas (16) float apX1[4];
        alignas (16) float apY1[4];
        alignas (16) float lossB0[4];
        alignas (16) float lossA1[4];
        alignas (16) float lossY1[4];
        // The bridge-end filters' input, then the value written into the bridge-end line, sample by sample.
        alignas (16) float io[maxChunk][4];
        const float* damper[4]; // the loop's course damper, sample by sample
        Waveguide* loops[4];
        int count;
    };

    // What the first pass of a chunk leaves for each course, sample by sample.
    struct ChunkBridge
    {
        float avg[maxChunk];
        float force[maxChunk];
        float participation[maxChunk];
        float damper[maxChunk]; // after the tick's smoothing step
        float coupling[maxChunk];
        float back[maxChunk];      // the back segment's bridge arrival
        float fourth[maxChunk];    // the fourth string's bridge arrival
        float out[maxChunk];       // the course output, when ticked sample by sample
        float injection[maxChunk]; // the mallet's injection into the strings
        // How the course output is formed: 0 taken from `out`; 1 the bridge force alone (a resonating
        // course); 2 from the bridge force and the fourth string's and back segment's arrivals.
        int mode;
        bool mallet; // the mallet runs ahead of the loops, in runMallets
    };

    // 44 courses x 4 loops with sections, four to a pack.
    static constexpr int maxSectionPacks = maxCourses;
    SectionPack sectionPacks[maxSectionPacks] {};
    int sectionPackCount = 0;
    int packsWithMoreSections[Waveguide::maxSections + 1] {};
    ChunkBridge chunkBridge[maxCourses] {};
    float chunkZero[maxChunk] {};  // the damper of an empty lane
    int chunkBacks[maxCourses] {}; // courses whose back segments run after their other loops
    int chunkBackCount = 0;
    float chunkMotion[maxChunk] {};
    alignas (16) float chunkLeft[maxChunk] {};
    alignas (16) float chunkRight[maxChunk] {};
    // Longest chunk whose samples read no line value written within the same chunk: the
    // shortest bridge-end tap of the running strings and of the packed loops.
    int chunkLimit = 1;
    bool packsHeld = false; // the section packs, not the loops, hold the filter state
};

} // namespace lyrelle
