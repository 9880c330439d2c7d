// SPDX-License-Identifier: GPL-3.0-or-later
//
// One plug-in in three formats keeps one set of settings: a project saved
// with Mirrowen in any format and reopened with Mirrowen in any other keeps
// its four settings. Each format is driven by its own test host: settings are
// set through the format's parameters, saved as that format's host stores
// them, and the stored state is handed to a fresh instance of every format,
// which then plays a block, as a reopened project does, and saves again.
// This file defines the interface IDs the VST3 host asks for.
#define INIT_CLASS_IID

#include "tests/support/ClapTestHost.h"
#include "tests/support/Lv2TestHost.h"
#include "tests/support/StateBlobs.h"
#include "tests/support/Vst3TestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{

// Drive 27 dB, Bias -0.5, Mix 50 %, Output -12 dB: each is a plain value and
// an exact normalised one, so every format stores the same digits.
constexpr std::array<double, 4> plainSettings { 27.0, -0.5, 50.0, -12.0 };
constexpr std::array<double, 4> normalisedSettings { 0.75, 0.25, 0.5, 0.5 };
const auto settingsBlob = mirrowen::stateBlobWithValues ("27.0", "-0.5", "50.0", "-12.0");

constexpr uint32_t blockSize = 64;

// The plug-in's own blob at the start of what a format stores: the envelope
// says how long it is, and whatever a format adds follows it.
std::vector<char> pluginBlobIn (const std::vector<char>& stored)
{
    if (stored.size() < 8 || std::memcmp (stored.data(), "VC2!", 4) != 0)
        return stored;

    uint32_t textSize = 0;

    for (int i = 3; i >= 0; --i)
        textSize = (textSize << 8) | (uint8_t) stored[(size_t) (4 + i)];

    const auto blobSize = std::min (stored.size(), (size_t) 8 + textSize + 1);
    return { stored.begin(), stored.begin() + (std::ptrdiff_t) blobSize };
}

struct SilentStereoBlock
{
    std::array<std::vector<float>, 2> in { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    std::array<std::vector<float>, 2> out { std::vector<float> (blockSize), std::vector<float> (blockSize) };
    std::array<float*, 2> inputs { in[0].data(), in[1].data() };
    std::array<float*, 2> outputs { out[0].data(), out[1].data() };
};

//==============================================================================
// A format as its host meets it: what it stores after the settings are set
// through its parameters, and what it stores after it was handed a stored
// state and played a block.
struct Format
{
    const char* name;
    std::function<void (std::vector<char>&)> saveAtSettings;
    std::function<void (const std::vector<char>&, std::vector<char>&)> reopenAndSave;
};

//==============================================================================
namespace vst3
{
    using namespace mirrowen::vst3host;

    struct Insert : PluginInstance
    {
        ~Insert() override
        {
            remove();
            factory = nullptr;
            module.unload();
        }

        void open()
        {
            ASSERT_EQ (module.load (modulePathIn (MIRROWEN_BUNDLE)), "");
            factory = module.getFactory();
            ASSERT_NE (factory, nullptr);
            ASSERT_EQ (insert (*factory, host), "");
            ASSERT_EQ (startProcessing ((int32) blockSize), "");
        }

        std::vector<char> save()
        {
            MemoryStream stream;
            EXPECT_EQ (component->getState (&stream), kResultOk);
            return stream.bytes();
        }

        void playBlock()
        {
            SilentStereoBlock block;
            EXPECT_EQ (processBlock (*processor, block.inputs.data(), block.outputs.data(), 2, (int32) blockSize),
                       kResultOk);
        }

        Module module;
        IPtr<IPluginFactory> factory;
        HostApplication host;
    };

    void saveAtSettings (std::vector<char>& stored)
    {
        Insert plugin;
        ASSERT_NO_FATAL_FAILURE (plugin.open());

        ParameterChanges changes;

        for (int32 index = 0; index < 4; ++index)
        {
            Vst::ParameterInfo info {};
            ASSERT_EQ (plugin.controller->getParameterInfo (index, info), kResultOk);
            changes.add (info.id, normalisedSettings[(size_t) index]);
        }

        ASSERT_EQ (flushParameters (*plugin.processor, changes), kResultOk);
        stored = plugin.save();
    }

    void reopenAndSave (const std::vector<char>& stored, std::vector<char>& savedAgain)
    {
        Insert plugin;
        ASSERT_NO_FATAL_FAILURE (plugin.open());

        MemoryStream stream (stored);
        EXPECT_EQ (plugin.component->setState (&stream), kResultOk);
        plugin.playBlock();
        savedAgain = plugin.save();
    }
} // namespace vst3

//==============================================================================
namespace clap
{
    using namespace mirrowen::claphost;

    struct Opened
    {
        ~Opened()
        {
            plugin.destroy();
            module.unload();
        }

        void open()
        {
            ASSERT_EQ (module.load (MIRROWEN_CLAP), "");
            ASSERT_NE (module.getFactory(), nullptr);
            ASSERT_EQ (plugin.create (*module.getFactory(), host, "com.tallowby.mirrowen"), "");
        }

        void playBlock (const ParameterEvents& events)
        {
            SilentStereoBlock block;
            OutputEvents out;
            EXPECT_EQ (processBlock (*plugin.plugin, block.inputs.data(), block.outputs.data(), 2, blockSize,
                                     events.get(), out.get()),
                       CLAP_PROCESS_CONTINUE);
        }

        Module module;
        Host host;
        Instance plugin;
    };

    void saveAtSettings (std::vector<char>& stored)
    {
        Opened opened;
        ASSERT_NO_FATAL_FAILURE (opened.open());
        ASSERT_EQ (opened.plugin.start (blockSize), "");

        const auto infos = opened.plugin.parameterInfos();
        ASSERT_EQ (infos.size(), 4u);
        ParameterEvents events;

        for (size_t index = 0; index < 4; ++index)
            events.add (infos[index].id, plainSettings[index]);

        opened.playBlock (events);
        opened.plugin.stop();
        stored = opened.plugin.save();
    }

    void reopenAndSave (const std::vector<char>& stored, std::vector<char>& savedAgain)
    {
        Opened opened;
        ASSERT_NO_FATAL_FAILURE (opened.open());

        EXPECT_TRUE (opened.plugin.load (stored));
        ASSERT_EQ (opened.plugin.start (blockSize), "");
        opened.playBlock (ParameterEvents {});
        opened.plugin.stop();
        savedAgain = opened.plugin.save();
    }
} // namespace clap

//==============================================================================
namespace lv2
{
    using namespace mirrowen::lv2host;

    // LV2 keeps the blob as base64 text in one property; the host stores and
    // hands back that text, and the comparison is made on the blob inside.
    struct Opened
    {
        void open()
        {
            ASSERT_EQ (world.load (MIRROWEN_LV2_BUNDLE), "");
            ASSERT_EQ (plugin.instantiate ({}), "");
            plugin.connectAudio (block.inputs.data(), block.outputs.data());
            plugin.activate();
        }

        std::vector<char> save()
        {
            PropertyStore store;
            EXPECT_EQ (plugin.save (store), LV2_STATE_SUCCESS);
            const auto& text = store.properties[urids.map (stateKeyUri)].bytes;
            const auto blob = fromBase64Text (text.substr (0, text.find ('\0')));
            EXPECT_TRUE (blob.has_value()) << "stored text: " << text;
            return blob.value_or (std::vector<char> {});
        }

        UridMap urids;
        World world;
        Instance plugin { world, urids };
        SilentStereoBlock block;
    };

    void saveAtSettings (std::vector<char>& stored)
    {
        Opened opened;
        ASSERT_NO_FATAL_FAILURE (opened.open());

        for (size_t index = 0; index < 4; ++index)
            opened.plugin.control (parameterSymbols[index]) = (float) plainSettings[index];

        opened.plugin.run (blockSize);
        stored = opened.save();
    }

    // A host that keeps only the plug-in's state (a project moved from another
    // format has no port values to give) leaves the ports at their defaults.
    void reopenAndSave (const std::vector<char>& stored, std::vector<char>& savedAgain)
    {
        Opened opened;
        ASSERT_NO_FATAL_FAILURE (opened.open());

        PropertyStore store;
        store.properties[opened.urids.map (stateKeyUri)] = { toBase64Text (stored) + '\0',
                                                            opened.urids.map (LV2_ATOM__String),
                                                            LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE };
        EXPECT_EQ (opened.plugin.restore (store), LV2_STATE_SUCCESS);
        opened.plugin.run (blockSize);
        savedAgain = opened.save();
    }
} // namespace lv2

const Format formats[]
{
    { "VST3", vst3::saveAtSettings, vst3::reopenAndSave },
    { "CLAP", clap::saveAtSettings, clap::reopenAndSave },
    { "LV2",  lv2::saveAtSettings,  lv2::reopenAndSave },
};

std::string text (const std::vector<char>& blob)
{
    return blob.size() > 8 ? std::string (blob.begin() + 8, blob.end() - 1) : std::string (blob.begin(), blob.end());
}

} // namespace

//==============================================================================
TEST (CrossFormatState, everyFormatSavesTheSameBlobForTheSameSettings)
{
    for (const auto& format : formats)
    {
        std::vector<char> stored;
        format.saveAtSettings (stored);
        EXPECT_EQ (text (pluginBlobIn (stored)), text (settingsBlob)) << format.name;
    }
}

TEST (CrossFormatState, aStateSavedByEachFormatReopensInEachFormatWithTheSameSettings)
{
    for (const auto& source : formats)
    {
        std::vector<char> stored;
        source.saveAtSettings (stored);
        ASSERT_FALSE (stored.empty()) << source.name;

        for (const auto& destination : formats)
        {
            std::vector<char> savedAgain;
            destination.reopenAndSave (stored, savedAgain);
            EXPECT_EQ (text (pluginBlobIn (savedAgain)), text (settingsBlob))
                << "saved by the " << source.name << ", reopened by the " << destination.name;
        }
    }
}
