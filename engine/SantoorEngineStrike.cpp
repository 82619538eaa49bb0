#include "engine/SantoorEngine.h"

#include "engine/DesignTables.h"
#include "engine/Random.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace lyrelle
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// The rate the knock was voiced at; every other rate keeps its level.
constexpr double knockReferenceRate = 48000.0;

float symmetricDraw(std::uint32_t& state) noexcept
{
    const float u = randomUniform(state);
    return u + u - 1.0f;
}

// Hertz's law, F = K c^p, and its slope dF/dc, for a compression c. No force
// unless the mallet is pressed into the strings: a compression that rounding
// has pushed a hair below zero must give 0, not the NaN that pow returns for a
// negative base. The mallet's exponent is 1.5, where c sqrt(c) gives the power
// with one correctly rounded square root instead of a pow per term: several
// times cheaper at every internal sample of a contact, and the same bits on
// every machine, which libm's pow does not promise.
struct Hertz
{
    double force;
    double slope;
};

Hertz hertz(double stiffness, double compression, double exponent) noexcept
{
    if (! (compression > 0.0))
        return { 0.0, 0.0 };
    if (exponent == 1.5)
    {
        const double root = std::sqrt(compression);
        return { stiffness * (compression * root), 1.5 * stiffness * root };
    }
    return { stiffness * std::pow(compression, exponent), exponent * stiffness * std::pow(compression, exponent - 1.0) };
}
} // namespace

double SantoorEngine::solveContactForce(double delta0, double compliance, double stiffness, double exponent,
                                        double previousForce) noexcept
{
    // F = K (delta0 - J F)^p, bracketed in [0, delta0 / J]: Newton from the
    // previous sample's force, falling back to bisection whenever a step
    // would leave the bracket.
    double lo = 0.0;
    double hi = delta0 / compliance;
    double force = previousForce > 0.0 ? std::min(hi, previousForce) : 0.0;

    for (int pass = 0; pass < 30; ++pass)
    {
        const double compression = delta0 - compliance * force;
        const Hertz contact = hertz(stiffness, compression, exponent);
        const double g = contact.force;
        const double r = force - g;
        if (r < 0.0)
            lo = force;
        else
            hi = force;

        const double slope = 1.0 + compliance * contact.slope;
        const double newton = force - r / slope;

        if (std::abs(r) < (g + 1.0) * 1e-9)
        {
            // Converged. The last Newton step is then too small to move the
            // force off the bracket end it has just become, so it must not
            // be mistaken for a wild step and replaced by the midpoint.
            if (newton >= lo && newton <= hi)
                force = newton;
            break;
        }

        // Written so that a NaN step, too, falls back to the midpoint.
        force = (newton > lo && newton < hi) ? newton : (lo + hi) * 0.5;
    }
    return force;
}

void SantoorEngine::solveContactForces(const double* delta0, const double* compliance, const double* stiffness,
                                      const double* previousForce, double* force, int count) noexcept
{
    // Four contacts at a time in two pairs of lanes: one contact's Newton passes are a chain of
    // dependent square roots and divisions, and four independent chains keep the units busy.
    // A lane that has converged keeps its force while the others go on.
    int c = 0;
    for (; c + 4 <= count; c += 4)
    {
        const __m128d zero = _mm_setzero_pd();
        const __m128d one = _mm_set1_pd(1.0);
        const __m128d half = _mm_set1_pd(0.5);
        const __m128d threeHalves = _mm_set1_pd(1.5);
        const __m128d tolerance = _mm_set1_pd(1e-9);
        const __m128d magnitude = _mm_castsi128_pd(_mm_set1_epi64x(0x7fffffffffffffffLL));

        __m128d d0[2], j[2], k[2], lo[2], hi[2], f[2], running[2];
        for (int h = 0; h < 2; ++h)
        {
            d0[h] = _mm_loadu_pd(delta0 + c + 2 * h);
            j[h] = _mm_loadu_pd(compliance + c + 2 * h);
            k[h] = _mm_loadu_pd(stiffness + c + 2 * h);
            const __m128d previous = _mm_loadu_pd(previousForce + c + 2 * h);
            lo[h] = zero;
            hi[h] = _mm_div_pd(d0[h], j[h]);
            // previous > 0 ? std::min(hi, previous) : 0, where std::min(a, b) is (b < a) ? b : a.
            f[h] = _mm_and_pd(_mm_cmpgt_pd(previous, zero), _mm_min_pd(previous, hi[h]));
            running[h] = _mm_castsi128_pd(_mm_set1_epi64x(-1));
        }

        for (int pass = 0; pass < 30; ++pass)
        {
            for (int h = 0; h < 2; ++h)
            {
                const __m128d compression = _mm_sub_pd(d0[h], _mm_mul_pd(j[h], f[h]));
                const __m128d pressed = _mm_cmpgt_pd(compression, zero);
                const __m128d root = _mm_sqrt_pd(_mm_and_pd(pressed, compression));
                const __m128d g = _mm_and_pd(pressed, _mm_mul_pd(k[h], _mm_mul_pd(compression, root)));
                const __m128d hertzSlope = _mm_and_pd(pressed, _mm_mul_pd(_mm_mul_pd(threeHalves, k[h]), root));
                const __m128d r = _mm_sub_pd(f[h], g);

                const __m128d below = _mm_cmplt_pd(r, zero);
                const __m128d newLo = _mm_or_pd(_mm_and_pd(below, f[h]), _mm_andnot_pd(below, lo[h]));
                const __m128d newHi = _mm_or_pd(_mm_andnot_pd(below, f[h]), _mm_and_pd(below, hi[h]));

                const __m128d slope = _mm_add_pd(one, _mm_mul_pd(j[h], hertzSlope));
                const __m128d newton = _mm_sub_pd(f[h], _mm_div_pd(r, slope));

                const __m128d converged = _mm_cmplt_pd(_mm_and_pd(r, magnitude), _mm_mul_pd(_mm_add_pd(g, one), tolerance));
                const __m128d inside = _mm_and_pd(_mm_cmpge_pd(newton, newLo), _mm_cmple_pd(newton, newHi));
                const __m128d strictlyInside = _mm_and_pd(_mm_cmpgt_pd(newton, newLo), _mm_cmplt_pd(newton, newHi));
                const __m128d midpoint = _mm_mul_pd(_mm_add_pd(newLo, newHi), half);

                // Converged: the Newton step if it stays in the bracket, else the force as it is.
                // Otherwise: the Newton step strictly inside the bracket, else the midpoint.
                const __m128d settled = _mm_or_pd(_mm_and_pd(inside, newton), _mm_andnot_pd(inside, f[h]));
                const __m128d stepped = _mm_or_pd(_mm_and_pd(strictlyInside, newton), _mm_andnot_pd(strictlyInside, midpoint));
                const __m128d next = _mm_or_pd(_mm_and_pd(converged, settled), _mm_andnot_pd(converged, stepped));

                f[h] = _mm_or_pd(_mm_and_pd(running[h], next), _mm_andnot_pd(running[h], f[h]));
                lo[h] = _mm_or_pd(_mm_and_pd(running[h], newLo), _mm_andnot_pd(running[h], lo[h]));
                hi[h] = _mm_or_pd(_mm_and_pd(running[h], newHi), _mm_andnot_pd(running[h], hi[h]));
                running[h] = _mm_andnot_pd(converged, running[h]);
            }
            if (_mm_movemask_pd(_mm_or_pd(running[0], running[1])) == 0)
                break;
        }
        _mm_storeu_pd(force + c, f[0]);
        _mm_storeu_pd(force + c + 2, f[1]);
    }
    for (; c < count; ++c)
        force[c] = solveContactForce(delta0[c], compliance[c], stiffness[c], 1.5, previousForce[c]);
}

void SantoorEngine::strike(int index, float velocity)
{
    Course& course = courses[index];
    if (! (course.active && course.struck))
        releaseSectionPacks(); // the course's other strings join the running loops, packed
    const double variation = params.variation;

    const double r1 = symmetricDraw(strikeRng);
    const int hand = strikeCount & 1;
    strikeCount = static_cast<int>(static_cast<unsigned>(strikeCount) + 1u); // wraps, keeping the parity

    const double r2 = symmetricDraw(strikeRng);

    // Each string takes its own share of the blow, and strings 1 and 2 are
    // met slightly after string 0: the mallet never lands flat.
    const float variationF = params.variation;
    for (int i = 0; i < 3; ++i)
        course.stringGain[i] = 1.0f - 0.4f * variationF * randomUniform(strikeRng);
    course.gainSum = ((0.0f + course.stringGain[0]) + course.stringGain[1]) + course.stringGain[2];

    for (int i = 1; i < 3; ++i)
    {
        const double u = randomUniform(strikeRng);
        course.onsetDelay[i] = std::min(127, static_cast<int>(0.0006 * internalRate * variation * u));
    }

    // Only a silent course is struck at a new point: moving the split under a
    // ringing string would click.
    if (course.peak < 1e-7f && course.peakPrev < 1e-7f)
    {
        const double r8 = symmetricDraw(strikeRng);
        course.strikePos = course.strikeBase * (1.0 + 0.15 * variation * r8);
        for (int i = 0; i < 3; ++i)
        {
            course.strings[i].strikePos = course.strikePos;
            course.strings[i].splitTaps(course.designs[i].intDelay);
        }
        course.glideRefresh = 1.0e9f;
    }

    const double stiffness = 2000000.0 * std::pow(10.0, 0.6 * static_cast<double>(params.tone))
                           * malletStiffnessFactor[hand] * (1.0 + 0.2 * variation * r2);

    // A NaN velocity counts as 0 rather than reaching the mallet.
    const double vel = velocity > 0.0f ? std::min(static_cast<double>(velocity), 1.0) : 0.0;
    const double curve = std::pow(2.0, -1.2 * static_cast<double>(params.velCurve));
    const double y = std::pow(vel, curve);
    const double speed = 0.25 * std::pow(14.0, 1.0 - (1.0 - y) * (1.0 - y)) * (1.0 + 0.08 * variation * r1);

    course.hammerMass = malletMass[hand];
    course.stiffness = stiffness;
    course.exponent = 1.5;
    course.contactPos = 0.0;
    course.hammerPos = -speed * course.dt;
    course.hammerVel = speed;
    course.contactSteps = 0;
    course.contactCountdown = static_cast<int>(0.004 / course.dt);
    course.force = 0.0;

    const float g = static_cast<float>(speed / 3.5);
    course.glide = std::min(6.0f, course.glide + 6.0f * g * g);

    startKnockVoice(course, speed, symmetricDraw(strikeRng));

    course.active = true;
    course.struck = true;
    course.quietCalls = 0;
    course.quietSamples = 0;
    course.damperTarget = 1.0f;
}

void SantoorEngine::startKnockVoice(const Course& course, double speed, float pitchDraw)
{
    // Reuse an idle voice, or else steal the quietest one.
    int chosen = 0;
    for (int k = 1; k < numKnockVoices; ++k)
        if (knockVoices[k].remaining <= 0 || knockVoices[chosen].amp > knockVoices[k].amp)
            chosen = k;

    KnockVoice& voice = knockVoices[chosen];
    const double rate = knockRate;

    const float level = static_cast<float>(speed * speed) * (params.stroke * 0.7f);
    const float knockFrequency = static_cast<float>(900.0 * (1.0 + 0.2 * static_cast<double>(pitchDraw)));
    const double w = twoPi * std::min(0.45 * rate, static_cast<double>(knockFrequency)) / rate;
    const double radius = std::exp(-w / static_cast<double>(1.4f));

    voice.a1 = static_cast<float>(-2.0 * radius * std::cos(w));
    voice.a2 = static_cast<float>(radius * radius);
    // The resonator's peak gain grows with the rate while its bandwidth in hertz stays, so the power it
    // draws from full-band noise grows in proportion to the rate: the square root of reference / rate
    // keeps the knock at its reference level, to within a few hundredths of a decibel.
    const double rateScale = std::sqrt(knockReferenceRate / rate);
    voice.gain = static_cast<float>(0.5 * (1.0 - radius * radius) * 0.8366600275039673 * rateScale); // sqrt(0.7f)
    voice.s1 = 0.0f;
    voice.s2 = 0.0f;
    voice.amp = level;
    voice.decay = static_cast<float>(std::exp(-6.91 / (0.07 * rate)));
    voice.attack = static_cast<float>(std::exp(-1.0 / (0.005 * rate)));
    voice.attackEnv = 1.0f;
    voice.pan = course.pan;
    voice.remaining = static_cast<int>(0.07 * rate);
}

void SantoorEngine::tickKnockVoices(float& left, float& right)
{
    for (auto& voice : knockVoices)
    {
        if (voice.remaining <= 0)
            continue;

        --voice.remaining;
        const float noise = symmetricDraw(knockRng);
        const float e = (1.0f - voice.attackEnv) * (noise * voice.amp);
        voice.amp *= voice.decay;
        voice.attackEnv *= voice.attack;

        const float y = (e * voice.gain - voice.a1 * voice.s1) - voice.a2 * voice.s2;
        voice.s2 = voice.s1;
        voice.s1 = y;

        left += voice.pan * y;
        right += (1.0f - voice.pan) * y;
    }
}

double SantoorEngine::advanceMallet(Course& course, float incoming) noexcept
{
    // One internal sample of the mallet against the strings' mean velocity at the
    // strike point (`incoming`, weighted by the strings' shares); returns the force.
    const MalletStep step = beginMallet(course, incoming);
    const double force = step.delta0 > 0.0
                       ? solveContactForce(step.delta0, step.compliance, course.stiffness, course.exponent, course.force)
                       : 0.0;
    return finishMallet(course, step, force);
}

SantoorEngine::MalletStep SantoorEngine::beginMallet(Course& course, float incoming) noexcept
{
    MalletStep step;
    step.wbar = static_cast<double>(incoming / course.gainSum);
    step.zs = 2.0 * static_cast<double>(course.gainSum) * course.impedance;

    --course.contactCountdown;

    step.delta0 = (course.hammerPos + course.dt * course.hammerVel)
                - (course.contactPos + course.dt * step.wbar);
    if (step.delta0 > 0.0)
        step.compliance = course.dt / step.zs + course.dt * course.dt / course.hammerMass;
    return step;
}

double SantoorEngine::finishMallet(Course& course, const MalletStep& step, double force) noexcept
{
    if (step.delta0 > 0.0)
        ++course.contactSteps;
    else if (course.contactSteps > 0 && course.hammerVel < 0.0)
        course.contactCountdown = 0; // clear of the strings and moving away: this strike is over

    course.force = force;
    course.hammerVel -= course.dt * force / course.hammerMass;
    course.hammerPos += course.dt * course.hammerVel;
    course.contactPos += course.dt * (force / step.zs + step.wbar);
    return force;
}

float SantoorEngine::gatherBridge(Course& course) noexcept
{
    // What arrives at the bridge, and the course's share of the common bridge
    // motion that every freely ringing course drives.
    course.bridgeArrival[0] = course.strings[0].lineC.output();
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

    course.bridgeAvg = sum / static_cast<float>(running);
    course.bridgeForce = static_cast<float>(course.impedance) * (course.bridgeAvg * static_cast<float>(running));
    course.participation = std::clamp((course.damper - course.dampedGain) / (1.0f - course.dampedGain), 0.0f, 1.0f);
    return course.participation * course.bridgeForce;
}

template <typename TickLoop>
void SantoorEngine::tickCourse(Course& course, float bridgeMotion, float backDrive, float* left, float* right,
                               TickLoop&& tickLoop)
{
    course.damper += 0.002f * (course.damperTarget - course.damper);

    const int running = course.struck ? 3 : 1;
    double force = 0.0;
    if (course.contactCountdown > 0)
    {
        float incoming = 0.0f;
        for (int i = 0; i < running; ++i)
        {
            const Waveguide& string = course.strings[i];
            incoming += course.stringGain[i] * (string.lineB.output() + string.lineD.output());
        }
        force = advanceMallet(course, incoming);
    }

    const float coupling = course.participation * bridgeMotion;
    const float zf = static_cast<float>(course.impedance);
    const float injection = static_cast<float>(force) / (2.0f * zf * course.gainSum);

    course.ringPos = (course.ringPos + 1) & 127;
    for (int i = 0; i < running; ++i)
    {
        const float x = course.ringExcitation(i, injection);
        const float bridgeIn = course.bridgeArrival[i] - course.bridgeLoss * course.bridgeAvg - coupling;
        tickLoop(course.strings[i], i, x, bridgeIn);
    }

    float out = course.bridgeForce;
    if (course.struck)
    {
        const float b = course.back.lineC.output();
        course.back.tick(0.0f, b - backDrive * course.bridgeAvg - coupling, course.damper);
        const float q = course.fourth.lineC.output();
        tickLoop(course.fourth, 3, 0.5f * injection, q);
        out = q * zf * 0.4f + (b * zf + course.bridgeForce);
    }

    course.peak = std::max(std::abs(out), course.peak);
    *left += course.pan * out;
    *right += (1.0f - course.pan) * out;
}

void SantoorEngine::tickCourses(float* left, float* right, float backDrive)
{
    const int courseCount = tuning.courseCount;

    float bridgeSum = 0.0f;
    for (int k = 0; k < courseCount; ++k)
        if (courses[k].active)
            bridgeSum += gatherBridge(courses[k]);
    const float bridgeMotion = bridgeSum * bridgeCoupling;

    for (int k = 0; k < courseCount; ++k)
    {
        Course& course = courses[k];
        if (! course.active)
            continue;
        tickCourse(course, bridgeMotion, backDrive, left, right,
                   [&course](Waveguide& loop, int, float excitation, float bridgeIn)
                   { loop.tick(excitation, bridgeIn, course.damper); });
    }
}

} // namespace lyrelle
