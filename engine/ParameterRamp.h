#pragma once

#include <cstdint>

namespace lyrelle
{

// A value that a block's snapshot sets, moved to each new setting along a straight line of a fixed
// number of samples instead of in one step: a gain or a mix that jumps once per block is a step in
// the output, heard as a click at every block a knob moves in. At the end of the line the value is
// the setting itself, bit for bit, and stays so until the next setting.
//
// The value after k samples of a line depends only on k, not on how the samples were counted off
// (one by one or a call's worth at once), so the same samples give the same values however a block
// is cut into slices.
class ParameterRamp
{
public:
    // The setting at once, without a line: before anything has sounded, or when nothing can.
    void jumpTo (float setting) noexcept
    {
        value = start = target = setting;
        step = 0.0f;
        done = length = 0;
    }

    // A new setting, reached after `samples` samples from wherever the value stands now. The setting
    // it already heads for (or holds) changes nothing.
    void moveTo (float setting, std::int32_t samples) noexcept
    {
        if (samples <= 0)
        {
            jumpTo (setting);
            return;
        }
        if (setting == target)
            return;
        start = value;
        target = setting;
        step = (setting - value) / static_cast<float> (samples);
        done = 0;
        length = samples;
    }

    bool isMoving() const noexcept { return done < length; }
    float current() const noexcept { return value; }

    // The value of the next sample.
    float next() noexcept { return advance (1); }

    // The value after n more samples.
    float advance (std::int32_t n) noexcept
    {
        if (done < length)
        {
            done = n < length - done ? done + n : length;
            value = done == length ? target : start + step * static_cast<float> (done);
        }
        return value;
    }

private:
    float value = 0.0f;
    float start = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    std::int32_t done = 0;
    std::int32_t length = 0;
};

} // namespace lyrelle
