#pragma once

#include "engine/Decimator.h"
#include "engine/EngineParams.h"
#include "engine/OutputStage.h"
#include "engine/PackedTickState.h"
#include "engine/ParameterRamp.h"
#include "engine/StereoConvolver.h"
#include "engine/StringDesign.h"
#include "engine/Tuning.h"
#include "engine/Waveguide.h"

#include <cstdint>
#include <limits>

namespace lyrelle
{

struct SantoorEngineTestAccess;

// The real-time physical model of the santoor: 44 string courses struck by a
// nonlinear mallet, sympathetic resonance through the bridge, strike noise, a
// synthesised body, output stage and room. One object of fixed size; prepare()
// sizes every buffer, after which nothing on the audio path allocates.
class SantoorEngine
{
public:
    static constexpr int numCourses = maxCourses;
    static constexpr int numNotes = 128;
    static constexpr int numKnockVoices = 24;
    static constexpr int maxSliceSamples = 32;
    // Rolls run from this roll amount up: controller value 3 of 127 and above.
    static constexpr float minRollAmount = 0.02f;

    struct NoteState
    {
        bool held = false;
        float velocity = 0.0f;
        std::int32_t rollCountdown = 0;
    };

    struct Course
    {
        Waveguide strings[3];
        StringDesign designs[3];
        float stringGain[3] { 1.0f, 1.0f, 1.0f };
        float bridgeArrival[3] {};
        float injectRing[3][128] {};
        std::int32_t onsetDelay[3] {};
        std::int32_t ringPos = 0;
        Waveguide back;
        Waveguide fourth;
        StringDesign backDesign;
        StringDesign fourthDesign;
        double hammerMass = 0.001;
        double stiffness = 2000000.0;
        double exponent = 1.5;
        double dt = 1.0 / 96000.0;
        double hammerPos = 0.0;
        double hammerVel = 0.0;
        double contactPos = 0.0;
        double force = 0.0;
        std::int32_t contactCountdown = 0;
        std::int32_t contactSteps = 0;
        double impedance = 0.0;
        double frequency = 0.0;
        double strikeBase = 0.085;
        double strikePos = 0.085;
        float gainSum = 3.0f;
        float bridgeLoss = 0.0f;
        float pan = 1.0f;
        float damper = 1.0f;
        float damperTarget = 1.0f;
        float dampedGain = 0.9f;
        float bridgeAvg = 0.0f;
        float bridgeForce = 0.0f;
        float participation = 1.0f;
        float peak = 0.0f;
        float peakPrev = 0.0f;
        float glide = 0.0f;
        float glideRefresh = 0.0f;
        std::int32_t note = 0;
        std::int32_t holdCount = 0;
        std::int32_t quietCalls = 0;
        std::int32_t quietSamples = 0; // output samples of quiet since the last strike or switch-on
        float designedDecay = 0.0f;    // the decay and spread the loop designs were made for
        float designedSpread = 0.0f;
        bool active = false;
        bool struck = false;
        // Its note or frequency has moved and its designs not yet followed: it stays silent until they
        // have (a strike designs it at once, sympathetic resonance waits for the schedule).
        bool awaitingDesign = false;
        // Designed the quick way when it was struck while waiting: the schedule designs it again,
        // to the bit, as it does a course that waits.
        bool provisionalDesign = false;
        // Switched off without its loops cleared: they still hold what it sounded before, and are
        // cleared before it sounds again.
        bool clearPending = false;
        // Where strings 0..2 and the fourth string (index 3) run their dispersion
        // sections during a render call: pack x 4 + lane, or -1 for a loop ticked on its own.
        std::int16_t sectionSlot[4] { -1, -1, -1, -1 };

        // Writes this tick's mallet injection into string i's ring and returns the string's
        // excitation: the injection of onsetDelay[i] ticks ago, scaled by its share.
        float ringExcitation (int i, float injection) noexcept
        {
            float* ring = injectRing[i];
            ring[ringPos] = injection;
            return stringGain[i] * ring[(ringPos - onsetDelay[i]) & 127];
        }

        void clearLoops() noexcept
        {
            for (auto& string : strings)
                string.clear();
            back.clear();
            fourth.clear();
            clearPending = false;
        }

        // Silent at once and off, mallet lifted, damper open: what reset and a changing retune share.
        // Clearing the loops of every course that moves is much of a retune's work; a retune made
        // while the engine plays leaves it for later (clearPending): an inactive course is not run.
        void silence (bool clearNow = true) noexcept
        {
            if (clearNow)
                clearLoops();
            else
                clearPending = clearPending || active;
            contactCountdown = 0;
            force = 0.0;
            active = false;
            struck = false;
            damper = 1.0f;
            damperTarget = 1.0f;
        }
    };

    struct KnockVoice
    {
        float a1 = 0.0f, a2 = 0.0f;
        float gain = 0.0f;
        float s1 = 0.0f, s2 = 0.0f;
        float amp = 0.0f;
        float decay = 0.0f;
        float attack = 0.0f;
        float attackEnv = 0.0f;
        float pan = 0.0f;
        std::int32_t remaining = 0;
        // The resonator (a1, a2, gain) is worked out at the voice's first sample, from these: many
        // strikes at once steal voices before they sound, and those never need it.
        bool resonatorPending = false;
        double frequency = 0.0;  // radians per sample
        double levelScale = 0.0; // the knock's level for the rate
    };

    SantoorEngine();
    ~SantoorEngine() = default;

    SantoorEngine (const SantoorEngine&) = delete;
    SantoorEngine& operator= (const SantoorEngine&) = delete;

    // Message thread, once per engine, with the host's audio lock held.
    void prepare (double sampleRate);

    // Audio thread.
    void setParameters (const EngineParams& p);
    void reset();
    void noteOn (int note, float velocity);
    void noteOff (int note);
    void allNotesOff();
    void setSustain (float value);
    void setRollAmount (float value);
    void advanceRolls (int numSamples);
    void render (float* left, float* right, int numSamples);

    // Renders the stretch between two events as the instrument plays it: in slices of at most
    // maxSlice samples, the held notes' rolls advanced by each slice before it is rendered while
    // rolls run. beforeRolls(offset, n) is told of every such advance first: an observer's hook.
    template <typename BeforeRolls>
    void renderSlices (float* left, float* right, int numSamples, int maxSlice, BeforeRolls&& beforeRolls)
    {
        for (int offset = 0; offset < numSamples;)
        {
            const int n = numSamples - offset < maxSlice ? numSamples - offset : maxSlice;

            if (rollsRun())
            {
                beforeRolls (offset, n);
                advanceRolls (n);
            }

            render (left + offset, right + offset, n);
            offset += n;
        }
    }

    void renderSlices (float* left, float* right, int numSamples, int maxSlice = maxSliceSamples)
    {
        renderSlices (left, right, numSamples, maxSlice, [] (int, int) {});
    }

    // Read-only views for the processor, the editor and tests. Between render calls a course's
    // loops may not hold their own bridge-end filter state (see releaseSectionPacks).
    const Tuning& getTuning() const noexcept { return tuning; }
    const EngineParams& getParams() const noexcept { return params; }
    const NoteState& getNote (int note) const noexcept { return notes[note]; }
    const Course& getCourse (int index) const noexcept { return courses[index]; }
    double getHostRate() const noexcept { return hostRate; }
    double getInternalRate() const noexcept { return internalRate; }
    int getOversampling() const noexcept { return oversampling; }
    float getOutputGain() const noexcept { return outputGain; }
    float getSustain() const noexcept { return sustain; }
    float getRollAmount() const noexcept { return rollAmount; }
    bool rollsRun() const noexcept { return rollAmount >= minRollAmount; }
    int getStrikeCount() const noexcept { return strikeCount; }
    // Nothing left to sound: no course and no strike noise, every filter after them holds only
    // zeros, and no output gain, width or mix is on its way to a new setting. Until a note comes,
    // render then writes the same silence without computing it.
    bool isAtRest() const noexcept;

private:
    friend struct SantoorEngineTestAccess;

    int rollInterval();
    // The new tuning, and every course designed for p. While the engine plays (designsLater), the
    // courses whose notes move fall silent at once as ever, but their designs follow on the render
    // schedule below, or at once when one is struck first.
    void retune (const EngineParams& p, bool designsLater = false);
    // A new strike parameter alone: the strike bases, and the loops loaded again from their designs.
    void restrike (const EngineParams& p);
    // A new decay or spread while the engine plays, and the designs of courses whose notes a retune
    // moved, are taken up course by course, at render time, on a fixed schedule counted in samples,
    // so that no block carries a whole retune.
    int redesignCost (const Course& course, bool redoQuickDesigns) const noexcept;
    // The schedule's credit for numSamples, and with designNow the designs it pays for.
    void advanceRedesign (int numSamples, bool designNow);
    // The listed courses designed from scratch for designTarget, now; quickly, for a struck course
    // that cannot wait for the schedule.
    void designAtOnce (const int* list, int count, bool quick = false);
    void sizeStrings();
    void touchState() noexcept;
    void strike (int course, float velocity);
    // One internal sample of the mallet against the strings, in two halves, so that the contact forces
    // of many courses can be solved side by side between them: the first takes the sample's
    // compression, the second the force.
    struct MalletStep
    {
        double wbar = 0.0;
        double zs = 0.0;
        double delta0 = 0.0;
        double compliance = 0.0;
    };
    MalletStep beginMallet (Course& course, float incoming) noexcept;
    double finishMallet (Course& course, const MalletStep& step, double force) noexcept;

    // Ticks the strings over `count` (at most maxChunk) internal samples of a stretch, adding sample t
    // of the string buses to left[t] and right[t]: the packed course tick (tickStrings). The tests put
    // their straightforward course tick in its place, the oracle of this one.
    using StringsPass = void (*) (SantoorEngine& engine, float* left, float* right, int count, float backDrive);
    StringsPass stringsPass = &SantoorEngine::tickStrings;
    static void tickStrings (SantoorEngine& engine, float* left, float* right, int count, float backDrive);

    // The course tick for `count` consecutive internal samples, adding sample t of the
    // string buses to left[t] and right[t]. Every course reads the common bridge motion
    // of each sample from a first pass over the chunk, then runs its own samples one
    // after another; the dispersion sections of all running loops follow, four loops to
    // a pack, over the whole chunk. Each value is formed by exactly the operations of
    // the straightforward tick, course after course and loop after loop (the tests' oracle),
    // in the same order, so the output is the same bit for bit. Valid for chunks no longer
    // than chunkLimit, between gatherSectionPacks and scatterSectionPacks.
    void tickCoursesPacked (float* left, float* right, int count, float backDrive);
    // Its passes, in their order.
    void gatherChunkBridges (int count) noexcept;
    void gatherCourseBridge (int k, int count) noexcept;
    int runChunkFronts (int* slowCourses, int count) noexcept;
    void runPackedCourse (int k, int count) noexcept;
    void runSlowCourses (const int* slowCourses, int slowCount, int count, float backDrive) noexcept;
    // Its steps at sample t: the group's mallets up to their forces, then each course's loops.
    void beginSlowMallets (const int* group, int groupSize, int t, MalletStep* steps, bool* stepped,
                           double* forces) noexcept;
    void tickSlowCourse (int k, double force, int t, float backDrive) noexcept;
    void tickSlowLoop (const Course& course, Waveguide& loop, int index, float excitation, float bridgeIn, int t) noexcept;
    void mixCourseOutputs (float* left, float* right, int count) noexcept;
    void runBridgeFilters (int count) noexcept;
    // The back segments of the courses that ran loop by loop in a chunk: N at a time, or Groups
    // fours, each four with their bridge-end filters in the lanes of one vector.
    template <int N>
    void runBackSegments (const int* group, float backDrive, int count) noexcept;
    template <int Groups>
    void runBackSegmentsSideBySide (const int* group, float backDrive, int count) noexcept;
    void gatherSectionPacks();
    void scatterSectionPacks();
    // The packs keep the bridge-end filter state of the running loops from one render call to the
    // next. Anything that changes which loops run, or reads or writes a loop's filters outside the
    // course tick, gives the state back to the loops first.
    void releaseSectionPacks() noexcept;
    void updateChunkLimit() noexcept;
    void tickKnockVoices (float& left, float& right);
    static void designKnockResonator (KnockVoice& voice) noexcept;
    bool stringsAtRest() const noexcept;
    void renderAtRest (float* left, float* right, int numSamples);
    // The course-wide updates of a render call, before any sample is ticked.
    void updateDampers() noexcept;
    void wakeSympatheticCourses() noexcept;
    void updateBridgeCoupling() noexcept;
    void advanceGlides (int numSamples) noexcept;
    void detectQuietCourses (int numSamples);
    void startKnockVoice (const Course& course, double speed, float pitchDraw);
    static double solveContactForce (double delta0, double compliance, double stiffness, double exponent,
                                     double previousForce) noexcept;
    // solveContactForce for `count` contacts at exponent 1.5, several side by side in the vectors of
    // `units`: each force is formed by exactly the scalar solver's operations, so it is the same bits.
    static void solveContactForces (const double* delta0, const double* compliance, const double* stiffness,
                                    const double* previousForce, double* force, int count, VectorUnits units) noexcept;
    // The mallets of the listed courses (in contact, every loop packed) over a chunk of `count`
    // samples, before their loops run: each course's injections into its chunkBridge.
    void runMallets (const int* list, int listCount, int count) noexcept;

    Course courses[numCourses];
    NoteState notes[numNotes];
    Tuning tuning {};
    EngineParams params;
    StereoConvolver leftConvolver;
    StereoConvolver rightConvolver;
    OutputStage output;
    KnockVoice knockVoices[numKnockVoices] {};
    std::uint32_t knockRng = 31249u;
    double knockRate = 48000.0;
    // What every strike would work out again from a parameter or the rate: kept with the value it was
    // worked out for, and worked out again only when that changes.
    struct StrikeConstants
    {
        float tone = std::numeric_limits<float>::quiet_NaN();
        double stiffness = 0.0; // 2000000 x 10^(0.6 tone)
        float velCurve = std::numeric_limits<float>::quiet_NaN();
        double velocityExponent = 1.0; // 2^(-1.2 velCurve)
        double rate = 0.0;             // the knock rate
        float knockDecay = 0.0f;
        float knockAttack = 0.0f;
        double knockLevelScale = 1.0;
        int knockLength = 0;
    } strikeConstants;
    const StrikeConstants& updateStrikeConstants() noexcept;
    std::uint32_t strikeRng = 5908224u;
    Decimator leftDecimator;
    Decimator rightDecimator;
    float dcState[4] {};
    double hostRate = 48000.0;
    double internalRate = 96000.0;
    int oversampling = 2;
    int strikeCount = 0;
    float outputGain = 1.0f;
    float sustain = 0.0f;
    float rollAmount = 0.0f;
    float bridgeCoupling = 0.0f;

    // Gain, width and reverb mix of the output chain, and the resonance, move from one block's
    // setting to the next along a line of a fixed number of output samples, whatever the block
    // size; once a line ends the setting itself is used. The output chain takes its three sample by
    // sample. The resonance sets a whole render call's bridge coupling and back drive, so it takes
    // the value its line reaches at the end of each call: a longer line keeps those steps fine.
    // Before the first render after preparation, and at a reset, nothing sounds: settings jump.
    static constexpr double rampSeconds = 0.02;
    static constexpr double resonanceRampSeconds = 0.2;
    std::int32_t rampSamples = 960;
    std::int32_t resonanceRampSamples = 9600;
    ParameterRamp gainRamp, widthRamp, reverbRamp, resonanceRamp;
    void setRamps (bool smoothly) noexcept;
    bool outputRampsMoving() const noexcept
    {
        return gainRamp.isMoving() || widthRamp.isMoving() || reverbRamp.isMoving();
    }
    // A course must stay quiet this long (output samples) before it is switched off: longer than
    // the slowest loop takes to bring a strike round to the bridge, whatever the rate or slice size.
    std::int32_t quietHoldSamples = 1920;

    // The tuning, decay and spread (in designTarget) that the courses' designs are being brought to,
    // a few courses per render call: each output sample earns redesignLoopsPerSecond / hostRate loop
    // designs (a fixed share of every block's budget at any rate), and no more is saved up than one
    // slice earns or the next course in turn needs. Before the first render after preparation nothing
    // sounds and no block waits, so changes are designed at once.
    static constexpr double redesignLoopsPerSecond = 96000.0;
    static constexpr double minRedesignCredit = 16.0;
    EngineParams designTarget;
    double redesignCredit = 0.0;
    int redesignCursor = 0;
    bool redesignPending = false;
    // A strike designed its course at once since the last render: that call leaves the schedule's
    // designs to the next, so that one call does not carry both.
    bool struckDesignsSinceRender = false;
    bool rendered = false;

    static constexpr int maxChunk = PackedTickState::maxChunk;
    using SectionPack = PackedTickState::SectionPack;
    using ChunkBridge = PackedTickState::ChunkBridge;

    // The steps of gatherSectionPacks: the running loops that have sections, in pack order; a pack
    // opened; a loop into a lane.
    struct SectionLoop
    {
        std::int16_t course;
        std::int16_t index; // strings 0..2, or 3 for the fourth string
    };
    int sortSectionLoops (SectionLoop* sorted) noexcept;
    void startSectionPack (int p, int count) noexcept;
    void packSectionLoop (SectionPack& pack, int lane, Waveguide& loop, const float* damper) noexcept;

    PackedTickState packedTick; // the packed course tick's packs and chunk values
    VectorUnits units = VectorUnits::baseline; // the widest vectors the kernels take: what the processor has
};

} // namespace lyrelle
