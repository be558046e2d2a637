// The editor's recurring costs: painting the detector display with full
// histories at scales 1.0 and 1.5, whole (as when it first shows) and its plot
// area only (what each new point repaints), with the floor of just clearing
// the same picture, and one refresh-timer tick that takes a new point but does
// not paint (the window peer is headless, so a repaint is only requested).
//
// Targets: view paint at most 1 ms at 1.0 and 2 ms at 1.5; a tick at most 20 us.

#include "../tests/editor/EditorProbes.h"

#include <benchmark/benchmark.h>

namespace
{
    using View = KorvaneAudioProcessorEditor::DetectorView;

    // A busy display: a hit every 30 points, each opening the gate for 12
    // points, levels decaying from near full scale between hits.
    void fillBusy (View& view)
    {
        for (int i = 0; i < View::historyLength; ++i)
        {
            const auto sinceHit = i % 30;
            view.levels[(size_t) i] = 0.9f * std::pow (0.8f, (float) sinceHit) + 0.002f;
            view.gains[(size_t) i] = sinceHit < 12 ? 1.0f : sinceHit < 16 ? 0.5f : 0.0f;
            view.hits[(size_t) i] = sinceHit == 0 ? 1 : 0;
        }
    }

    enum class Paint { whole, plotArea, floorOnly };

    void detectorPaint (benchmark::State& state, float scale, Paint paint)
    {
        KorvaneAudioProcessor processor;
        View view (processor);
        view.setSize (568, 186);
        view.plotRightInset = 96;
        fillBusy (view);

        juce::Image image (juce::Image::ARGB, juce::roundToInt (568 * scale), juce::roundToInt (186 * scale), true);

        for (auto _ : state)
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (scale));
            if (paint == Paint::plotArea)
                g.reduceClipRegion (view.getPlotArea());
            if (paint == Paint::floorOnly)
                g.fillAll (Theme::well);
            else
                view.paint (g);
            benchmark::ClobberMemory();
        }
    }

    void timerTick (benchmark::State& state, float scale)
    {
        KorvaneAudioProcessor processor;
        processor.setPlayConfigDetails (2, 2, 48000.0, 512);
        processor.valueTreeState.state.setProperty ("uiScale", scale, nullptr);
        OnScreenEditor editor (processor);
        int n = 0;

        for (auto _ : state)
        {
            ++n;
            KorvaneProcessorProbe::push (processor, { 0.3f * (float) (n % 7) / 7.0f, n % 5 == 0 ? 1.0f : 0.0f, n % 30 == 0 });
            editor.timerCallback();
            editor.peer().repainted.clear();
        }
    }
}

BENCHMARK_CAPTURE (detectorPaint, scale_1_0, 1.0f, Paint::whole)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (detectorPaint, scale_1_5, 1.5f, Paint::whole)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (detectorPaint, plot_area_scale_1_0, 1.0f, Paint::plotArea)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (detectorPaint, plot_area_scale_1_5, 1.5f, Paint::plotArea)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (detectorPaint, floor_scale_1_0, 1.0f, Paint::floorOnly)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (detectorPaint, floor_scale_1_5, 1.5f, Paint::floorOnly)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (timerTick, scale_1_0, 1.0f)->Unit (benchmark::kMicrosecond);
BENCHMARK_CAPTURE (timerTick, scale_1_5, 1.5f)->Unit (benchmark::kMicrosecond);
