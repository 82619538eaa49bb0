#include "engine/SantoorEngine.h"

#include "engine/DesignTables.h"
#include "engine/Random.h"
#include "engine/Simd.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

namespace lyrelle
{

namespace
{
constexpr double twoPi = 6.283185307179586476925286766559;
// The rate the knock was voiced at; every other rate keeps its level.
constexpr double knockReferenceRate = 48000.0;

float symmetricDraw (std::uint32_t& state) noexcept
{
    const float u = randomUniform (state);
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

Hertz hertz (double stiffness, double compression, double exponent) noexcept
{
    if (! (compression > 0.0))
        return { 0.0, 0.0 };
    if (exponent == 1.5)
    {
        const double root = std::sqrt (compression);
        return { stiffness * (compression * root), 1.5 * stiffness * root };
    }
    return { stiffness * std::pow (compression, exponent), exponent * stiffness * std::pow (compression, exponent - 1.0) };
}
} // namespace

double SantoorEngine::solveContactForce (double delta0, double compliance, double stiffness, double exponent,
                                         double previousForce) noexcept
{
    // F = K (delta0 - J F)^p, bracketed in [0, delta0 / J]: Newton from the
    // previous sample's force, falling back to bisection whenever a step
    // would leave the bracket.
    double lo = 0.0;
    double hi = delta0 / compliance;
    double force = previousForce > 0.0 ? std::min (hi, previousForce) : 0.0;

    for (int pass = 0; pass < 30; ++pass)
    {
        const double compression = delta0 - compliance * force;
        const Hertz contact = hertz (stiffness, compression, exponent);
        const double g = contact.force;
        const double r = force - g;
        if (r < 0.0)
            lo = force;
        else
            hi = force;

        const double slope = 1.0 + compliance * contact.slope;
        const double newton = force - r / slope;

        if (std::abs (r) < (g + 1.0) * 1e-9)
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

namespace
{
// Contacts side by side, lane by lane exactly the scalar solver's operations, in groups of
// Lanes::width lanes (`lanes`, a multiple of the width, up to maxSolveLanes); a lane with no
// compression (delta0 not above zero) gets no force. One contact's Newton passes are a chain of
// dependent square roots and divisions: every group takes a pass before any takes the next, so that
// the chains of many groups overlap. A lane that has converged keeps its force while the others go
// on; a group whose lanes have all converged is passed over.
constexpr int maxSolveLanes = (SantoorEngine::numCourses + 7) / 8 * 8;

template <typename Lanes>
inline void solveGroups (const double* delta0, const double* compliance, const double* stiffness,
                         const double* previousForce, double* force, int lanes) noexcept
{
    using Mask = typename Lanes::Mask;
    constexpr int width = Lanes::width;
    const Lanes zero = Lanes::broadcast (0.0);
    const Lanes one = Lanes::broadcast (1.0);
    const Lanes half = Lanes::broadcast (0.5);
    const Lanes threeHalves = Lanes::broadcast (1.5);
    const Lanes tolerance = Lanes::broadcast (1e-9);

    constexpr int maxGroups = maxSolveLanes / width;
    const int groups = lanes / width;
    Lanes lo[maxGroups], hi[maxGroups], f[maxGroups];
    Mask running[maxGroups];
    for (int g = 0; g < groups; ++g)
    {
        const Lanes previous = Lanes::load (previousForce + width * g);
        const Lanes d0 = Lanes::load (delta0 + width * g);
        lo[g] = zero;
        hi[g] = d0 / Lanes::load (compliance + width * g);
        // A lane without compression asks for no force and takes no pass.
        running[g] = Lanes::greater (d0, zero);
        // previous > 0 ? std::min(hi, previous) : 0, where std::min(a, b) is (b < a) ? b : a.
        f[g] = Lanes::keep (running[g] & Lanes::greater (previous, zero), Lanes::min (previous, hi[g]));
    }

    for (int pass = 0; pass < 30; ++pass)
    {
        Mask anyRunning = Lanes::noLanes();
        for (int g = 0; g < groups; ++g)
        {
            if (! Lanes::any (running[g]))
                continue;
            const Lanes d0 = Lanes::load (delta0 + width * g);
            const Lanes j = Lanes::load (compliance + width * g);
            const Lanes k = Lanes::load (stiffness + width * g);

            const Lanes compression = d0 - j * f[g];
            const Mask pressed = Lanes::greater (compression, zero);
            const Lanes root = Lanes::sqrt (Lanes::keep (pressed, compression));
            const Lanes gForce = Lanes::keep (pressed, k * (compression * root));
            const Lanes hertzSlope = Lanes::keep (pressed, (threeHalves * k) * root);
            const Lanes r = f[g] - gForce;

            const Mask below = Lanes::less (r, zero);
            const Lanes newLo = Lanes::select (below, f[g], lo[g]);
            const Lanes newHi = Lanes::select (below, hi[g], f[g]);

            const Lanes slope = one + j * hertzSlope;
            const Lanes newton = f[g] - r / slope;

            const Mask converged = Lanes::less (Lanes::magnitude (r), (gForce + one) * tolerance);
            const Mask inside = Lanes::greaterEqual (newton, newLo) & Lanes::lessEqual (newton, newHi);
            const Mask strictlyInside = Lanes::greater (newton, newLo) & Lanes::less (newton, newHi);
            const Lanes midpoint = (newLo + newHi) * half;

            // Converged: the Newton step if it stays in the bracket, else the force as it is.
            // Otherwise: the Newton step strictly inside the bracket, else the midpoint.
            const Lanes settled = Lanes::select (inside, newton, f[g]);
            const Lanes stepped = Lanes::select (strictlyInside, newton, midpoint);
            const Lanes next = Lanes::select (converged, settled, stepped);

            f[g] = Lanes::select (running[g], next, f[g]);
            lo[g] = Lanes::select (running[g], newLo, lo[g]);
            hi[g] = Lanes::select (running[g], newHi, hi[g]);
            running[g] = Lanes::andNot (converged, running[g]);
            anyRunning = anyRunning | running[g];
        }
        if (! Lanes::any (anyRunning))
            break;
    }
    for (int g = 0; g < groups; ++g)
        f[g].store (force + width * g);
}

// Any number of contacts, maxSolveLanes at a time; a last group of fewer than Lanes::width goes with
// contacts that need no force (no compression: they take no pass).
template <typename Lanes>
inline void solveAllLanes (const double* delta0, const double* compliance, const double* stiffness,
                           const double* previousForce, double* force, int count) noexcept
{
    constexpr int width = Lanes::width;
    for (int c = 0; c < count; c += maxSolveLanes)
    {
        const int n = std::min (maxSolveLanes, count - c);
        if (n % width == 0)
        {
            solveGroups<Lanes> (delta0 + c, compliance + c, stiffness + c, previousForce + c, force + c, n);
            continue;
        }
        const int lanes = (n + width - 1) / width * width;
        double d[maxSolveLanes], j[maxSolveLanes], k[maxSolveLanes], p[maxSolveLanes], f[maxSolveLanes];
        std::copy (delta0 + c, delta0 + c + n, d);
        std::copy (compliance + c, compliance + c + n, j);
        std::copy (stiffness + c, stiffness + c + n, k);
        std::copy (previousForce + c, previousForce + c + n, p);
        std::fill (d + n, d + lanes, 0.0);
        std::fill (j + n, j + lanes, 1.0);
        std::fill (k + n, k + lanes, 0.0);
        std::fill (p + n, p + lanes, 0.0);
        solveGroups<Lanes> (d, j, k, p, f, lanes);
        std::copy (f, f + n, force + c);
    }
}

void solveAllBaseline (const double* delta0, const double* compliance, const double* stiffness,
                       const double* previousForce, double* force, int count) noexcept
{
    solveAllLanes<Double4> (delta0, compliance, stiffness, previousForce, force, count);
}

LYRELLE_AVX_TARGET __attribute__ ((flatten)) void solveAllWide (const double* delta0, const double* compliance,
                                                                const double* stiffness, const double* previousForce,
                                                                double* force, int count) noexcept
{
    solveAllLanes<Double4Wide> (delta0, compliance, stiffness, previousForce, force, count);
}

LYRELLE_AVX512_TARGET __attribute__ ((flatten)) void solveAllWidest (const double* delta0, const double* compliance,
                                                                     const double* stiffness, const double* previousForce,
                                                                     double* force, int count) noexcept
{
    solveAllLanes<Double8> (delta0, compliance, stiffness, previousForce, force, count);
}
} // namespace

void SantoorEngine::solveContactForces (const double* delta0, const double* compliance, const double* stiffness,
                                        const double* previousForce, double* force, int count, VectorUnits units) noexcept
{
    switch (units)
    {
        case VectorUnits::avx512: solveAllWidest (delta0, compliance, stiffness, previousForce, force, count); break;
        case VectorUnits::avx: solveAllWide (delta0, compliance, stiffness, previousForce, force, count); break;
        case VectorUnits::baseline: solveAllBaseline (delta0, compliance, stiffness, previousForce, force, count); break;
    }
}

void SantoorEngine::strike (int index, float velocity)
{
    Course& course = courses[index];
    if (! (course.active && course.struck))
        releaseSectionPacks(); // the course's other strings join the running loops, packed
    if (course.awaitingDesign)
    {
        // A struck note sounds at its new pitch at once. A chord may strike many such courses in one
        // block, so each is designed the quick way, and the schedule designs it again to the bit.
        designAtOnce (&index, 1, true);
        struckDesignsSinceRender = true;
    }
    const double variation = params.variation;

    const double r1 = symmetricDraw (strikeRng);
    const int hand = strikeCount & 1;
    strikeCount = static_cast<int> (static_cast<unsigned> (strikeCount) + 1u); // wraps, keeping the parity

    const double r2 = symmetricDraw (strikeRng);

    // Each string takes its own share of the blow, and strings 1 and 2 are
    // met slightly after string 0: the mallet never lands flat.
    const float variationF = params.variation;
    for (int i = 0; i < 3; ++i)
        course.stringGain[i] = 1.0f - 0.4f * variationF * randomUniform (strikeRng);
    course.gainSum = ((0.0f + course.stringGain[0]) + course.stringGain[1]) + course.stringGain[2];

    for (int i = 1; i < 3; ++i)
    {
        const double u = randomUniform (strikeRng);
        course.onsetDelay[i] = std::min (127, static_cast<int> (0.0006 * internalRate * variation * u));
    }

    // Only a silent course is struck at a new point: moving the split under a
    // ringing string would click.
    if (course.peak < 1e-7f && course.peakPrev < 1e-7f)
    {
        const double r8 = symmetricDraw (strikeRng);
        course.strikePos = course.strikeBase * (1.0 + 0.15 * variation * r8);
        for (int i = 0; i < 3; ++i)
        {
            course.strings[i].strikePos = course.strikePos;
            course.strings[i].splitTaps (course.designs[i].intDelay);
        }
        course.glideRefresh = 1.0e9f;
    }

    const StrikeConstants& constants = updateStrikeConstants();
    const double stiffness = constants.stiffness * malletStiffnessFactor[hand] * (1.0 + 0.2 * variation * r2);

    // A NaN velocity counts as 0 rather than reaching the mallet.
    const double vel = velocity > 0.0f ? std::min (static_cast<double> (velocity), 1.0) : 0.0;
    // At the default curve the exponent is 1, and pow(vel, 1) is vel.
    const double y = constants.velocityExponent == 1.0 ? vel : std::pow (vel, constants.velocityExponent);
    const double speed = 0.25 * std::pow (14.0, 1.0 - (1.0 - y) * (1.0 - y)) * (1.0 + 0.08 * variation * r1);

    course.hammerMass = malletMass[hand];
    course.stiffness = stiffness;
    course.exponent = 1.5;
    course.contactPos = 0.0;
    course.hammerPos = -speed * course.dt;
    course.hammerVel = speed;
    course.contactSteps = 0;
    course.contactCountdown = static_cast<int> (0.004 / course.dt);
    course.force = 0.0;

    const float g = static_cast<float> (speed / 3.5);
    course.glide = std::min (6.0f, course.glide + 6.0f * g * g);

    startKnockVoice (course, speed, symmetricDraw (strikeRng));

    course.active = true;
    course.struck = true;
    course.quietCalls = 0;
    course.quietSamples = 0;
    course.damperTarget = 1.0f;
}

const SantoorEngine::StrikeConstants& SantoorEngine::updateStrikeConstants() noexcept
{
    StrikeConstants& c = strikeConstants;
    if (! (c.tone == params.tone))
    {
        c.tone = params.tone;
        c.stiffness = 2000000.0 * std::pow (10.0, 0.6 * static_cast<double> (params.tone));
    }
    if (! (c.velCurve == params.velCurve))
    {
        c.velCurve = params.velCurve;
        c.velocityExponent = std::pow (2.0, -1.2 * static_cast<double> (params.velCurve));
    }
    if (c.rate != knockRate)
    {
        const double rate = knockRate;
        c.rate = rate;
        c.knockDecay = static_cast<float> (std::exp (-6.91 / (0.07 * rate)));
        c.knockAttack = static_cast<float> (std::exp (-1.0 / (0.005 * rate)));
        // The resonator's peak gain grows with the rate while its bandwidth in hertz stays, so the power it
        // draws from full-band noise grows in proportion to the rate: the square root of reference / rate
        // keeps the knock at its reference level, to within a few hundredths of a decibel.
        c.knockLevelScale = std::sqrt (knockReferenceRate / rate);
        c.knockLength = static_cast<int> (0.07 * rate);
    }
    return c;
}

void SantoorEngine::startKnockVoice (const Course& course, double speed, float pitchDraw)
{
    // Reuse an idle voice, or else steal the quietest one.
    int chosen = 0;
    float chosenAmp = knockVoices[0].amp;
    for (int k = 1; k < numKnockVoices; ++k)
    {
        if (knockVoices[k].remaining <= 0 || chosenAmp > knockVoices[k].amp)
        {
            chosen = k;
            chosenAmp = knockVoices[k].amp;
        }
    }

    KnockVoice& voice = knockVoices[chosen];
    const StrikeConstants& constants = updateStrikeConstants();
    const double rate = knockRate;

    const float level = static_cast<float> (speed * speed) * (params.stroke * 0.7f);
    const float knockFrequency = static_cast<float> (900.0 * (1.0 + 0.2 * static_cast<double> (pitchDraw)));
    voice.frequency = twoPi * std::min (0.45 * rate, static_cast<double> (knockFrequency)) / rate;
    voice.levelScale = constants.knockLevelScale;
    voice.resonatorPending = true;
    voice.s1 = 0.0f;
    voice.s2 = 0.0f;
    voice.amp = level;
    voice.decay = constants.knockDecay;
    voice.attack = constants.knockAttack;
    voice.attackEnv = 1.0f;
    voice.pan = course.pan;
    voice.remaining = constants.knockLength;
}

void SantoorEngine::designKnockResonator (KnockVoice& voice) noexcept
{
    const double w = voice.frequency;
    const double radius = std::exp (-w / static_cast<double> (1.4f));
    voice.a1 = static_cast<float> (-2.0 * radius * std::cos (w));
    voice.a2 = static_cast<float> (radius * radius);
    voice.gain = static_cast<float> (0.5 * (1.0 - radius * radius) * 0.8366600275039673 * voice.levelScale); // sqrt(0.7f)
    voice.resonatorPending = false;
}

void SantoorEngine::tickKnockVoices (float& left, float& right)
{
    for (auto& voice : knockVoices)
    {
        if (voice.remaining <= 0)
            continue;
        if (voice.resonatorPending)
            designKnockResonator (voice);

        --voice.remaining;
        const float noise = symmetricDraw (knockRng);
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

SantoorEngine::MalletStep SantoorEngine::beginMallet (Course& course, float incoming) noexcept
{
    MalletStep step;
    step.wbar = static_cast<double> (incoming / course.gainSum);
    step.zs = 2.0 * static_cast<double> (course.gainSum) * course.impedance;

    --course.contactCountdown;

    step.delta0 = (course.hammerPos + course.dt * course.hammerVel)
                  - (course.contactPos + course.dt * step.wbar);
    if (step.delta0 > 0.0)
        step.compliance = course.dt / step.zs + course.dt * course.dt / course.hammerMass;
    return step;
}

double SantoorEngine::finishMallet (Course& course, const MalletStep& step, double force) noexcept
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

namespace
{
// How far ahead a course's mallet can hear the strings: string i's injection of sample u comes back to
// the strike point at u + onsetDelay[i] + delayA + delayB, so everything it hears before the shortest
// of these round trips past the last injection is known already.
inline int roundTrip (const SantoorEngine::Course& course) noexcept
{
    int n = std::numeric_limits<int>::max();
    const int running = course.struck ? 3 : 1;
    for (int i = 0; i < running; ++i)
        n = std::min (n, course.strings[i].lineA.delay + course.strings[i].lineB.delay + course.onsetDelay[i]);
    return n;
}

// A circular buffer read at (start + t) & mask for sample t.
struct Tap
{
    const float* buffer;
    std::int32_t start;
    std::int32_t mask;
};

// Calls body(t, n, at) for the runs [t, t + n) of [from, to) in which no tap wraps; at[j] points to
// tap j's sample t, and the run reads on from there.
template <std::size_t N, typename Body>
inline void forRuns (int from, int to, const Tap (&taps)[N], Body&& body) noexcept
{
    for (int t = from; t < to;)
    {
        const float* at[N];
        int n = to - t;
        for (std::size_t j = 0; j < N; ++j)
        {
            const std::int32_t p = (taps[j].start + t) & taps[j].mask;
            at[j] = taps[j].buffer + p;
            n = std::min (n, taps[j].mask + 1 - p);
        }
        body (t, n, at);
        t += n;
    }
}

// incoming[t] += gain * (lineA's input reflected at the far end + the bridge-end wave), where lineA's
// input is x + d, x the mallet's share gain * entry[t] and d the bridge-end wave it met.
inline void addReturnedInput (float* incoming, float gain, const float* entry, const float* dBack, const float* d, int n) noexcept
{
    const Float4 gain4 = Float4::broadcast (gain);
    int j = 0;
    for (; j + 4 <= n; j += 4)
    {
        const Float4 x = gain4 * Float4::load (entry + j);
        const Float4 h = -(x + Float4::load (dBack + j));
        (Float4::load (incoming + j) + gain4 * (h + Float4::load (d + j))).store (incoming + j);
    }
    for (; j < n; ++j)
    {
        const float x = gain * entry[j];
        incoming[j] += gain * (-(x + dBack[j]) + d[j]);
    }
}

// What the mallet hears at samples [from, to) of a chunk, the strings' shares summed in the order of
// the tick: lineB's output plus the bridge-end wave (lineD's output, whose writes wait for the chunk's
// end). lineB gives at t what it was given at t - delayB: from before the chunk, or else lineA's
// output then, negated, which is from before the chunk or else lineA's input at t - delayB - delayA:
// the mallet's share of an injection from the ring or of this chunk's (known below `from`), plus d.
// So the strings need not move for their mallet to hear them. Four samples at a time, each lane
// exactly the scalar operations.
inline void hearStretch (const SantoorEngine::Course& course, const float* injection, int from, int to, float* incoming) noexcept
{
    std::fill (incoming + from, incoming + to, 0.0f);
    const int running = course.struck ? 3 : 1;
    for (int i = 0; i < running; ++i)
    {
        const Waveguide& loop = course.strings[i];
        const float gain = course.stringGain[i];
        const Float4 gain4 = Float4::broadcast (gain);
        const std::int32_t delayA = loop.lineA.delay, delayB = loop.lineB.delay;
        const std::int32_t fromChunk = delayB + delayA + course.onsetDelay[i]; // this chunk's injections from here
        const Tap lineA { loop.lineA.buffer.data(), loop.lineA.write - delayA - delayB, loop.lineA.mask };
        const Tap lineB { loop.lineB.buffer.data(), loop.lineB.write - delayB, loop.lineB.mask };
        const Tap lineD { loop.lineD.buffer.data(), loop.lineD.write - loop.lineD.delay, loop.lineD.mask };
        const Tap lineDBack { lineD.buffer, lineD.start - delayB - delayA, lineD.mask };
        const Tap ring { course.injectRing[i], course.ringPos + 1 - fromChunk, 127 };
        auto span = [from, to] (int lo, int hi) { return std::pair<int, int> { std::clamp (lo, from, to), std::clamp (hi, from, to) }; };

        // lineB's output from before the chunk.
        const auto [b0, b1] = span (0, delayB);
        forRuns (b0, b1, { lineB, lineD }, [&] (int t, int run, const float* const* at) {
            int j = 0;
            for (; j + 4 <= run; j += 4)
                (Float4::load (incoming + t + j) + gain4 * (Float4::load (at[0] + j) + Float4::load (at[1] + j))).store (incoming + t + j);
            for (; j < run; ++j)
                incoming[t + j] += gain * (at[0][j] + at[1][j]);
        });
        // lineA's output from before the chunk, reflected at the far end.
        const auto [a0, a1] = span (delayB, delayB + delayA);
        forRuns (a0, a1, { lineA, lineD }, [&] (int t, int run, const float* const* at) {
            int j = 0;
            for (; j + 4 <= run; j += 4)
                (Float4::load (incoming + t + j) + gain4 * (-Float4::load (at[0] + j) + Float4::load (at[1] + j))).store (incoming + t + j);
            for (; j < run; ++j)
                incoming[t + j] += gain * (-at[0][j] + at[1][j]);
        });
        // lineA's input in this chunk: with the injections of before the chunk, then with its own.
        const auto [r0, r1] = span (delayB + delayA, fromChunk);
        forRuns (r0, r1, { ring, lineDBack, lineD }, [&] (int t, int run, const float* const* at) {
            addReturnedInput (incoming + t, gain, at[0], at[1], at[2], run);
        });
        const auto [c0, c1] = span (fromChunk, to);
        forRuns (c0, c1, { lineDBack, lineD }, [&] (int t, int run, const float* const* at) {
            addReturnedInput (incoming + t, gain, injection + (t - fromChunk), at[0], at[1], run);
        });
    }
}
} // namespace

namespace
{
constexpr int maxMalletChunk = 64; // internal samples: the engine's longest chunk

// The mallets of the courses in contact over a chunk, one lane each, their state as in the course
// record; the lanes after the last course up to a multiple of the vector's width hold mallets that
// never move.
struct MalletLanes
{
    static constexpr int capacity = maxSolveLanes;

    alignas (64) double hammerPos[capacity];
    alignas (64) double hammerVel[capacity];
    alignas (64) double contactPos[capacity];
    alignas (64) double force[capacity];
    alignas (64) double dt[capacity];
    alignas (64) double mass[capacity];
    alignas (64) double stiffness[capacity];
    alignas (64) double zs[capacity];
    alignas (64) double compliance[capacity]; // the same at every sample of the chunk, so worked out once
    alignas (64) double moves[capacity];      // a mask: all ones where the mallet takes this sample's step
    alignas (64) double wbar[capacity];
    alignas (64) float incoming[capacity]; // the strings' wave at the strike point, weighted by their shares
    alignas (64) float gainSum[capacity];
    alignas (64) double delta0[capacity];
    // The contact solve's inputs and result: a lane without contact asks for no force and takes no pass.
    alignas (64) double solveDelta0[capacity];
    alignas (64) double solveCompliance[capacity];
    alignas (64) double solveStiffness[capacity];
    alignas (64) double solvePrevious[capacity];
    alignas (64) double solved[capacity];
    alignas (64) float injectionScale[capacity];
    alignas (64) float injected[capacity];      // this sample's injection
    alignas (64) float restInjection[capacity]; // the injection of a mallet that does not move: +0 over its scale
    float* injection[capacity];
    // The course's contact window and contact count, kept here through the chunk.
    std::int32_t countdown[capacity];
    std::int32_t steps[capacity];
    bool moving[capacity];
    int roundTrip[capacity];               // see roundTrip()
    int heardTo[capacity];                 // heard[l][t] is known for t below this
    float heard[capacity][maxMalletChunk]; // the strings' wave at the strike point, weighted by their shares
    SantoorEngine::Course* courses[capacity];
    double allOnes; // a double whose bits are all ones: a lane of m.moves where the mallet moves
    int lanes;
};

// beginMallet for every lane: the free compression, the step's compliance and the solve's inputs.
template <typename Lanes>
inline void beginMallets (MalletLanes& m) noexcept
{
    using Mask = typename Lanes::Mask;
    constexpr int width = Lanes::width;
    const Lanes zero = Lanes::broadcast (0.0);
    const Lanes one = Lanes::broadcast (1.0);
    for (int l = 0; l < m.lanes; l += width)
    {
        const Mask moves = Lanes::loadMask (m.moves + l);
        if (! Lanes::any (moves))
        {
            // No force is asked for: the solve passes the group over, and finishMallets too.
            zero.store (m.solveDelta0 + l);
            one.store (m.solveCompliance + l);
            continue;
        }
        alignas (32) float mean[width];
        for (int q = 0; q < width; q += 4)
            (Float4::load (m.incoming + l + q) / Float4::load (m.gainSum + l + q)).store (mean + q);
        const Lanes wbar = Lanes::loadFloats (mean);
        wbar.store (m.wbar + l);
        const Lanes dt = Lanes::load (m.dt + l);
        const Lanes delta0 = (Lanes::load (m.hammerPos + l) + dt * Lanes::load (m.hammerVel + l))
                             - (Lanes::load (m.contactPos + l) + dt * wbar);
        const Lanes compliance = Lanes::load (m.compliance + l);
        const Mask contact = moves & Lanes::greater (delta0, zero);
        delta0.store (m.delta0 + l);
        Lanes::keep (contact, delta0).store (m.solveDelta0 + l);
        Lanes::select (contact, compliance, one).store (m.solveCompliance + l);
        Lanes::keep (contact, Lanes::load (m.stiffness + l)).store (m.solveStiffness + l);
        Lanes::keep (contact, Lanes::load (m.force + l)).store (m.solvePrevious + l);
    }
}

// finishMallet's step for every lane that moves: the force (none without contact) moves mallet and strings.
template <typename Lanes>
inline void finishMallets (MalletLanes& m) noexcept
{
    using Mask = typename Lanes::Mask;
    constexpr int width = Lanes::width;
    const Lanes zero = Lanes::broadcast (0.0);
    for (int l = 0; l < m.lanes; l += width)
    {
        const Mask moves = Lanes::loadMask (m.moves + l);
        if (! Lanes::any (moves))
        {
            std::copy (m.restInjection + l, m.restInjection + l + width, m.injected + l);
            continue;
        }
        const Mask contact = moves & Lanes::greater (Lanes::load (m.delta0 + l), zero);
        const Lanes force = Lanes::keep (contact, Lanes::load (m.solved + l));
        const Lanes dt = Lanes::load (m.dt + l);
        const Lanes hammerVel = Lanes::load (m.hammerVel + l) - dt * force / Lanes::load (m.mass + l);
        const Lanes hammerPos = Lanes::load (m.hammerPos + l) + dt * hammerVel;
        const Lanes contactPos = Lanes::load (m.contactPos + l)
                                 + dt * (force / Lanes::load (m.zs + l) + Lanes::load (m.wbar + l));
        Lanes::select (moves, force, Lanes::load (m.force + l)).store (m.force + l);
        Lanes::select (moves, hammerVel, Lanes::load (m.hammerVel + l)).store (m.hammerVel + l);
        Lanes::select (moves, hammerPos, Lanes::load (m.hammerPos + l)).store (m.hammerPos + l);
        Lanes::select (moves, contactPos, Lanes::load (m.contactPos + l)).store (m.contactPos + l);
        // The injection into the strings: the force applied, none where the mallet did not move.
        alignas (32) float applied[width];
        force.storeFloats (applied);
        for (int q = 0; q < width; q += 4)
            (Float4::load (applied + q) / Float4::load (m.injectionScale + l + q)).store (m.injected + l + q);
    }
}

// Which mallets take sample t's step, what each hears, and their windows counted down; the lanes
// whose heard stretch has run out hear the next one first. False when none moves: a window, once
// closed, stays closed for the rest of the chunk.
inline bool startStep (MalletLanes& m, int t, int count) noexcept
{
    bool any = false;
    for (int l = 0; l < m.lanes; ++l)
    {
        const bool moves = m.countdown[l] > 0;
        m.moving[l] = moves;
        m.moves[l] = moves ? m.allOnes : 0.0;
        m.incoming[l] = 0.0f;
        if (! moves)
            continue;
        any = true;
        if (t == m.heardTo[l])
        {
            m.heardTo[l] = std::min (count, t + m.roundTrip[l]);
            hearStretch (*m.courses[l], m.injection[l], t, m.heardTo[l], m.heard[l]);
        }
        m.incoming[l] = m.heard[l][t];
        --m.countdown[l];
    }
    return any;
}

// The injections of sample t, and each moving mallet's count of contacts; one clear of the strings and
// moving away ends its strike. Without a force the mallet's velocity has not changed: the test can
// read it after the step.
inline void finishStep (MalletLanes& m, int t) noexcept
{
    for (int l = 0; l < m.lanes; ++l)
    {
        if (m.courses[l] == nullptr)
            continue;
        m.injection[l][t] = m.injected[l];
        if (! m.moving[l])
            continue;
        if (m.delta0[l] > 0.0)
            ++m.steps[l];
        else if (m.steps[l] > 0 && m.hammerVel[l] < 0.0)
            m.countdown[l] = 0;
    }
}

// The chunk's samples one after another, each as the course tick's mallet step for every lane: the
// strings heard at the strike point, the compression, the force, the mallet's step, the injection.
template <typename Lanes>
inline void runMalletLanes (MalletLanes& m, int count) noexcept
{
    int t = 0;
    for (; t < count && startStep (m, t, count); ++t)
    {
        beginMallets<Lanes> (m);
        solveAllLanes<Lanes> (m.solveDelta0, m.solveCompliance, m.solveStiffness, m.solvePrevious, m.solved, m.lanes);
        finishMallets<Lanes> (m);
        finishStep (m, t);
    }
    // No mallet moves any more: each injects what finishMallets gives one that does not move.
    for (int l = 0; l < m.lanes; ++l)
        if (m.courses[l] != nullptr)
            std::fill (m.injection[l] + t, m.injection[l] + count, m.restInjection[l]);
}

void runMalletsBaseline (MalletLanes& m, int count) noexcept
{
    runMalletLanes<Double4> (m, count);
}

LYRELLE_AVX_TARGET __attribute__ ((flatten)) void runMalletsWide (MalletLanes& m, int count) noexcept
{
    runMalletLanes<Double4Wide> (m, count);
}

LYRELLE_AVX512_TARGET __attribute__ ((flatten)) void runMalletsWidest (MalletLanes& m, int count) noexcept
{
    runMalletLanes<Double8> (m, count);
}
} // namespace

void SantoorEngine::runMallets (const int* list, int listCount, int count) noexcept
{
    // The mallets side by side, one course to a lane, sample by sample through the chunk. Each course
    // takes exactly the mallet steps of the course tick in its order; only its loops wait for the chunk.
    static_assert (maxMalletChunk >= maxChunk, "a chunk must fit");
    MalletLanes m;
    const int width = units == VectorUnits::avx512 ? Double8::width : 4;
    m.lanes = (listCount + width - 1) / width * width;
    const auto allOnes = ~std::uint64_t { 0 };
    std::memcpy (&m.allOnes, &allOnes, sizeof m.allOnes);
    for (int l = 0; l < m.lanes; ++l)
    {
        Course* const course = l < listCount ? &courses[list[l]] : nullptr;
        m.courses[l] = course;
        m.injection[l] = course != nullptr ? packedTick.chunkBridge[list[l]].injection : nullptr;
        m.hammerPos[l] = course != nullptr ? course->hammerPos : 0.0;
        m.hammerVel[l] = course != nullptr ? course->hammerVel : 0.0;
        m.contactPos[l] = course != nullptr ? course->contactPos : 0.0;
        m.force[l] = course != nullptr ? course->force : 0.0;
        m.dt[l] = course != nullptr ? course->dt : 0.0;
        m.mass[l] = course != nullptr ? course->hammerMass : 1.0;
        m.stiffness[l] = course != nullptr ? course->stiffness : 0.0;
        m.zs[l] = course != nullptr ? 2.0 * static_cast<double> (course->gainSum) * course->impedance : 1.0;
        m.compliance[l] = m.dt[l] / m.zs[l] + m.dt[l] * m.dt[l] / m.mass[l];
        m.wbar[l] = 0.0;
        m.gainSum[l] = course != nullptr ? course->gainSum : 1.0f;
        m.injectionScale[l] = course != nullptr ? 2.0f * static_cast<float> (course->impedance) * course->gainSum : 1.0f;
        m.restInjection[l] = 0.0f / m.injectionScale[l];
        m.countdown[l] = course != nullptr ? course->contactCountdown : 0;
        m.steps[l] = course != nullptr ? course->contactSteps : 0;
        m.roundTrip[l] = course != nullptr ? roundTrip (*course) : 0;
        m.heardTo[l] = 0;
    }

    switch (units)
    {
        case VectorUnits::avx512: runMalletsWidest (m, count); break;
        case VectorUnits::avx: runMalletsWide (m, count); break;
        case VectorUnits::baseline: runMalletsBaseline (m, count); break;
    }

    for (int l = 0; l < listCount; ++l)
    {
        Course& course = *m.courses[l];
        course.hammerPos = m.hammerPos[l];
        course.hammerVel = m.hammerVel[l];
        course.contactPos = m.contactPos[l];
        course.force = m.force[l];
        course.contactCountdown = m.countdown[l];
        course.contactSteps = m.steps[l];
    }
}

} // namespace lyrelle
