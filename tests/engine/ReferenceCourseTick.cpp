/*
 * Renders the strings one internal sample at a time, with no vectors. `use` installs `tickStrings`
 * as the engine's strings pass, and `tickStrings` calls `tickCourses` once per sample with
 * advancing output pointers. `tickCourses` makes two passes over the active courses. The first
 * gathers every course's share of the common bridge motion. The second ticks each course against
 * that one total, so all courses see the same bridge state for the sample. `gatherBridge` leaves
 * `bridgeArrival`, `bridgeAvg`, `bridgeForce` and `participation` on the course for `tickCourse`
 * to read.
 */
#include "ReferenceCourseTick.h"

#include "SantoorEngineTestAccess.h"

#include <algorithm>
#include <cmath>

namespace lyrelle::test
{

using Access = SantoorEngineTestAccess;
using Course = SantoorEngine::Course;

void ReferenceCourseTick::use (SantoorEngine& engine)
{
    Access::stringsPass (engine) = &ReferenceCourseTick::tickStrings;
}

void ReferenceCourseTick::tickStrings (SantoorEngine& engine, float* left, float* right, int count, float backDrive)
{
    for (int t = 0; t < count; ++t)
        tickCourses (engine, left + t, right + t, backDrive);
}

void ReferenceCourseTick::tickCourses (SantoorEngine& engine, float* left, float* right, float backDrive)
{
    Access::syncLoops (engine); // this tick works on the loops themselves

    const int courseCount = engine.getTuning().courseCount;
    float bridgeSum = 0.0f;
    for (int k = 0; k < courseCount; ++k)
        if (Course& course = Access::course (engine, k); course.active)
            bridgeSum += gatherBridge (course);
    // Finished before any course ticks; ticking inside the first loop would let later courses see
    // a partial sum.
    const float bridgeMotion = bridgeSum * Access::bridgeCoupling (engine);

    for (int k = 0; k < courseCount; ++k)
        if (Course& course = Access::course (engine, k); course.active)
            tickCourse (engine, course, bridgeMotion, backDrive, left, right);
}

float ReferenceCourseTick::gatherBridge (Course& course) noexcept
{
    // What arrives at the bridge, and the course's share of the common bridge
    // motion that every freely ringing course drives.
    course.bridgeArrival[0] = course.strings[0].lineC.output();
    // Only string 0 runs on a course that is not struck; a struck course runs all three.
    float sum = 0.0f + course.bridgeArrival[0];
    int running = 1;
    if (course.struck)
    {
        course.bridgeArrival[1] = course.strings[1].lineC.output();
        course.bridgeArrival[2] = course.strings[2].lineC.output();
        sum += course.bridgeArrival[1];
        sum += course.bridgeArrival[2];
        running = 3;
    }

    course.bridgeAvg = sum / static_cast<float> (running);
    // `bridgeAvg * running` gives back the sum, so the force is impedance times the summed
    // arrivals.
    course.bridgeForce = static_cast<float> (course.impedance) * (course.bridgeAvg * static_cast<float> (running));
    // Maps the damper from `dampedGain` (0) up to 1 (1): with damper 0.55 and dampedGain 0.1,
    // (0.45)/(0.9) = 0.5.
    course.participation = std::clamp ((course.damper - course.dampedGain) / (1.0f - course.dampedGain), 0.0f, 1.0f);
    return course.participation * course.bridgeForce;
}

void ReferenceCourseTick::tickCourse (SantoorEngine& engine, Course& course, float bridgeMotion, float backDrive,
                                      float* left, float* right)
{
    // One-pole smoothing: each sample moves the damper 0.2% of the remaining way to its target.
    course.damper += 0.002f * (course.damperTarget - course.damper);

    const int running = course.struck ? 3 : 1;
    double force = 0.0;
    // Outside contact `force` stays 0, so the injection is 0.
    if (course.contactCountdown > 0)
    {
        float incoming = 0.0f;
        for (int i = 0; i < running; ++i)
        {
            const Waveguide& string = course.strings[i];
            incoming += course.stringGain[i] * (string.lineB.output() + string.lineD.output());
        }
        force = advanceMallet (engine, course, incoming);
    }

    const float coupling = course.participation * bridgeMotion;
    const float zf = static_cast<float> (course.impedance);
    const float injection = static_cast<float> (force) / (2.0f * zf * course.gainSum);

    // Wraps modulo 128 by masking.
    course.ringPos = (course.ringPos + 1) & 127;
    for (int i = 0; i < running; ++i)
    {
        const float x = course.ringExcitation (i, injection);
        const float bridgeIn = course.bridgeArrival[i] - course.bridgeLoss * course.bridgeAvg - coupling;
        course.strings[i].tick (x, bridgeIn, course.damper);
    }

    float out = course.bridgeForce;
    if (course.struck)
    {
        // The back and fourth loops run only while struck; the fourth takes half the injection.
        const float b = course.back.lineC.output();
        course.back.tick (0.0f, b - backDrive * course.bridgeAvg - coupling, course.damper);
        const float q = course.fourth.lineC.output();
        course.fourth.tick (0.5f * injection, q, course.damper);
        out = q * zf * 0.4f + (b * zf + course.bridgeForce);
    }

    course.peak = std::max (std::abs (out), course.peak);
    *left += course.pan * out;
    *right += (1.0f - course.pan) * out;
}

double ReferenceCourseTick::advanceMallet (SantoorEngine& engine, Course& course, float incoming)
{
    // One internal sample of the mallet against the strings' mean velocity at the
    // strike point (`incoming`, weighted by the strings' shares); returns the force.
    const Access::MalletStep step = Access::beginMallet (engine, course, incoming);
    // A mallet not pressed into the strings (delta0 <= 0) exerts no force, but `finishMallet`
    // still advances its state.
    const double force = step.delta0 > 0.0
                             ? Access::solveContactForce (step.delta0, step.compliance, course.stiffness, course.exponent,
                                                          course.force)
                             : 0.0;
    return Access::finishMallet (engine, course, step, force);
}

} // namespace lyrelle::test
