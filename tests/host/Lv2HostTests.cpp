// The built LV2 bundle as Linux hosts see it: through JUCE's LV2 hosting
// (which reads the bundle with lilv) and through lilv's own lv2info.

#include "HostExpectations.h"

using namespace korvane::host;

namespace
{
class Lv2Host : public ::testing::Test
{
protected:
    void SetUp() override
    {
        instance = createInstance (format, KORVANE_LV2_BUNDLE, &description);
        ASSERT_NE (instance, nullptr);
    }

    juce::LV2PluginFormat format;
    juce::PluginDescription description;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};
} // namespace

TEST_F (Lv2Host, DescribesAnEffectNamedKorvane)
{
    EXPECT_EQ (description.name, juce::String ("KORVANE"));
    EXPECT_EQ (description.fileOrIdentifier, juce::String (lv2Uri));
    EXPECT_EQ (instance->getName(), juce::String ("KORVANE"));
}
