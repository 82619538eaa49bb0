#include "engine/Waveguide.h"

#include <algorithm>
#include <cmath>

namespace lyrelle
{

namespace
{
int nextPowerOfTwoAtLeast (int n)
{
    int size = 1;
    while (size < n)
        size <<= 1;
    return size;
}

// std::lround without the library call, for the tap split that the glide repeats for every loop
// whose delay it moves: halves away from zero, the same integer wherever it is exact (every delay).
// The step away from zero is counted from the comparisons rather than branched on: a branch on the
// fraction is a coin toss, and a strike's first glide splits some hundred loops at once.
long roundHalfAway (double x) noexcept
{
    if (! (std::abs (x) < 1.0e9))
        return std::lround (x);
    const long whole = static_cast<long> (x);                // towards zero
    const double fraction = x - static_cast<double> (whole); // exact
    return whole + static_cast<long> (fraction >= 0.5) - static_cast<long> (fraction <= -0.5);
}

void sizeLine (Waveguide::Line& line, int length)
{
    line.buffer.assign (static_cast<std::size_t> (length), 0.0f);
    line.mask = length - 1;
    line.write &= line.mask;
}

} // namespace

void Waveguide::prepare (int maxPeriod)
{
    const int farLength = nextPowerOfTwoAtLeast ((3 * maxPeriod) / 20 + 6);
    const int nearLength = nextPowerOfTwoAtLeast (maxPeriod / 2 + 6);
    sizeLine (lineA, farLength);
    sizeLine (lineB, farLength);
    sizeLine (lineC, nearLength);
    sizeLine (lineD, nearLength);
    splitDelay = -1; // the taps are bounded by the new sizes
}

void Waveguide::splitTapsAnew (int loopDelay) noexcept
{
    splitDelay = loopDelay;
    splitStrikePos = strikePos;

    const int far = std::max (1, static_cast<int> (roundHalfAway (loopDelay * strikePos * 0.5)));
    const int near = std::max (2, loopDelay - 2 * far);
    const int nearOut = near / 2;
    const int nearBack = near - nearOut;

    lineA.delay = std::min (lineA.mask, far);
    lineB.delay = std::min (lineB.mask, far);
    lineC.delay = std::min (lineC.mask, nearOut);
    lineD.delay = std::min (lineD.mask, nearBack);
    if (lineD.delay <= 0)
        lineD.delay = 1;
}

void Waveguide::clear() noexcept
{
    for (Line* line : { &lineA, &lineB, &lineC, &lineD })
        std::fill (line->buffer.begin(), line->buffer.end(), 0.0f);

    apX1 = apY1 = 0.0f;
    for (Section& sec : sections)
        sec.x1 = sec.x2 = sec.y1 = sec.y2 = 0.0f;
    lossY1 = 0.0f;
}

} // namespace lyrelle
