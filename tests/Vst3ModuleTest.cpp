// SPDX-License-Identifier: GPL-3.0-or-later
//
// The built Mirrowen.vst3 as a plain VST3 host sees it: a minimal host made of
// nothing but the SDK's interface headers loads the module with dlopen, reads
// its factory, creates the component and the controller, negotiates buses and
// processes audio. No JUCE on this side, so nothing the framework does on the
// host side can hide a fault in what the module exposes.

// Defines the interface IDs of every header below in this one file.
#define INIT_CLASS_IID

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace Steinberg;

//==============================================================================
// A four-character code as VST3 class IDs carry it: first character in the
// most significant byte.
constexpr uint32 fourCC (const char (&code)[5])
{
    return ((uint32) (uint8) code[0] << 24) | ((uint32) (uint8) code[1] << 16)
         | ((uint32) (uint8) code[2] << 8)  |  (uint32) (uint8) code[3];
}

constexpr uint32 classIdWord1     = 0xABCDEF01;
constexpr uint32 componentWord2   = 0x9182FAEB;
constexpr uint32 controllerWord2  = 0x1234ABCD;
constexpr uint32 manufacturerCode = fourCC ("Tlwb");
constexpr uint32 pluginCode       = fourCC ("Mrw1");

const FUID componentClassId  (classIdWord1, componentWord2,  manufacturerCode, pluginCode);
const FUID controllerClassId (classIdWord1, controllerWord2, manufacturerCode, pluginCode);

//==============================================================================
template <size_t size>
std::string toStdString (const char8 (&text)[size])
{
    return { text, strnlen (text, size) };
}

// Every text the module reports is ASCII; anything else shows up as '?'.
template <size_t size>
std::string toStdString (const char16 (&text)[size])
{
    std::string result;

    for (size_t i = 0; i < size && text[i] != 0; ++i)
        result += text[i] < 0x80 ? (char) text[i] : '?';

    return result;
}

std::string toHex (const char* bytes, size_t size)
{
    std::string result;

    for (size_t i = 0; i < size; ++i)
    {
        char byte[4];
        std::snprintf (byte, sizeof (byte), i == 0 ? "%02X" : " %02X", (unsigned) (uint8) bytes[i]);
        result += byte;
    }

    return result;
}

std::string toHex (const TUID& id)
{
    return toHex (id, sizeof (TUID));
}

std::string toHex (const FUID& id)
{
    return toHex (id.toTUID());
}

std::string floatBits (float value)
{
    uint32_t bits;
    std::memcpy (&bits, &value, sizeof (bits));

    char text[64];
    std::snprintf (text, sizeof (text), "%.9g (0x%08" PRIX32 ")", (double) value, bits);
    return text;
}

bool sameBits (float a, float b)
{
    return std::memcmp (&a, &b, sizeof (float)) == 0;
}

//==============================================================================
// Host-side objects live on the stack of a test; the module only borrows them,
// so the reference count is kept honest but never deletes.
template <typename Interface>
class HostObject : public Interface
{
public:
    uint32 PLUGIN_API addRef() override  { return (uint32) ++refCount; }
    uint32 PLUGIN_API release() override { return (uint32) --refCount; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown::iid) || FUnknownPrivate::iidEqual (iid, Interface::iid))
        {
            addRef();
            *obj = static_cast<Interface*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

private:
    std::atomic<int> refCount { 1 };
};

class HostApplication final : public HostObject<Vst::IHostApplication>
{
public:
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char hostName[] = "Mirrowen module test";
        std::copy (std::begin (hostName), std::end (hostName), name);
        return kResultOk;
    }

    // The component and controller are connected directly, so no messages are needed.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }
};

// What a host hands out to save and restore component state.
class MemoryStream final : public HostObject<IBStream>
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> content) : data (std::move (content)) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        const auto available = (int32) std::min<size_t> ((size_t) std::max (numBytes, 0), data.size() - position);
        std::memcpy (buffer, data.data() + position, (size_t) available);
        position += (size_t) available;

        if (numBytesRead != nullptr)
            *numBytesRead = available;

        return kResultOk;
    }

    tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override
    {
        if (numBytes < 0)
            return kInvalidArgument;

        data.resize (std::max (data.size(), position + (size_t) numBytes));
        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += (size_t) numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override
    {
        const auto base = mode == kIBSeekCur ? (int64) position
                        : mode == kIBSeekEnd ? (int64) data.size()
                                             : 0;

        if (base + pos < 0 || base + pos > (int64) data.size())
            return kInvalidArgument;

        position = (size_t) (base + pos);

        if (result != nullptr)
            *result = (int64) position;

        return kResultOk;
    }

    tresult PLUGIN_API tell (int64* pos) override
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = (int64) position;
        return kResultOk;
    }

    size_t size() const                     { return data.size(); }
    const std::vector<char>& bytes() const  { return data; }
    void rewind()                           { position = 0; }

private:
    std::vector<char> data;
    size_t position = 0;
};

//==============================================================================
// Loads the module fresh for every test, the way a host scans it: dlopen,
// ModuleEntry, GetPluginFactory; and undoes it all in reverse.
class Vst3ModuleTest : public ::testing::Test
{
protected:
    using ModuleEntryFunction      = bool (*) (void*);
    using ModuleExitFunction       = bool (*)();
    using GetPluginFactoryFunction = IPluginFactory* (PLUGIN_API*)();

    static constexpr const char* modulePath = MIRROWEN_BUNDLE "/Contents/x86_64-linux/Mirrowen.so";

    void SetUp() override
    {
        handle = dlopen (modulePath, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE (handle, nullptr) << modulePath << ": " << dlerror();

        auto moduleEntry      = reinterpret_cast<ModuleEntryFunction>      (dlsym (handle, "ModuleEntry"));
        moduleExit            = reinterpret_cast<ModuleExitFunction>       (dlsym (handle, "ModuleExit"));
        auto getPluginFactory = reinterpret_cast<GetPluginFactoryFunction> (dlsym (handle, "GetPluginFactory"));

        ASSERT_NE (moduleEntry, nullptr);
        ASSERT_NE (moduleExit, nullptr);
        ASSERT_NE (getPluginFactory, nullptr);

        ASSERT_TRUE (moduleEntry (handle));
        entered = true;

        factory = owned (getPluginFactory());
        ASSERT_NE (factory, nullptr);
    }

    void TearDown() override
    {
        factory = nullptr;

        if (entered)
        {
            EXPECT_TRUE (moduleExit());
        }

        if (handle != nullptr)
        {
            EXPECT_EQ (dlclose (handle), 0) << dlerror();
        }
    }

    void* handle = nullptr;
    bool entered = false;
    ModuleExitFunction moduleExit = nullptr;
    IPtr<IPluginFactory> factory;
};

//==============================================================================
struct ExpectedClass
{
    const char* category;
    const FUID& classId;
    uint32 word2;
    const char* bytes;   // as laid out in memory on this platform
};

const ExpectedClass expectedClasses[]
{
   #if COM_COMPATIBLE
    { "Audio Module Class",         componentClassId,  componentWord2,  "01 EF CD AB 82 91 EB FA 54 6C 77 62 4D 72 77 31" },
    { "Component Controller Class", controllerClassId, controllerWord2, "01 EF CD AB 34 12 CD AB 54 6C 77 62 4D 72 77 31" },
   #else
    { "Audio Module Class",         componentClassId,  componentWord2,  "AB CD EF 01 91 82 FA EB 54 6C 77 62 4D 72 77 31" },
    { "Component Controller Class", controllerClassId, controllerWord2, "AB CD EF 01 12 34 AB CD 54 6C 77 62 4D 72 77 31" },
   #endif
};

TEST_F (Vst3ModuleTest, factoryInfoNamesTallowbyWithUnicodeClassInfo)
{
    PFactoryInfo info {};
    ASSERT_EQ (factory->getFactoryInfo (&info), kResultOk);

    EXPECT_EQ (toStdString (info.vendor), "Tallowby");
    EXPECT_EQ (toStdString (info.url), "");
    EXPECT_EQ (toStdString (info.email), "");
    EXPECT_EQ (info.flags, (int32) PFactoryInfo::kUnicode);
}

TEST_F (Vst3ModuleTest, factoryListsComponentThenController)
{
    ASSERT_EQ (factory->countClasses(), 2);

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        const auto& expected = expectedClasses[index];

        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);

        EXPECT_EQ (toStdString (info.category), expected.category);
        EXPECT_EQ (toStdString (info.name), "Mirrowen");
        EXPECT_EQ (info.cardinality, (int32) PClassInfo::kManyInstances);
        EXPECT_EQ (toHex (info.cid), toHex (expected.classId));
    }
}

TEST_F (Vst3ModuleTest, extendedAndUnicodeClassInfoCarryTheSameIdentity)
{
    FUnknownPtr<IPluginFactory2> factory2 (factory);
    FUnknownPtr<IPluginFactory3> factory3 (factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        const auto& expected = expectedClasses[index];

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);

        EXPECT_EQ (toHex (info2.cid), toHex (expected.classId));
        EXPECT_EQ (info2.cardinality, (int32) PClassInfo::kManyInstances);
        EXPECT_EQ (toStdString (info2.category), expected.category);
        EXPECT_EQ (toStdString (info2.name), "Mirrowen");
        EXPECT_EQ (info2.classFlags, 0u);
        EXPECT_EQ (toStdString (info2.subCategories), "Fx");
        EXPECT_EQ (toStdString (info2.vendor), "Tallowby");
        EXPECT_EQ (toStdString (info2.version), "1.0.0");
        EXPECT_EQ (toStdString (info2.sdkVersion), "VST 3.8.0");

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);

        EXPECT_EQ (toHex (infoW.cid), toHex (expected.classId));
        EXPECT_EQ (infoW.cardinality, (int32) PClassInfo::kManyInstances);
        EXPECT_EQ (toStdString (infoW.category), expected.category);
        EXPECT_EQ (toStdString (infoW.name), "Mirrowen");
        EXPECT_EQ (infoW.classFlags, 0u);
        EXPECT_EQ (toStdString (infoW.subCategories), "Fx");
        EXPECT_EQ (toStdString (infoW.vendor), "Tallowby");
        EXPECT_EQ (toStdString (infoW.version), "1.0.0");
        EXPECT_EQ (toStdString (infoW.sdkVersion), "VST 3.8.0");
    }
}

TEST_F (Vst3ModuleTest, classIdsAreBuiltFromFixedWordsAndTheTwoCodes)
{
    for (int32 index = 0; index < 2; ++index)
    {
        SCOPED_TRACE ("class " + std::to_string (index));
        const auto& expected = expectedClasses[index];

        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);

        const auto id = FUID::fromTUID (info.cid);
        EXPECT_EQ (id.getLong1(), classIdWord1);
        EXPECT_EQ (id.getLong2(), expected.word2);
        EXPECT_EQ (id.getLong3(), manufacturerCode);
        EXPECT_EQ (id.getLong4(), pluginCode);

        EXPECT_EQ (toHex (info.cid), expected.bytes);
    }
}

TEST_F (Vst3ModuleTest, factoryCreatesNothingForAnUnknownClassId)
{
    const FUID unknownIds[]
    {
        { classIdWord1, componentWord2 + 1, manufacturerCode, pluginCode },
        { classIdWord1, controllerWord2, manufacturerCode, fourCC ("Mrw2") },
        { 0, 0, 0, 0 },
    };

    for (const auto& id : unknownIds)
    {
        SCOPED_TRACE (toHex (id));

        void* obj = reinterpret_cast<void*> (&obj);
        EXPECT_NE (factory->createInstance (id.toTUID(), Vst::IComponent::iid.toTUID(), &obj), kResultOk);
        EXPECT_EQ (obj, nullptr);
    }
}

//==============================================================================
template <typename Interface>
IPtr<Interface> createInstance (IPluginFactory& factory, const FUID& classId)
{
    void* obj = nullptr;
    const auto result = factory.createInstance (classId.toTUID(), Interface::iid.toTUID(), &obj);
    EXPECT_EQ (result, kResultOk);
    return owned (static_cast<Interface*> (obj));
}

// One insert of the plug-in: a component and a controller, initialised and
// connected to each other as hosts do, with the controller synced from the
// component's state. Removing it undoes all that in reverse.
class InsertedPlugin
{
public:
    InsertedPlugin() = default;
    ~InsertedPlugin()   { remove(); }

    void insert (IPluginFactory& factory, Vst::IHostApplication& host)
    {
        component = createInstance<Vst::IComponent> (factory, componentClassId);
        ASSERT_NE (component, nullptr);
        ASSERT_EQ (component->initialize (&host), kResultOk);
        componentInitialised = true;

        processor = FUnknownPtr<Vst::IAudioProcessor> (component);
        ASSERT_NE (processor, nullptr);

        controller = createInstance<Vst::IEditController> (factory, controllerClassId);
        ASSERT_NE (controller, nullptr);
        ASSERT_EQ (controller->initialize (&host), kResultOk);
        controllerInitialised = true;

        componentConnection  = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerConnection = FUnknownPtr<Vst::IConnectionPoint> (controller);

        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            EXPECT_EQ (componentConnection->connect (controllerConnection), kResultOk);
            EXPECT_EQ (controllerConnection->connect (componentConnection), kResultOk);
        }

        MemoryStream state;
        ASSERT_EQ (component->getState (&state), kResultOk);
        EXPECT_GT (state.size(), 0u);
        state.rewind();

        // The answer is the SDK base class's; what matters is that the controller syncs.
        controller->setComponentState (&state);
    }

    void remove()
    {
        if (processing)
        {
            EXPECT_EQ (processor->setProcessing (false), kResultOk);
        }

        if (active)
        {
            EXPECT_EQ (component->setActive (false), kResultOk);
        }

        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }

        componentConnection = nullptr;
        controllerConnection = nullptr;

        if (controllerInitialised)
        {
            EXPECT_EQ (controller->terminate(), kResultOk);
        }

        if (componentInitialised)
        {
            EXPECT_EQ (component->terminate(), kResultOk);
        }

        processor = nullptr;
        controller = nullptr;
        component = nullptr;

        processing = active = controllerInitialised = componentInitialised = false;
    }

    tresult setArrangement (Vst::SpeakerArrangement in, Vst::SpeakerArrangement out)
    {
        return processor->setBusArrangements (&in, 1, &out, 1);
    }

    // Activates with the host's usual sequence; the JUCE client only touches
    // host buffers of buses that the host has activated.
    void startProcessing()
    {
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kInput,  0, true), kResultOk);
        ASSERT_EQ (component->activateBus (Vst::kAudio, Vst::kOutput, 0, true), kResultOk);

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
        ASSERT_EQ (processor->setupProcessing (setup), kResultOk);

        ASSERT_EQ (component->setActive (true), kResultOk);
        active = true;

        ASSERT_EQ (processor->setProcessing (true), kResultOk);
        processing = true;
    }

    Vst::ParameterInfo parameterInfo (int32 index)
    {
        Vst::ParameterInfo info {};
        EXPECT_EQ (controller->getParameterInfo (index, info), kResultOk) << "parameter " << index;
        return info;
    }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
    bool componentInitialised = false, controllerInitialised = false;
    bool active = false, processing = false;

private:
    InsertedPlugin (const InsertedPlugin&) = delete;
    InsertedPlugin& operator= (const InsertedPlugin&) = delete;
};

// The module loaded and the plug-in inserted once.
class Vst3InstanceTest : public Vst3ModuleTest,
                         public InsertedPlugin
{
protected:
    void SetUp() override
    {
        Vst3ModuleTest::SetUp();
        ASSERT_FALSE (HasFatalFailure());

        insert (*factory, host);
    }

    void TearDown() override
    {
        remove();
        Vst3ModuleTest::TearDown();
    }

    HostApplication host;
};

//==============================================================================
TEST_F (Vst3InstanceTest, componentNamesTheControllerClass)
{
    TUID id {};
    ASSERT_EQ (component->getControllerClassId (id), kResultOk);
    EXPECT_EQ (toHex (id), toHex (controllerClassId));
}

TEST_F (Vst3InstanceTest, componentHasOneStereoAudioBusEachWayAndNoEventBuses)
{
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput),  1);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput),  0);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);

    const struct { Vst::BusDirection direction; const char* name; } buses[]
    {
        { Vst::kInput,  "Input" },
        { Vst::kOutput, "Output" },
    };

    for (const auto& bus : buses)
    {
        SCOPED_TRACE (bus.name);

        Vst::BusInfo info {};
        ASSERT_EQ (component->getBusInfo (Vst::kAudio, bus.direction, 0, info), kResultOk);

        EXPECT_EQ (toStdString (info.name), bus.name);
        EXPECT_EQ (info.mediaType, Vst::kAudio);
        EXPECT_EQ (info.direction, bus.direction);
        EXPECT_EQ (info.channelCount, 2);
        EXPECT_EQ (info.busType, Vst::kMain);
        EXPECT_EQ (info.flags & Vst::BusInfo::kDefaultActive, (uint32) Vst::BusInfo::kDefaultActive);
    }
}

TEST_F (Vst3InstanceTest, processesSinglePrecisionOnlyWithNoLatencyOrTail)
{
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample64), kResultFalse);
    EXPECT_EQ (processor->getLatencySamples(), 0u);

    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 512, 48000.0 };
    ASSERT_EQ (processor->setupProcessing (setup), kResultOk);
    EXPECT_EQ (processor->getTailSamples(), (uint32) Vst::kNoTail);
}

TEST_F (Vst3InstanceTest, acceptsOnlyMonoToMonoAndStereoToStereo)
{
    using namespace Vst::SpeakerArr;

    const struct
    {
        const char* name;
        Vst::SpeakerArrangement in, out;
        bool accepted;
    } cases[]
    {
        { "stereo -> stereo",         kStereo,        kStereo,        true },
        { "mono -> mono",             kMono,          kMono,          true },
        { "mono -> stereo",           kMono,          kStereo,        false },
        { "stereo -> mono",           kStereo,        kMono,          false },
        { "disabled -> stereo",       kEmpty,         kStereo,        false },
        { "stereo -> disabled",       kStereo,        kEmpty,         false },
        { "left only -> left only",   Vst::kSpeakerL, Vst::kSpeakerL, false },
        { "L-C-R -> L-C-R",           k30Cine,        k30Cine,        false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto result = setArrangement (c.in, c.out);

        if (c.accepted)
        {
            EXPECT_EQ (result, kResultTrue);

            Vst::SpeakerArrangement in = 0, out = 0;
            EXPECT_EQ (processor->getBusArrangement (Vst::kInput,  0, in),  kResultTrue);
            EXPECT_EQ (processor->getBusArrangement (Vst::kOutput, 0, out), kResultTrue);
            EXPECT_EQ (in, c.in);
            EXPECT_EQ (out, c.out);
        }
        else
        {
            EXPECT_NE (result, kResultTrue);
        }
    }
}

//==============================================================================
TEST_F (Vst3InstanceTest, controllerListsFourParametersThenBypass)
{
    const struct
    {
        const char* title;
        const char* units;
        double defaultValue;
    } expected[]
    {
        { "Drive",  "dB", 1.0 / 3.0 },
        { "Bias",   "",   0.5 },
        { "Mix",    "%",  1.0 },
        { "Output", "dB", 0.75 },
    };

    ASSERT_EQ (controller->getParameterCount(), 5);

    for (int32 index = 0; index < 4; ++index)
    {
        SCOPED_TRACE (expected[index].title);
        const auto info = parameterInfo (index);

        EXPECT_EQ (toStdString (info.title), expected[index].title);
        EXPECT_EQ (toStdString (info.units), expected[index].units);
        EXPECT_EQ (info.stepCount, 0);
        EXPECT_NE (info.flags & Vst::ParameterInfo::kCanAutomate, 0);
        EXPECT_EQ (info.flags & Vst::ParameterInfo::kIsBypass, 0);
        EXPECT_NEAR (info.defaultNormalizedValue, expected[index].defaultValue, 1e-6);
    }

    const auto bypass = parameterInfo (4);
    EXPECT_EQ (toStdString (bypass.title), "Bypass");
    EXPECT_NE (bypass.flags & Vst::ParameterInfo::kIsBypass, 0);
    EXPECT_EQ (bypass.stepCount, 1);
}

TEST_F (Vst3InstanceTest, controllerHasNoProgramParameter)
{
    for (int32 index = 0; index < controller->getParameterCount(); ++index)
    {
        const auto info = parameterInfo (index);
        EXPECT_NE (toStdString (info.title), "Program") << "parameter " << index;
        EXPECT_EQ (info.flags & Vst::ParameterInfo::kIsProgramChange, 0) << "parameter " << index;
    }
}

TEST_F (Vst3InstanceTest, driveShowsEighteenDecibelsAtHalfTravel)
{
    const auto drive = parameterInfo (0);

    Vst::String128 text {};
    ASSERT_EQ (controller->getParamStringByValue (drive.id, 0.5, text), kResultOk);
    EXPECT_EQ (toStdString (text).rfind ("18", 0), 0u) << "text: " << toStdString (text);
}

TEST_F (Vst3InstanceTest, controllerHasRootUnitWithOneUnnamedFactoryPreset)
{
    FUnknownPtr<Vst::IUnitInfo> units (controller);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getUnitCount(), 1);

    Vst::UnitInfo unit {};
    ASSERT_EQ (units->getUnitInfo (0, unit), kResultOk);
    EXPECT_EQ (unit.id, Vst::kRootUnitId);
    EXPECT_EQ (toStdString (unit.name), "Root Unit");

    ASSERT_EQ (units->getProgramListCount(), 1);

    Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), kResultOk);
    EXPECT_EQ (toStdString (list.name), "Factory Presets");
    EXPECT_EQ (list.programCount, 1);

    Vst::String128 name {};
    name[0] = 'x';
    EXPECT_EQ (units->getProgramName (list.id, 0, name), kResultOk);
    EXPECT_EQ (toStdString (name), "");
}

//==============================================================================
// Inputs and results at the defaults (Drive 12 dB, Bias 0, Mix 100 %, Output 0 dB).
const struct { float input, expected; } defaultFolds[]
{
    { 0.0f,   0.0f },
    { 0.1f,   0.39810717f },
    { 0.25f,  0.9952679f },
    { 0.5f,   0.0094641475f },
    { -0.5f,  -0.0094641475f },
    { 0.75f,  -0.9858038f },
    { 1.0f,   -0.018928295f },
    { 2.0f,   -0.03785659f },
};

constexpr int32 numFolds = (int32) std::size (defaultFolds);

// Runs one block through process() with separate input and output buffers.
// Channel 0 gets the table in order and channel 1 in reverse, so swapped or
// shared channels show up too.
void expectDefaultFolds (Vst::IAudioProcessor& processor, int32 numChannels)
{
    std::vector<std::vector<float>> inputs, outputs;
    std::vector<float*> inputPointers, outputPointers;

    for (int32 channel = 0; channel < numChannels; ++channel)
    {
        std::vector<float> samples;

        for (const auto& fold : defaultFolds)
            samples.push_back (fold.input);

        if (channel % 2 == 1)
            std::reverse (samples.begin(), samples.end());

        inputs.push_back (samples);
        outputs.emplace_back (numFolds, 123.0f);
    }

    for (int32 channel = 0; channel < numChannels; ++channel)
    {
        inputPointers.push_back (inputs[(size_t) channel].data());
        outputPointers.push_back (outputs[(size_t) channel].data());
    }

    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = numChannels;
    inputBus.channelBuffers32 = inputPointers.data();
    outputBus.numChannels = numChannels;
    outputBus.channelBuffers32 = outputPointers.data();

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numFolds;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;

    ASSERT_EQ (processor.process (data), kResultOk);

    for (int32 channel = 0; channel < numChannels; ++channel)
    {
        for (int32 i = 0; i < numFolds; ++i)
        {
            const auto& fold = defaultFolds[channel % 2 == 1 ? numFolds - 1 - i : i];
            const auto actual = outputs[(size_t) channel][(size_t) i];

            EXPECT_TRUE (sameBits (actual, fold.expected))
                << "channel " << channel << ", input " << floatBits (fold.input)
                << ": expected " << floatBits (fold.expected) << ", got " << floatBits (actual);
        }
    }
}

TEST_F (Vst3InstanceTest, foldsStereoBlockAtDefaults)
{
    ASSERT_EQ (setArrangement (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo), kResultTrue);
    ASSERT_NO_FATAL_FAILURE (startProcessing());

    expectDefaultFolds (*processor, 2);
}

TEST_F (Vst3InstanceTest, foldsMonoBlockAtDefaults)
{
    ASSERT_EQ (setArrangement (Vst::SpeakerArr::kMono, Vst::SpeakerArr::kMono), kResultTrue);
    ASSERT_NO_FATAL_FAILURE (startProcessing());

    expectDefaultFolds (*processor, 1);
}

TEST_F (Vst3InstanceTest, processesStereoAgainAfterARefusedLayout)
{
    // The client falls back to a layout of its own choosing after a refusal,
    // so the host asks for stereo again before it processes.
    EXPECT_NE (setArrangement (Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo), kResultTrue);
    ASSERT_EQ (setArrangement (Vst::SpeakerArr::kStereo, Vst::SpeakerArr::kStereo), kResultTrue);
    ASSERT_NO_FATAL_FAILURE (startProcessing());

    expectDefaultFolds (*processor, 2);
}

//==============================================================================
// Component state, as a host saves it with its project and hands it back when
// the project is reopened.
const std::string freshStateText =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?> "
    "<MirrowenState><PARAM id=\"bias\" value=\"0.0\"/><PARAM id=\"gain\" value=\"12.0\"/>"
    "<PARAM id=\"mix\" value=\"100.0\"/><PARAM id=\"output\" value=\"0.0\"/></MirrowenState>";

// The framework's client closes the component state with a record of its own.
const std::string clientTrailerTag = "JUCEPrivateData";

// The envelope around a state text: "VC2!", the little-endian text length,
// the text and a zero byte.
std::vector<char> stateBlob (const std::string& text)
{
    std::vector<char> blob { 'V', 'C', '2', '!' };

    for (int shift = 0; shift < 32; shift += 8)
        blob.push_back ((char) (uint8) (text.size() >> shift));

    blob.insert (blob.end(), text.begin(), text.end());
    blob.push_back (0);
    return blob;
}

std::vector<char> stateBlobWithValues (const char* drive, const char* bias, const char* mix, const char* output)
{
    return stateBlob (std::string ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <MirrowenState>")
                      + "<PARAM id=\"bias\" value=\"" + bias + "\"/>"
                      + "<PARAM id=\"gain\" value=\"" + drive + "\"/>"
                      + "<PARAM id=\"mix\" value=\"" + mix + "\"/>"
                      + "<PARAM id=\"output\" value=\"" + output + "\"/>"
                      + "</MirrowenState>");
}

uint64_t littleEndian64 (const char* bytes)
{
    uint64_t value = 0;

    for (int i = 7; i >= 0; --i)
        value = (value << 8) | (uint8) bytes[i];

    return value;
}

// Normalised values in the controller's order: Drive, Bias, Mix, Output.
using Normalised = std::array<double, 4>;

const char* const parameterTitles[] { "Drive", "Bias", "Mix", "Output" };
constexpr Normalised defaultValues { 1.0 / 3.0, 0.5, 1.0, 0.75 };

void expectControllerShows (InsertedPlugin& plugin, const Normalised& expected)
{
    for (int32 index = 0; index < 4; ++index)
    {
        const auto actual = plugin.controller->getParamNormalized (plugin.parameterInfo (index).id);
        EXPECT_NEAR (actual, expected[(size_t) index], 1.0e-6) << parameterTitles[index];
    }
}

void expectControllerFiniteAndInRange (InsertedPlugin& plugin)
{
    for (int32 index = 0; index < plugin.controller->getParameterCount(); ++index)
    {
        const auto info = plugin.parameterInfo (index);
        const auto value = plugin.controller->getParamNormalized (info.id);

        EXPECT_TRUE (std::isfinite (value) && value >= 0.0 && value <= 1.0)
            << toStdString (info.title) << ": normalised " << value << ", expected finite and in [0, 1]";
    }
}

//==============================================================================
// Parameter changes as a host sends them to the component: one value per
// parameter, at the start of the block.
class ParameterValueQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    ParameterValueQueue (Vst::ParamID idToUse, Vst::ParamValue valueToUse)  : id (idToUse), value (valueToUse) {}

    Vst::ParamID PLUGIN_API getParameterId() override   { return id; }
    int32 PLUGIN_API getPointCount() override            { return 1; }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
    {
        if (index != 0)
            return kInvalidArgument;

        sampleOffset = 0;
        pointValue = value;
        return kResultOk;
    }

    // Input queues are the host's to fill.
    tresult PLUGIN_API addPoint (int32, Vst::ParamValue, int32& index) override
    {
        index = -1;
        return kResultFalse;
    }

private:
    Vst::ParamID id;
    Vst::ParamValue value;
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    void add (Vst::ParamID id, Vst::ParamValue value)   { queues.emplace_back (id, value); }

    int32 PLUGIN_API getParameterCount() override        { return (int32) queues.size(); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && (size_t) index < queues.size() ? &queues[(size_t) index] : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID&, int32& index) override
    {
        index = -1;
        return nullptr;
    }

private:
    std::deque<ParameterValueQueue> queues;   // never moves its elements, which hold atomics
};

// Parameter changes with no audio: what hosts send while the transport is stopped.
tresult flushParameters (Vst::IAudioProcessor& processor, ParameterChanges& changes)
{
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.inputParameterChanges = &changes;
    return processor.process (data);
}

//==============================================================================
TEST_F (Vst3InstanceTest, freshComponentStateIsTheDefaultBlobThenTheClientsTrailer)
{
    MemoryStream state;
    ASSERT_EQ (component->getState (&state), kResultOk);

    const auto& bytes = state.bytes();
    const auto blobSize = 8 + freshStateText.size() + 1;
    ASSERT_GE (bytes.size(), blobSize) << toHex (bytes.data(), bytes.size());

    EXPECT_EQ (toHex (bytes.data(), 8), "56 43 32 21 C2 00 00 00") << "magic and text length";
    EXPECT_EQ (std::string (bytes.data() + 8, freshStateText.size()), freshStateText);
    EXPECT_EQ (bytes[blobSize - 1], 0) << "byte " << blobSize - 1 << ", after the text";

    // Everything after the blob is the client's record, closed by its tag and
    // preceded by its size: the plug-in itself writes nothing more.
    const std::string trailer (bytes.begin() + (std::ptrdiff_t) blobSize, bytes.end());
    const auto tagSize = clientTrailerTag.size();
    ASSERT_GE (trailer.size(), 8 + 8 + tagSize) << "trailer: " << toHex (trailer.data(), trailer.size());

    EXPECT_EQ (trailer.substr (trailer.size() - tagSize), clientTrailerTag);

    const auto recordSize = littleEndian64 (trailer.data() + trailer.size() - tagSize - 8);
    EXPECT_EQ (trailer.size(), 8 + recordSize + 8 + tagSize) << "trailer: " << toHex (trailer.data(), trailer.size());
}

TEST_F (Vst3InstanceTest, savedComponentStateReopensInAFreshInsertAndItsController)
{
    // Drive 30 dB, Bias -0.25, Mix 40 %, Output -6 dB, and the insert bypassed.
    const Normalised settings { 30.0 / 36.0, 0.375, 0.4, 0.625 };
    const auto bypassId = parameterInfo (4).id;

    ASSERT_NO_FATAL_FAILURE (startProcessing());

    ParameterChanges changes;

    for (int32 index = 0; index < 4; ++index)
        changes.add (parameterInfo (index).id, settings[(size_t) index]);

    changes.add (bypassId, 1.0);
    ASSERT_EQ (flushParameters (*processor, changes), kResultOk);

    MemoryStream saved;
    ASSERT_EQ (component->getState (&saved), kResultOk);

    InsertedPlugin reopened;
    ASSERT_NO_FATAL_FAILURE (reopened.insert (*factory, host));

    saved.rewind();
    EXPECT_EQ (reopened.component->setState (&saved), kResultOk);
    saved.rewind();
    reopened.controller->setComponentState (&saved);

    expectControllerShows (reopened, settings);
    EXPECT_EQ (reopened.controller->getParamNormalized (bypassId), 1.0) << "Bypass";

    MemoryStream savedAgain;
    ASSERT_EQ (reopened.component->getState (&savedAgain), kResultOk);

    const std::string first (saved.bytes().begin(), saved.bytes().end());
    const std::string second (savedAgain.bytes().begin(), savedAgain.bytes().end());
    EXPECT_EQ (second, first) << "state saved by the reopened insert";
}

TEST_F (Vst3InstanceTest, hostileComponentStateLeavesTheControllerFiniteAndInRange)
{
    // Each case starts from this project state.
    const auto project = stateBlobWithValues ("30.0", "-0.25", "40.0", "-6.0");
    const Normalised projectValues { 30.0 / 36.0, 0.375, 0.4, 0.625 };

    const auto other = stateBlobWithValues ("6.0", "0.5", "25.0", "-12.0");
    const Normalised otherValues { 6.0 / 36.0, 0.75, 0.25, 0.5 };

    std::vector<char> noise;

    for (uint32_t i = 0, seed = 12345; i < 4096; ++i)
    {
        seed = seed * 1664525u + 1013904223u;
        noise.push_back ((char) (seed >> 24));
    }

    auto followedByNoise = other;
    followedByNoise.insert (followedByNoise.end(), noise.begin(), noise.begin() + 64);

    const struct
    {
        const char* description;
        std::vector<char> bytes;
        Normalised expected;
    } cases[]
    {
        { "an empty stream",                   {},                                                    projectValues },
        { "random bytes",                      noise,                                                 projectValues },
        { "the XML text without its envelope", { other.begin() + 8, other.end() - 1 },                projectValues },
        { "a state cut off inside its text",   { other.begin(), other.begin() + 120 },                projectValues },
        { "a state followed by foreign bytes", followedByNoise,                                       otherValues },
        { "a state with a NaN Drive",          stateBlobWithValues ("nan", "0.5", "25.0", "-12.0"),  { 1.0 / 3.0, 0.75, 0.25, 0.5 } },
        { "a state with infinite values",      stateBlobWithValues ("inf", "-inf", "inf", "-inf"),    defaultValues },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.description);

        MemoryStream projectState (project);
        ASSERT_EQ (component->setState (&projectState), kResultOk);

        // Whatever the component answers, it must come back and stay usable.
        MemoryStream hostile (c.bytes);
        component->setState (&hostile);
        hostile.rewind();
        controller->setComponentState (&hostile);

        expectControllerFiniteAndInRange (*this);
        expectControllerShows (*this, c.expected);
    }
}

} // namespace
