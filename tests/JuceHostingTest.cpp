// SPDX-License-Identifier: GPL-3.0-or-later
// Loads the built Mirrowen.vst3 through JUCE's own VST3 hosting, the way a
// JUCE-based DAW does: scan the bundle, create instances, negotiate buses,
// change parameters from the host side and play blocks.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "support/DefaultFolds.h"
#include "support/FloatBits.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
// The largest block announced in prepareToPlay; blocks played afterwards have to stay within it,
// as the 64 samples of playRamp do.
constexpr int blockSize = 512;

// Drive at 0 dB is unity gain, so only the fold shapes these.
const std::vector<FoldCase> unityDriveCases
{
    { 1.5f,  0.5f },
    { 2.0f,  0.0f },
    { 3.0f, -1.0f },
};

// What a host should see of one parameter.
struct ParameterCase
{
    const char* name;
    const char* label;
    // On the host's scale of 0 to 1: 12 dB in Drive's range of 0 to 36 is 1/3, and 0 dB in
    // Output's range of -36 to 12 is 36 / 48 = 0.75.
    float defaultValue;
};

// What the host lists first, in this order; the client's bypass comes after.
const std::vector<ParameterCase> pluginParameters
{
    { "Drive",  "dB", 1.0f / 3.0f },
    { "Bias",   "",   0.5f        },
    { "Mix",    "%",  1.0f        },
    { "Output", "dB", 0.75f       },
};


using ::describe;

// An overload for channel sets beside the global one for samples. Declaring it here would hide the
// global name, which is why the using declaration comes first.
std::string describe (const juce::AudioChannelSet& set)
{
    return set.getDescription().toStdString();
}

// One input bus and one output bus, the shape of each layout that these tests ask for.
juce::AudioProcessor::BusesLayout makeLayout (const juce::AudioChannelSet& input, const juce::AudioChannelSet& output)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (input);
    layout.outputBuses.add (output);
    return layout;
}

// Returns the first parameter with exactly this name, or nullptr. The plug-in keeps ownership, so
// the pointer is good as long as the instance lives. Callers assert that it isn't null before they
// use it.
juce::AudioProcessorParameter* findParameter (juce::AudioProcessor& plugin, const juce::String& name)
{
    for (auto* parameter : plugin.getParameters())
        if (parameter->getName (100) == name)
            return parameter;

    return nullptr;
}

// Plays one block with the same inputs in every channel and checks every
// output sample bit for bit; the fold is exact, so no tolerance is allowed.
void expectPlayback (juce::AudioPluginInstance& plugin, int numChannels, const std::vector<FoldCase>& cases)
{
    // Each case takes one sample position, so a whole table goes through in a single block. This
    // works because a sample's result doesn't depend on its neighbours. The caller has to prepare
    // the plug-in first, with a layout of numChannels.
    const auto numSamples = (int) cases.size();
    juce::AudioBuffer<float> buffer (numChannels, numSamples);

    for (int channel = 0; channel < numChannels; ++channel)
        for (int i = 0; i < numSamples; ++i)
            buffer.setSample (channel, i, cases[(size_t) i].input);

    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);

    for (int channel = 0; channel < numChannels; ++channel)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            const auto& c = cases[(size_t) i];
            const auto actual = buffer.getSample (channel, i);

            // Compares the bit patterns as integers, so 0.0 and -0.0 count as different. The check
            // isn't fatal, which lets one run show all the wrong samples.
            EXPECT_EQ (bitsOf (actual), bitsOf (c.expected))
                << "channel " << channel << " of " << numChannels << ", input " << describe (c.input)
                << ": expected " << describe (c.expected) << ", actual " << describe (actual);
        }
    }
}

//==============================================================================
class JuceHostingTest : public testing::Test
{
protected:
    // Scans the bundle anew for each test. GoogleTest leaves out the test body when a fatal check
    // fails here, so the tests can rely on exactly one description.
    void SetUp() override
    {
        // Checked apart from the scan, so that a wrong path isn't mistaken for a bundle in which
        // no plug-in was found.
        ASSERT_TRUE (juce::File (MIRROWEN_BUNDLE).exists()) << "no bundle at " << MIRROWEN_BUNDLE;

        format.findAllTypesForFile (descriptions, MIRROWEN_BUNDLE);
        ASSERT_EQ (descriptions.size(), 1) << "plug-ins found in " << MIRROWEN_BUNDLE;
    }

    // Relies on SetUp having found its one entry; getFirst gives nullptr for an empty array.
    const juce::PluginDescription& description() const   { return *descriptions.getFirst(); }

    // Each call makes a separate instance, which the caller owns.
    std::unique_ptr<juce::AudioPluginInstance> createInstance()
    {
        juce::String error;
        auto instance = format.createInstanceFromDescription (description(), sampleRate, blockSize, error);
        // Not fatal, because GoogleTest's fatal checks work just in functions that return void.
        // Callers therefore repeat the null check with ASSERT_NE before they touch the instance.
        EXPECT_NE (instance, nullptr) << "creating the instance failed: " << error.toStdString();
        return instance;
    }

    // Instances are locals of the test bodies, so they are gone before the format that created
    // them.
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

//==============================================================================
TEST_F (JuceHostingTest, scanFindsOneEffectWithTheProductIdentity)
{
    const auto& d = description();

    EXPECT_EQ (d.name.toStdString(), "Mirrowen");
    EXPECT_EQ (d.manufacturerName.toStdString(), "Tallowby");
    EXPECT_TRUE (d.category.contains ("Fx")) << "category: " << d.category.toStdString();
    EXPECT_EQ (d.version.toStdString(), MIRROWEN_VERSION);
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.pluginFormatName.toStdString(), "VST3");

    // A JUCE host reads the bundle's moduleinfo.json where there is one,
    // which has no channel counts, and leaves them unknown (0) until it
    // creates an instance, which then reports stereo (see below); without
    // one (the cross-built module) it loads the module to read its buses.
    const auto scannedFromModuleInfo
        = juce::File (MIRROWEN_BUNDLE).getChildFile ("Contents/Resources/moduleinfo.json").existsAsFile();
    const auto expectedChannels = scannedFromModuleInfo ? 0 : 2;

    EXPECT_EQ (d.numInputChannels, expectedChannels);
    EXPECT_EQ (d.numOutputChannels, expectedChannels);
}

TEST_F (JuceHostingTest, instanceAnswersAsAnEffectWithoutLatencyTailOrMidi)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    EXPECT_EQ (plugin->getName().toStdString(), "Mirrowen");
    EXPECT_EQ (plugin->getTailLengthSeconds(), 0.0);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
    EXPECT_FALSE (plugin->supportsDoublePrecisionProcessing());
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);

    // Latency is asked for again afterwards because a plug-in may report a new value while it
    // prepares.
    plugin->prepareToPlay (sampleRate, blockSize);
    EXPECT_EQ (plugin->getLatencySamples(), 0) << "after prepareToPlay";
}

TEST_F (JuceHostingTest, hostListsFourContinuousParametersThenTheClientsBypass)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    const auto& parameters = plugin->getParameters();
    // Fatal, since the loop below indexes the host's list by position. The extra one is the
    // bypass.
    ASSERT_EQ (parameters.size(), (int) pluginParameters.size() + 1);

    for (size_t i = 0; i < pluginParameters.size(); ++i)
    {
        const auto& expected = pluginParameters[i];
        const auto* parameter = parameters[(int) i];

        EXPECT_EQ (parameter->getName (100).toStdString(), expected.name) << "parameter " << i;
        EXPECT_EQ (parameter->getLabel().toStdString(), expected.label) << expected.name;
        // The tolerance leaves room for rounding as the value passes through the VST3 layer; 1/3
        // has no exact float.
        EXPECT_NEAR (parameter->getDefaultValue(), expected.defaultValue, 1.0e-6) << expected.name;
        EXPECT_NEAR (parameter->getValue(), expected.defaultValue, 1.0e-6) << expected.name << " of a new instance";
        EXPECT_FALSE (parameter->isDiscrete()) << expected.name;
        EXPECT_TRUE (parameter->isAutomatable()) << expected.name;
    }

    // May be null for a plug-in without a bypass, hence the fatal check before it is used.
    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);
    // Compares pointers: the bypass must be the very object at the end of the list, not just one
    // of the same name.
    EXPECT_EQ (bypass, parameters.getLast()) << "bypass is listed after the plug-in's parameters";
    EXPECT_EQ (bypass->getName (100).toStdString(), "Bypass");
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f) << "bypass is off by default";
}

//==============================================================================
TEST_F (JuceHostingTest, stereoPlaybackFoldsBothChannelsAtTheDefaults)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    // No layout is requested here, so this plays through the stereo buses that a new instance
    // comes with.
    plugin->prepareToPlay (sampleRate, blockSize);
    expectPlayback (*plugin, 2, defaultSettingsCases);
}

TEST_F (JuceHostingTest, monoPlaybackFoldsTheOneChannel)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    // The layout is settled before prepareToPlay, as JUCE expects. Fatal, because a one-channel
    // buffer doesn't fit an instance that stayed stereo.
    ASSERT_TRUE (plugin->setBusesLayout (makeLayout (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 1);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 1);

    plugin->prepareToPlay (sampleRate, blockSize);
    expectPlayback (*plugin, 1, defaultSettingsCases);
}

TEST_F (JuceHostingTest, layoutRequestsAreAcceptedOnlyWhenInputMatchesMonoOrStereoOutput)
{
    struct LayoutCase
    {
        juce::AudioChannelSet input, output;
        bool accepted;
    };

    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto lcr = juce::AudioChannelSet::createLCR();

    // Matching input and output isn't enough: the three-channel pair matches and must still be
    // refused. The two mixed pairs use accepted widths and fail because they differ.
    const LayoutCase cases[]
    {
        { stereo, stereo, true  },
        { mono,   mono,   true  },
        { mono,   stereo, false },
        { stereo, mono,   false },
        { lcr,    lcr,    false },
    };

    for (const auto& c : cases)
    {
        // A new instance for each case, so that an earlier accepted layout can't influence the
        // next answer.
        auto plugin = createInstance();
        ASSERT_NE (plugin, nullptr);

        // Taken before the request, because a refusal has to leave the layout as it was.
        const auto before = plugin->getBusesLayout();
        const auto requested = makeLayout (c.input, c.output);
        const auto context = describe (c.input) + " in, " + describe (c.output) + " out";

        EXPECT_EQ (plugin->setBusesLayout (requested), c.accepted) << context;

        if (c.accepted)
            EXPECT_TRUE (plugin->getBusesLayout() == requested) << context << " was accepted but not applied";
        else
            EXPECT_TRUE (plugin->getBusesLayout() == before) << context << " was refused but changed the layout";
    }
}

//==============================================================================
TEST_F (JuceHostingTest, hostSideDriveChangeReachesTheNextBlock)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    auto* drive = findParameter (*plugin, "Drive");
    ASSERT_NE (drive, nullptr);

    plugin->prepareToPlay (sampleRate, blockSize);
    // 0 on the host's scale is 0 dB, a gain of 1. It is set after prepareToPlay, so the change has
    // to reach a plug-in that is already prepared. At the default 12 dB, input 1.5 would come out
    // near 0.028 instead of 0.5.
    drive->setValueNotifyingHost (0.0f);
    EXPECT_EQ (drive->getValue(), 0.0f);

    expectPlayback (*plugin, 2, unityDriveCases);
}

TEST_F (JuceHostingTest, hostBypassPassesTheInputThroughUnchanged)
{
    auto plugin = createInstance();
    ASSERT_NE (plugin, nullptr);

    auto* bypass = plugin->getBypassParameter();
    ASSERT_NE (bypass, nullptr);

    std::vector<FoldCase> dryCases;

    // Takes the inputs of the default table and expects each one back as it went in. Drive stays
    // at 12 dB, so a bypass that did nothing would show up as folded samples.
    for (const auto& c : defaultSettingsCases)
        dryCases.push_back ({ c.input, c.input });

    plugin->prepareToPlay (sampleRate, blockSize);
    bypass->setValueNotifyingHost (1.0f);
    expectPlayback (*plugin, 2, dryCases);
}

TEST_F (JuceHostingTest, twoInstancesKeepTheirOwnParameters)
{
    auto changed = createInstance();
    auto untouched = createInstance();
    ASSERT_NE (changed, nullptr);
    ASSERT_NE (untouched, nullptr);

    auto* changedDrive = findParameter (*changed, "Drive");
    auto* untouchedDrive = findParameter (*untouched, "Drive");
    ASSERT_NE (changedDrive, nullptr);
    ASSERT_NE (untouchedDrive, nullptr);

    changed->prepareToPlay (sampleRate, blockSize);
    untouched->prepareToPlay (sampleRate, blockSize);

    // Both instances are prepared by now, so a value shared between them would show in the other
    // one's parameter and also in its sound.
    changedDrive->setValueNotifyingHost (0.0f);
    EXPECT_NEAR (untouchedDrive->getValue(), 1.0f / 3.0f, 1.0e-6) << "Drive of the other instance";

    expectPlayback (*changed, 2, unityDriveCases);
    expectPlayback (*untouched, 2, defaultSettingsCases);
}

//==============================================================================
// Plays the same stereo block through a plug-in: a ramp over the whole fold
// range, reversed in the right channel.
juce::AudioBuffer<float> playRamp (juce::AudioPluginInstance& plugin)
{
    constexpr int numSamples = 64;
    juce::AudioBuffer<float> buffer (2, numSamples);

    for (int i = 0; i < numSamples; ++i)
    {
        // Runs from -2 at i = 0 to 2 at i = 63 in steps of about 0.063; dividing by 63 and not 64
        // is what makes the last sample reach 2.
        const auto value = -2.0f + 4.0f * (float) i / (float) (numSamples - 1);
        buffer.setSample (0, i, value);
        // Mirroring the ramp gives the channels different content, so swapped channels or one
        // copied over the other would be noticed.
        buffer.setSample (1, numSamples - 1 - i, value);
    }

    juce::MidiBuffer midi;
    plugin.processBlock (buffer, midi);
    return buffer;
}

TEST_F (JuceHostingTest, stateSavedByOneInstanceReopensInAFreshOne)
{
    // Drive 30 dB, Bias -0.25, Mix 40 %, Output -6 dB.
    const struct { const char* name; float value; } settings[]
    {
        { "Drive",  30.0f / 36.0f },
        { "Bias",   0.375f },
        { "Mix",    0.4f },
        { "Output", 0.625f },
    };

    // The four values above all differ from the defaults, so a fresh instance that ignored the
    // state would fail. Drive, for example, would stay at 0.333 instead of 0.833.
    auto original = createInstance();
    ASSERT_NE (original, nullptr);

    for (const auto& setting : settings)
    {
        auto* parameter = findParameter (*original, setting.name);
        ASSERT_NE (parameter, nullptr) << setting.name;
        parameter->setValueNotifyingHost (setting.value);
    }

    juce::MemoryBlock state;
    original->getStateInformation (state);

    // Created after the state was saved and given nothing but that state, so whatever it shares
    // with the original has come through the saved bytes.
    auto reopened = createInstance();
    ASSERT_NE (reopened, nullptr);
    reopened->setStateInformation (state.getData(), (int) state.getSize());

    for (const auto& setting : settings)
    {
        auto* parameter = findParameter (*reopened, setting.name);
        ASSERT_NE (parameter, nullptr) << setting.name;
        EXPECT_NEAR (parameter->getValue(), setting.value, 1.0e-6) << setting.name << " after reopening";
    }

    const auto& originalParameters = original->getParameters();
    const auto& reopenedParameters = reopened->getParameters();
    ASSERT_EQ (reopenedParameters.size(), originalParameters.size());

    // Covers the whole list, including the bypass, which the table of settings leaves out.
    for (int i = 0; i < originalParameters.size(); ++i)
        EXPECT_NEAR (reopenedParameters[i]->getValue(), originalParameters[i]->getValue(), 1.0e-6)
            << originalParameters[i]->getName (100) << " of the reopened instance against the original";

    // Both are prepared with the same rate and block size, after the state is in place, so the
    // saved settings remain the one thing the comparison depends on.
    original->prepareToPlay (sampleRate, blockSize);
    reopened->prepareToPlay (sampleRate, blockSize);

    const auto expected = playRamp (*original);
    const auto actual = playRamp (*reopened);

    for (int channel = 0; channel < expected.getNumChannels(); ++channel)
    {
        for (int i = 0; i < expected.getNumSamples(); ++i)
        {
            // Stricter than the tolerance used for the parameters. 30 dB is a gain of about 31.6,
            // so the ramp sweeps y from about -63.5 to 63 across many folds, and a slight error in
            // a restored value would change the bits.
            EXPECT_EQ (bitsOf (actual.getSample (channel, i)), bitsOf (expected.getSample (channel, i)))
                << "channel " << channel << ", sample " << i
                << ": original " << describe (expected.getSample (channel, i))
                << ", reopened " << describe (actual.getSample (channel, i));
        }
    }
}

} // namespace
