#pragma once

#include "engine/SantoorEngine.h"

namespace lyrelle::test
{

// The straightforward course tick, the oracle of the engine's packed one: every running course, one
// internal sample at a time, its loops one after another, each through Waveguide::tick (the one-lane
// form of the bridge-end filters that the packed tick runs four and eight to a vector). The packed
// tick must give exactly its bits.
struct ReferenceCourseTick
{
    // One internal sample of every running course, adding the string buses into *left and *right.
    static void tickCourses (SantoorEngine& engine, float* left, float* right, float backDrive);

    // From now on the engine renders its strings with this tick, sample by sample.
    static void use (SantoorEngine& engine);

private:
    static void tickStrings (SantoorEngine& engine, float* left, float* right, int count, float backDrive);
    static float gatherBridge (SantoorEngine::Course& course) noexcept;
    static void tickCourse (SantoorEngine& engine, SantoorEngine::Course& course, float bridgeMotion, float backDrive,
                            float* left, float* right);
    static double advanceMallet (SantoorEngine& engine, SantoorEngine::Course& course, float incoming);
};

} // namespace lyrelle::test
