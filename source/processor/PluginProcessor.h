#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_dsp/juce_dsp.h>

#include "AttackSearch.h"
#include "HitEventQueue.h"
#include "LearnSession.h"
#include "LearnTap.h"
#include "RecentInput.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <vector>

// One processor per plug-in instance. The whole engine state lives in plain
// members below, in the order the per-sample code touches them; nothing is
// allocated once prepareToPlay has sized the buffers.
class KorvaneAudioProcessor : public juce::AudioProcessor
{
public:
    // One point of the editor's scrolling display, 60 per second.
    struct UiPoint
    {
        float level = 0.0f; // display level, linear amplitude
        float gain = 0.0f;  // highest gate gain within the point's interval
        bool hit = false;   // a hit was taken within the point's interval
    };

    static constexpr int uiFifoCapacity = 256;

    KorvaneAudioProcessor();
    ~KorvaneAudioProcessor() override;

    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;         // double precision stays the base's
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;
    juce::AudioProcessorParameter* getBypassParameter() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;
    void getStateInformation (juce::MemoryBlock& destination) override;
    void setStateInformation (const void* data, int size) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // The VST3 and LV2 builds process without the callback lock (it costs a
    // priority-inheriting mutex per block), so neither may be used to keep
    // processing out: exchange data with the audio thread without locks.
    void suspendProcessing (bool) = delete;
    const juce::CriticalSection& getCallbackLock() const = delete;

    static juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

    // Copies up to `maximum` waiting display points, oldest first; message thread only.
    int pullUiPoints (UiPoint* destination, int maximum);
    int getNumUiPointsReady() const noexcept { return uiFifo.getNumReady(); }

    int getLookaheadSamples() const noexcept { return lookaheadSamples; }

    /** The latency to report: the look-ahead, or none with "live" On. */
    int latencyForLive() const noexcept;

    // True while "key" asks for the external key but the last block had none
    // (the key bus disabled by the host, or absent), so the detector fell back
    // to the main input. Any thread.
    bool isKeyMissing() const noexcept { return keyMissing.load (std::memory_order_relaxed); }

    using HitEvent = korvane::HitEvent;

    /** Copies up to `maximum` waiting hit events, oldest first. One reader
        thread only. An event is published once its 5 ms peak window has been
        processed, that is some look-ahead after the hit was taken. */
    int pullHitEvents (HitEvent* destination, int maximum) noexcept { return hitEvents.pull (destination, maximum); }

    /** Hit events lost because nobody drained the queue in time. */
    uint64_t getNumDroppedHitEvents() const noexcept { return hitEvents.getNumDropped(); }

    /** Publishes the hits whose peak window has not been fully processed yet,
        with the peak seen so far; for an offline render after its last block.
        Never call it while blocks are being processed. */
    void finishPendingHits() noexcept;

    /** Places every hit event's onset on the start of its attack, as MIDI
        Out places its notes, even with MIDI Out off (the hit map wants the
        same onsets). Any thread; takes effect from the next block. */
    void setHitPlacement (bool on) noexcept { hitPlacementWanted.store (on, std::memory_order_relaxed); }

    /** Notes lost because more were waiting than the queue holds (a flood of
        notes in). Any thread. */
    uint64_t getNumDroppedNotes() const noexcept { return droppedNotes.load (std::memory_order_relaxed); }

    juce::AudioProcessorValueTreeState valueTreeState;

    /** LEARN's candidates from the trigger envelope (LearnTap.h). While it
        listens the engine runs its plain path, whose output is the same. */
    korvane::LearnTap& getLearnTap() noexcept { return *learnTap; }

    /** LEARN's run (LearnSession.h). The processor owns it, so that a run
        started in the editor finishes and applies with the editor closed.
        Message thread. */
    korvane::LearnSession& getLearnSession() noexcept { return *learnSession; }

private:
    void processCore (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi, bool bypassed);
    // Where the trigger notes of a block fall, in "MIDI" mode.
    struct NoteHits
    {
        const int* offsets = nullptr; // sorted sample offsets in the block; null: the detector opens the gate
        int count = 0;
    };
    void processAudio (juce::AudioBuffer<float>& buffer, bool bypassed, NoteHits notes);
    void updateDetectorFilter (float hpfHz);
    void updateLowPass (float lpfHz);
    void updateReleaseLengths (float releaseMs);

    // What the gain stage does with the two channels; chosen once per block so
    // the per-sample loop carries no branch on it.
    enum class Route
    {
        mono,
        stereo,
        sideOnly,
        sideListen,
        keyListenMono,  // the detection signal instead of the gated audio
        keyListenStereo
    };

    // Values derived from the parameters once per block.
    struct BlockValues
    {
        float thresholdGain = 0.0f;
        float floorGain = 0.0f;
        float riseGain = 0.0f;
        int openSamples = 1;
        int retriggerSamples = 0;
        float depthFloor = 0.0f;
        float outputTarget = 1.0f;
        float outputStep = 0.0f;
        float bypassTarget = 0.0f;
        float attackStep = 1.0f;      // 1 / attackSamples
        float releaseStep = 1.0f;     // 1 / releaseSamples
        float tailReleaseStep = 1.0f; // 1 / the tail's closing length
        float liveTarget = 0.0f;      // 1 with "live" On: the gate hears and gates the input undelayed
    };

    // Per-sample values worked out ahead of the main loop for up to 256
    // samples: everything that depends on the input alone.
    struct Stretch
    {
        static constexpr int length = 256;
        float delayed0[length], delayed1[length];
        float envelope[length];      // trigger envelope
        float lowestEnvelope[length]; // its minimum over the history window
        float displayEnvelope[length];
        float detection[length];      // the detection signal through the look-ahead, for key listen
        float detectorInput[length];  // what the detector hears
        int firstHistorySlot = 0;     // history slot of the stretch's first sample
        int64_t firstStamp = 0;       // sampleCounter of the stretch's first sample

        // A shelf whose amount stays 0 over the stretch (the tail following
        // the gain) needs nothing from the detector, so it rides in the
        // detector's loop: which signal it shelves, and what it returns
        // (interleaved for the two channels).
        enum class FlatShelf { none, channels, side, mono };
        FlatShelf flatShelf = FlatShelf::none;
        float shelved[2 * length];
    };

    // Where the detector listens during one stretch: the main input, or the
    // key bus's channels (one or two), whose mean it hears.
    struct DetectorSource
    {
        const float* key0 = nullptr;
        const float* key1 = nullptr;
    };

    // The detector's recurrences, one sample at a time: the trigger section,
    // the optional low-pass section and the peak envelope, the display section
    // with its one-pole high-pass and envelope. The loop and the silence check
    // run this same code.
    struct DetectorCoefficients
    {
        float tb0, tb1, tb2, ta1, ta2; // trigger section
        float lb0, lb1, lb2, la1, la2; // low-pass section
        float db0, db1, db2, da1, da2; // display section
        float envelopeRelease, lowPass;
    };
    struct DetectorState
    {
        float t0, t1, v0, v1, u0, u1, envelope, displayEnvelope, lowPass;
    };
    // Returns the detection signal (what key listen plays).
    template <bool withLowPass>
    static float detectorStep (float x, DetectorState& s, const DetectorCoefficients& k) noexcept;
    template <bool withLowPass>
    static float triggerStep (float x, DetectorState& s, const DetectorCoefficients& k) noexcept;
    static void displayStep (float y, DetectorState& s, const DetectorCoefficients& k) noexcept;
    // The detector two sections at a time, step by step (SSE builds only).
    template <bool keepDetection, bool withHistory>
    struct PairedDetector;
    using AheadDetector = PairedDetector<false, false>; // the next stretch's, stepped beside this one's shelf
    template <bool keepDetection, bool withHistory>
    PairedDetector<keepDetection, withHistory> startPairs (Stretch& out, const float* input, int numSamples,
                                                           DetectorState&, const DetectorCoefficients&,
                                                           float* detection) noexcept;
    template <bool keepDetection, bool withHistory>
    void finishPairs (PairedDetector<keepDetection, withHistory>&, DetectorState&, const DetectorCoefficients&) noexcept;
    void startAhead (const float* left, const float* right, DetectorSource key, int numSamples, Stretch& out,
                     AheadDetector& ahead, DetectorState&) noexcept;
    void finishAhead (AheadDetector& ahead, DetectorState&) noexcept;
    bool pairsServe() const noexcept;
    void feedStretch (const float* left, const float* right, DetectorSource key, int numSamples, Stretch& out) noexcept;
    void keepEnvelopeHistory (const float* envelope, float* lowest, int numSamples) noexcept;
    template <bool stereo>
    static bool delayCleanStretch (float* ring0, float* ring1, int length, int pos, const float* in0, const float* in1,
                                   float* out0, float* out1, float* detectorInput, int numSamples) noexcept;
    void containWildAudio (float* left, float* right, int numSamples) noexcept;
    DetectorCoefficients detectorCoefficients() const noexcept;
    DetectorState detectorState() const noexcept;
    void setDetectorState (const DetectorState&) noexcept;

    template <bool withLowPass, bool keepDetection>
    void runLookaheadAndFilters (const float* left, const float* right, DetectorSource key, int numSamples,
                                 Stretch& out) noexcept;
    // The gain stage's state and its constants of the block.
    struct GainState
    {
        float tail, k, p0, q0, p1, q1, outGain, mix;
    };
    struct GainConstants
    {
        float crossover, depthFloor, openRange, tailReleaseStep, outputStep, bypassTarget, bypassStep;
    };
    template <Route route, bool bypassSettled>
    static void gainStageStep (float d0, float d1, float detection, float g, GainState& s, const GainConstants& k,
                               float& out0, float& out1) noexcept;
    // The same stage in two parts: everything before the bypass crossfade, and
    // with the crossfade at rest, the crossfade over a stretch.
    template <Route route>
    static void gainStageWet (float d0, float d1, float detection, float g, GainState& s, const GainConstants& k,
                              float& wet0, float& wet1) noexcept;
    template <Route route>
    static void crossfadeStretch (const float* d0, const float* d1, const float* wet0, const float* wet1, float mix,
                                  float* out0, float* out1, int n) noexcept;
    GainConstants gainConstants (const BlockValues&) const noexcept;
    GainState gainState() const noexcept;
    void setGainState (const GainState&) noexcept;
    template <Route route, bool bypassSettled>
    void runSamples (float* left, float* right, int numSamples, const BlockValues& block, const Stretch& scratch) noexcept;

    // The gate pass in parts, for the routes that gate audio with the bypass
    // crossfade at rest: the state machine writes the gain (and unless it
    // follows the gain, the tail) of each sample, then the gain stage runs
    // over the whole stretch.
    struct GateRun
    {
        int state, counter, holdOff;
        float gain;
        bool hit;
        float tail;
    };
    GateRun gateRun() const noexcept;
    void setGateRun (const GateRun&) noexcept;
    // The display producer's running state: the segment being measured and
    // the point being gathered.
    struct DisplayRun
    {
        int segmentCount, segmentWrite, pointCount;
        float segmentMax, levelPeak, gainPeak;
    };
    DisplayRun displayRun() const noexcept;
    void setDisplayRun (const DisplayRun&) noexcept;
    bool takeHit (int i, const Stretch& scratch, const BlockValues& block, int& state, int& counter) noexcept;
    // A note-on is a hit with its onset on its own sample; a detected hit's
    // onset is searched back in the envelope's history.
    bool takeHitAt (int historySlot, int64_t stamp, float envelope, const BlockValues& block, int& state,
                    int& counter, bool fromNote = false) noexcept;
    // The hit rule: at or above the threshold, and risen enough above the
    // lowest envelope of the last 30 ms.
    static bool hitRule (float envelope, float lowestEnvelope, const BlockValues& block) noexcept
    {
        return envelope >= block.thresholdGain && envelope * block.riseGain >= lowestEnvelope;
    }
    // One sample of the gate: hold-off, a hit where the rule (or a note)
    // says so, state machine and gain ramp.
    void stepGate (GateRun& run, bool hitHere, float envelope, int historySlot, int64_t stamp,
                   const BlockValues& block, bool fromNote = false) noexcept;
    // The whole engine one sample at a time: what every fast path is held to.
    // It alone opens the gate on notes.
    template <Route route>
    void runPlainPath (float* left, float* right, DetectorSource key, int numSamples, const BlockValues& block,
                       int stretch, NoteHits notes) noexcept;
    template <bool keepDetection>
    void rideFlatShelf (Stretch& out, PairedDetector<keepDetection, true>& detector) noexcept;
    template <bool withTail>
    void runGate (int from, int to, const BlockValues& block, const Stretch& scratch, GateRun& run, float* gains,
                  float* tails) noexcept;
    template <Route route>
    static void gainStagePasses (const float* gains, const float* tails, const Stretch& scratch, int numSamples,
                                 GainState& s, const GainConstants& k, float* left, float* right,
                                 AheadDetector* ahead) noexcept;
    template <Route route, bool tailFollowsGain, bool withAhead>
    static void shelfPass (const float* gains, const float* tails, const Stretch& scratch, int numSamples,
                           GainState& s, const GainConstants& k, float* shelved, AheadDetector* ahead) noexcept;
    bool runSilence (float* left, float* right, int numSamples, const BlockValues& block, Route route) noexcept;
    int scheduleOpening (int historySlot, float envelope, const BlockValues& block, int& onsetBack) const noexcept;
    void publishUiPoint (float levelPeak, float gainPeak, bool hit, int segmentWrite) noexcept;
    void noteHit (int64_t onsetSample, int64_t takenAt, float detectorLevel, bool fromNote) noexcept;
    void trackHitPeaks (const Stretch& scratch, int numSamples) noexcept;

    // Hits as notes and notes as hits (HitNotes.cpp): what a block's MIDI
    // asks for, the input kept for placing hits, and after each stretch, the
    // hits placed, voiced and their notes sent when due.
    void readTriggerNotes (const juce::MidiBuffer& midi, int numSamples, int64_t blockStart) noexcept;
    void keepRecentInput (const float* left, const float* right, int numSamples, int64_t firstStamp) noexcept
    {
        if (placingHits)
            recentInput.write (left, right, numSamples, firstStamp);
    }
    void serveHitNotes (juce::MidiBuffer& midi, int64_t blockStart, int64_t upTo) noexcept;
    void placeAndVoiceHits (int64_t upTo) noexcept;
    void queueNote (int64_t stamp, juce::uint8 status, juce::uint8 note, juce::uint8 velocity) noexcept;
    // A hit's note-on at `noteAt` (the output's timeline), ending the last one's.
    void voiceHit (int64_t noteAt, float peak) noexcept;
    // How many samples the output runs behind the input: none in "live".
    int outputDelay() const noexcept { return liveGate ? 0 : lookaheadSamples; }
    // False where there was nothing to send: the note-off of a note not sounding.
    bool sendNote (juce::MidiBuffer& midi, int offset, juce::uint8 status, juce::uint8 note, juce::uint8 velocity) noexcept;
    void silenceSoundingNotes (juce::MidiBuffer& midi) noexcept;

    // The engine's fast paths. Each gives the same bits as the plain path it
    // stands in for; all of them clear is the plain path, which the tests
    // hold every one of them to. A path takes effect only with the ones it
    // builds on, and the SSE2 ones only where the build has SSE2.
    enum FastPath : unsigned
    {
        silencePath = 1u << 0,       // a silent block at rest skips the loop
        pairedDetector = 1u << 1,    // trigger and display sections in one vector (SSE2)
        gatePasses = 1u << 2,        // the gate's states over a stretch, then the gain stage over it (SSE2)
        detectorBesideShelf = 1u << 3, // the next stretch's detector beside this one's shelf (pairedDetector, gatePasses)
        shelfInDetector = 1u << 4,   // a flat shelf in the detector's spare lanes (pairedDetector, gatePasses)
        allFastPaths = (1u << 5) - 1
    };
    unsigned fastPaths = allFastPaths;
    bool uses (FastPath path) const noexcept { return (fastPaths & path) != 0; }

    // Engine state. Construction values give an engine that passes audio
    // through until prepareToPlay sizes the buffers.
    float currentSampleRate = 48000.0f;
    // The gate's states, as gateState holds them.
    enum GateState : int
    {
        gateIdle = 0,    // closed or closing, listening for a hit
        gatePending = 1, // a hit was taken; waiting for its opening to be due
        gateOpen = 2     // opening or open for the open time
    };
    int gateState = gateIdle;
    int gateCounter = 0;
    float gateGain = 0.0f;
    int attackSamples = 1;
    int releaseSamples = 1;
    float tailGain = 0.0f;
    int tailReleaseSamples = 1;
    juce::dsp::IIR::Filter<float> triggerFilter;
    juce::dsp::IIR::Filter<float> displayFilter;
    float triggerEnvelope = 0.0f;
    float envelopeReleaseCoeff = 0.0f;
    std::vector<float> segmentPeaks;
    int samplesPerSegment = 1;
    int segmentCounter = 0;
    int segmentWriteIndex = 0;
    int peakWindowSegments = 1;
    float segmentPeak = 0.0f;
    float displayEnvelope = 0.0f;
    float displayLowPass = 0.0f;
    float displayLowPassCoeff = 0.0f;
    juce::AbstractFifo uiFifo { uiFifoCapacity };
    std::array<UiPoint, uiFifoCapacity> uiPoints {};
    int samplesPerUiPoint = 800;
    int uiSampleCounter = 0;
    float uiLevelPeak = 0.0f;
    float uiGainPeak = 0.0f;
    bool uiHit = false;
    int retriggerCounter = 0;
    juce::AudioBuffer<float> delayBuffer;
    std::vector<float> envelopeHistory;
    // The envelope's minimum over the history window, which is the whole ring:
    // the minimum of the slots written in this cycle so far, and for each slot
    // the minimum from it to the end of the ring as the last cycle left it
    // (one more entry, +inf, past the end).
    std::vector<float> laterMinima;
    float cycleMinimum = 0.0f;
    int64_t sampleCounter = 0;
    int lookaheadSamples = 1;
    int historyLength = 1;
    int delayIndex = 0;
    int historyIndex = 0;
    int prerollSamples = 0;
    float shelfStates[4] {};
    float shelfAmount = 0.0f;
    float crossoverCoeff = 0.0f;
    float outputGain = 1.0f;
    float bypassMix = 0.0f;
    float bypassStep = 1.0f;
    // How far the gain stage's input has gone from the delayed input to the
    // undelayed one (0 look-ahead, 1 "live"). It moves at the bypass
    // crossfade's pace, so a switch while audio plays fades across the jump
    // in the delay instead of cutting it; only the plain path moves it.
    float liveMix = 0.0f;
    bool liveGate = false; // this block opens on the hit's own sample
    int preparedLookahead = 0; // the latency without "live": none until prepared
    float lastHpf = -1.0f;
    float lastRelease = -1.0f;

    // The block values carried from block to block, with the parameter values
    // they were derived from (NaN: not derived yet, so the first block derives all).
    BlockValues blockValues;
    struct DerivedFrom
    {
        float threshold = std::numeric_limits<float>::quiet_NaN();
        float open = std::numeric_limits<float>::quiet_NaN();
        float retrigger = std::numeric_limits<float>::quiet_NaN();
        float sensitivity = std::numeric_limits<float>::quiet_NaN();
        float output = std::numeric_limits<float>::quiet_NaN();
    };
    DerivedFrom derivedFrom;
    juce::AudioProcessorParameter* bypassParameter = nullptr;

    // The silence path: exact zeros counted at the input (the delay line is
    // silent once a look-ahead of them went in), and how many blocks it took.
    int quietSamples = 0;
    // Output samples still to come that may carry a sample above the wild
    // level: they are checked as they leave (containWildAudio).
    int wildAudioSamples = 0;
    bool historyAtRest = false;          // every history slot and minimum holds historyRestingEnvelope
    float historyRestingEnvelope = 0.0f;
    AheadDetector* detectorAlongside = nullptr; // the next stretch's, while this one's shelf runs
    int64_t silentBlocks = 0;

    // The detector's low-pass section, in the chain only below "Off".
    float lowPassCoefficients[5] {};
    float lowPassStates[2] {};
    float lastLpf = -1.0f;
    bool lowPassActive = false;

    // Key listen hears the detection signal through a look-ahead of its own,
    // so it stays aligned with everything else the host compensates.
    std::vector<float> detectionDelay;
    bool keyListenActive = false;
    std::atomic<bool> keyMissing { false };

    // The two states of each detector section. The per-sample code runs the
    // filters' recurrence itself, reading their coefficients once per stretch,
    // so the filters' own states stay unused.
    float triggerFilterStates[2] {};
    float displayFilterStates[2] {};

    // Hits waiting for the end of their peak window, oldest first. Hits are at
    // least an opening apart (2 ms or more) and a window lasts the look-ahead
    // plus 5 ms, so a few slots are plenty; a full ring publishes its oldest early.
    static constexpr int maxPendingHits = 8;
    struct PendingHit
    {
        HitEvent event;
        int64_t takenAt = 0;   // the sample on which the gate took it
        bool searched = false; // placed on its attack: its onset and peak come from recentInput
        bool placed = true;    // its onset is final
        bool voiced = true;    // its peak is measured and its note, if any, queued
        bool noteAtTake = false; // taken live: its note went out on the sample that took it
    };
    std::array<PendingHit, maxPendingHits> pendingHits {};
    int pendingHitHead = 0;
    int pendingHitCount = 0;
    int hitPeakSamples = 1; // 5 ms
    korvane::HitEventQueue hitEvents;
    bool learningBlock = false; // this block feeds learnTap
    std::unique_ptr<korvane::LearnTap> learnTap = std::make_unique<korvane::LearnTap>();
    // After the tap and the parameters, and gone before them.
    std::unique_ptr<korvane::LearnSession> learnSession;

    // Hits as notes. Stamps of notes out are the output's: a stamp's output
    // sample is the input sample a look-ahead earlier.
    std::atomic<bool> hitPlacementWanted { false };
    bool placingHits = false;    // this block keeps recentInput and places hits
    bool voicingHits = false;    // this block queues a note per hit ("MIDI Out" on, "Audio")
    bool notesOut = false;       // this block sends notes
    int triggerNote = 38;
    korvane::RecentInput recentInput;
    korvane::AttackSearch attackSearch;
    int64_t lastPlacedOnset = std::numeric_limits<int64_t>::min();
    int noteLengthSamples = 1;   // 20 ms
    static constexpr int maxTriggerNotes = 256; // note-ons of the trigger note in one block
    std::array<int, maxTriggerNotes> triggerNoteOffsets {};
    int numTriggerNotes = 0;
    struct QueuedNote
    {
        int64_t stamp;
        juce::uint8 status, note, velocity;
    };
    static constexpr int noteQueueSize = 256;
    std::array<QueuedNote, noteQueueSize> noteQueue {}; // in stamp order
    int noteQueueHead = 0, noteQueueCount = 0;
    // The note-off of the last hit's note: 20 ms after it, or at the next hit.
    QueuedNote heldNoteOff {};
    bool noteOffHeld = false;
    std::array<std::array<bool, 128>, 16> sounding {}; // notes sent on and not yet off, per channel
    int numSounding = 0;
    bool releaseAllNotes = false;
    std::atomic<uint64_t> droppedNotes { 0 };

    // Each parameter's atomic plain value, looked up once here so the audio
    // thread never searches by ID.
    struct RawParameters
    {
        std::atomic<float>* threshold = nullptr;
        std::atomic<float>* open = nullptr;
        std::atomic<float>* hpf = nullptr;
        std::atomic<float>* sensitivity = nullptr;
        std::atomic<float>* depth = nullptr;
        std::atomic<float>* retrigger = nullptr;
        std::atomic<float>* release = nullptr;
        std::atomic<float>* output = nullptr;
        std::atomic<float>* tail = nullptr;
        std::atomic<float>* target = nullptr;
        std::atomic<float>* listen = nullptr;
        std::atomic<float>* bypass = nullptr;
        std::atomic<float>* key = nullptr;
        std::atomic<float>* lpf = nullptr;
        std::atomic<float>* keylisten = nullptr;
        std::atomic<float>* note = nullptr;
        std::atomic<float>* midi = nullptr;
        std::atomic<float>* trigger = nullptr;
        std::atomic<float>* live = nullptr;
    };
    RawParameters raw;

    // Hosts hear of a latency change on the message thread: telling them
    // takes the listeners' lock, and the VST3 wrapper posts a message, so the
    // audio thread, which follows "live" from the next block, never does it.
    // The framework copies parameter values into the state tree on the
    // message thread; "live" reaching the tree reports the new latency, with
    // no timer of our own waking that thread.
    class LatencyFollower final : private juce::ValueTree::Listener
    {
    public:
        explicit LatencyFollower (KorvaneAudioProcessor& p) : processor (p) { processor.valueTreeState.state.addListener (this); }
        ~LatencyFollower() override { processor.valueTreeState.state.removeListener (this); }

    private:
        void valueTreePropertyChanged (juce::ValueTree& tree, const juce::Identifier&) override;
        void valueTreeRedirected (juce::ValueTree&) override { report(); }
        void report() { processor.setLatencySamples (processor.latencyForLive()); }

        KorvaneAudioProcessor& processor;
    };
    LatencyFollower latencyFollower { *this };

    friend struct KorvaneProcessorProbe; // read-only view for the engine tests

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KorvaneAudioProcessor)
};
