#include "engine/Waveguide.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

namespace
{
int nextPowerOfTwoAtLeast(int n)
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

void sizeLine(Waveguide::Line& line, int length)
{
    line.buffer.assign(static_cast<std::size_t>(length), 0.0f);
    line.mask = length - 1;
    line.write &= line.mask;
}

// The two one-pole recursions at the bridge end fall geometrically, often tenfold
// or more per sample, whenever their input is exactly zero, as it is in the
// gaps of the first pass of a wave after a strike on a silent string. Left
// alone they would sink into denormal numbers within a few dozen samples,
// which cost dearly on most processors unless the caller flushes them; far
// below anything audible they are taken to zero here instead.
inline float flushTiny(float v) noexcept
{
    return std::abs(v) < 1.0e-30f ? 0.0f : v;
}
} // namespace

void Waveguide::prepare(int maxPeriod)
{
    const int farLength = nextPowerOfTwoAtLeast((3 * maxPeriod) / 20 + 6);
    const int nearLength = nextPowerOfTwoAtLeast(maxPeriod / 2 + 6);
    sizeLine(lineA, farLength);
    sizeLine(lineB, farLength);
    sizeLine(lineC, nearLength);
    sizeLine(lineD, nearLength);
}

void Waveguide::splitTaps(int loopDelay) noexcept
{
    const int far = std::max(1, static_cast<int>(std::lround(loopDelay * strikePos * 0.5)));
    const int near = std::max(2, loopDelay - 2 * far);
    const int nearOut = near / 2;
    const int nearBack = near - nearOut;

    lineA.delay = std::min(lineA.mask, far);
    lineB.delay = std::min(lineB.mask, far);
    lineC.delay = std::min(lineC.mask, nearOut);
    lineD.delay = std::min(lineD.mask, nearBack);
    if (lineD.delay <= 0)
        lineD.delay = 1;
}

void Waveguide::tick(float excitation, float bridgeIn, float damper) noexcept
{
    const float a = lineA.output();
    const float h = lineB.output();
    const float d = lineD.output();

    lineB.push(-a);
    lineC.push(h + excitation);
    lineA.push(excitation + d);

    const float u = flushTiny(apCoef * (bridgeIn - apY1) + apX1);
    apX1 = bridgeIn;
    apY1 = u;

    float s = u;
    for (int k = 0; k < sectionCount; ++k)
    {
        Section& sec = sections[k];
        const float y = sec.a2 * (s - sec.y2) + sec.a1 * (sec.x1 - sec.y1) + sec.x2;
        sec.x2 = sec.x1;
        sec.x1 = s;
        sec.y2 = sec.y1;
        sec.y1 = y;
        s = y;
    }

    const float y = flushTiny(lossB0 * s - lossA1 * lossY1);
    lossY1 = y;

    lineD.push(-damper * y);
}

void Waveguide::clear() noexcept
{
    for (Line* line : { &lineA, &lineB, &lineC, &lineD })
        std::fill(line->buffer.begin(), line->buffer.end(), 0.0f);

    apX1 = apY1 = 0.0f;
    for (Section& sec : sections)
        sec.x1 = sec.x2 = sec.y1 = sec.y2 = 0.0f;
    lossY1 = 0.0f;
}

} // namespace lyrelle
