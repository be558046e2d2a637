// The plug-in's own threads while nothing happens, in the built LV2 loaded
// through JUCE's LV2 hosting. A Linux LV2 host leaves the plug-in's messages
// to the plug-in's message thread until it opens the editor; idle, that
// thread must sleep until a message or its stop arrives, not poll. Each time
// a thread blocks counts as a voluntary context switch of its task in /proc.
//
// (JUCE's VST3 hosting hands the plug-in a run loop, whereupon the plug-in
// stops its message thread and leaves its messages to the host.)

#include "HostExpectations.h"

#include <lv2/ui/ui.h>

#include <dlfcn.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>

using namespace korvane::host;

namespace
{
std::set<int> threadIds()
{
    std::set<int> ids;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc/self/task"), false, "*",
                                                              juce::File::findDirectories))
        ids.insert (entry.getFile().getFileName().getIntValue());
    return ids;
}

// The thread's voluntary context switches so far; -1 once it is gone.
long long voluntarySwitches (int tid)
{
    std::ifstream in ("/proc/self/task/" + std::to_string (tid) + "/status");
    for (std::string line; std::getline (in, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll (line.substr (line.find (':') + 1));
    return -1;
}
} // namespace

TEST (IdleLv2, ThePluginsThreadsSleepThroughAnIdleSecondAndUnloadingStopsThem)
{
    juce::LV2PluginFormat format;

    // JUCE's LV2 hosting starts threads of its own for any plug-in (its worker
    // polls every millisecond); loading another plug-in first starts them, so
    // that what loading ours adds is the plug-in's own.
    auto other = createInstance (format, "/usr/lib/lv2/a-delay.lv2");
    ASSERT_NE (other, nullptr) << "Ardour's a-delay (ardour-lv2-plugins)";
    const auto hostThreads = threadIds();

    auto instance = createInstance (format, KORVANE_LV2_BUNDLE);
    ASSERT_NE (instance, nullptr);

    // The value tree's flush timer starts at 10 Hz and slows to 2 Hz while
    // nothing changes; two seconds bring it near its slowest.
    std::this_thread::sleep_for (std::chrono::seconds (2));

    std::map<int, long long> first;
    for (auto tid : threadIds())
        if (hostThreads.count (tid) == 0)
            first[tid] = voluntarySwitches (tid);

    // Its message thread, and JUCE's timer thread, which the value tree's timer starts.
    ASSERT_FALSE (first.empty()) << "the plug-in starts its message thread";

    std::this_thread::sleep_for (std::chrono::seconds (1));

    std::map<int, long long> wakeUps;
    for (const auto& [tid, before] : first)
    {
        const auto after = voluntarySwitches (tid);
        ASSERT_GE (before, 0);
        ASSERT_GE (after, 0) << "thread " << tid << " ended while the plug-in was loaded";
        wakeUps[tid] = after - before;

        // About 1000 for a thread that polls every millisecond; JUCE's timer
        // thread looks at its timers every 100 ms by design.
        EXPECT_LE (wakeUps[tid], 50) << "thread " << tid;
    }

    // The message thread is the first that the plug-in starts (thread ids
    // grow): the wrapper starts it before it builds the processor. Sleeping,
    // it wakes only for the flush timer's few messages.
    const auto& [messageThread, messageWakeUps] = *wakeUps.begin();
    EXPECT_LE (messageWakeUps, 5) << "message thread " << messageThread;

    // Its stop wakes the message thread: unloading returns (or the test times
    // out) and the thread is gone once the system has reaped it.
    instance.reset();
    for (int i = 0; i < 100 && voluntarySwitches (messageThread) >= 0; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    EXPECT_LT (voluntarySwitches (messageThread), 0) << "the message thread outlived the plug-in";
}

TEST (IdleLv2, OpeningTheEditorStopsTheMessageThreadWithoutWaitingForAMessage)
{
    // A host that opens the editor makes the plug-in stop its message thread
    // and serve its messages from the host's idle calls. With no plug-in
    // instance there is no timer either, so nothing but the stop itself can
    // wake the sleeping thread: a stop that does not hangs here (and the test
    // times out). The UI is refused for want of instance access, as it
    // checks that after it has taken over the messages; it then hands them
    // back to the thread, which starts again.
    const auto binaries = juce::File (KORVANE_LV2_BUNDLE).findChildFiles (juce::File::findFiles, false, "*.so");
    ASSERT_EQ (binaries.size(), 1);

    auto* library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (library, nullptr) << dlerror();
    const auto descriptorOf = reinterpret_cast<const LV2UI_Descriptor* (*) (uint32_t)> (dlsym (library, "lv2ui_descriptor"));
    ASSERT_NE (descriptorOf, nullptr);
    const auto* ui = descriptorOf (0);
    ASSERT_NE (ui, nullptr);

    const LV2_Feature* const noFeatures[] = { nullptr };
    LV2UI_Widget widget = nullptr;
    EXPECT_EQ (ui->instantiate (ui, lv2Uri, KORVANE_LV2_BUNDLE, nullptr, nullptr, &widget, noFeatures), nullptr);

    dlclose (library);
}
