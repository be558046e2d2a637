#pragma once

namespace korvane::render
{

/** Float samples as the 32-bit integers JUCE's integer writers take: exactly
    what AudioFormatWriter::writeFromFloatArrays makes of them (full scale
    times the sample, rounded to nearest even; -1 and below the lowest, 1 and
    above the highest). That function converts one sample at a time through
    double branches and a scratch block allocated per call; this one works on
    four at a time where SSE2 is there. A NaN becomes 0, as it does there. */
void toWriterIntegers (const float* source, int* destination, int numSamples) noexcept;

} // namespace korvane::render
