// SPDX-License-Identifier: GPL-3.0-or-later
//
// A minimal VST3 host made of nothing but the SDK's interface headers: it
// loads the built module as the platform's hosts do, creates and connects the
// component and the controller, negotiates buses and runs process() on plain
// float buffers. No JUCE and no test framework here, so the module tests and
// the module benchmark share it. Steps that can fail return a text naming
// what failed, empty when all went well; the caller decides whether that is
// fatal.
//
// Interface IDs are defined by the one source file of each executable that
// defines INIT_CLASS_IID before including this header.
#pragma once

#include <pluginterfaces/base/ibstream.h>
#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/base/smartpointer.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>
#include <pluginterfaces/vst/ivstmessage.h>
#include <pluginterfaces/vst/ivstparameterchanges.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include "SharedLibrary.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace mirrowen::vst3host
{

using namespace Steinberg;

//==============================================================================
// The one place that knows the platform: where the module lies in its bundle,
// how it is loaded, and the entry points a host calls around its use.
namespace platform
{
#if defined (_WIN32)
    constexpr const char* moduleInBundle = "/Contents/x86_64-win/Mirrowen.vst3";
    constexpr const char* entryName = "InitDll";
    constexpr const char* exitName  = "ExitDll";

    using EntryFunction = bool (*)();

    inline bool enter (void* entry, void*)                 { return reinterpret_cast<EntryFunction> (entry)(); }
#else
   #if defined (__aarch64__)
    constexpr const char* moduleInBundle = "/Contents/aarch64-linux/Mirrowen.so";
   #else
    constexpr const char* moduleInBundle = "/Contents/x86_64-linux/Mirrowen.so";
   #endif
    constexpr const char* entryName = "ModuleEntry";
    constexpr const char* exitName  = "ModuleExit";

    using EntryFunction = bool (*) (void*);

    inline bool enter (void* entry, void* handle)          { return reinterpret_cast<EntryFunction> (entry) (handle); }
#endif

    using namespace sharedlibrary;
} // namespace platform

// The module file inside a bundle.
inline std::string modulePathIn (const std::string& bundle)
{
    return bundle + platform::moduleInBundle;
}

//==============================================================================
// A four-character code as VST3 class IDs carry it: first character in the
// most significant byte.
constexpr uint32 fourCC (const char (&code)[5])
{
    return ((uint32) (uint8) code[0] << 24) | ((uint32) (uint8) code[1] << 16)
         | ((uint32) (uint8) code[2] << 8)  |  (uint32) (uint8) code[3];
}

// The plug-in's two classes: fixed first and second words, then the
// manufacturer and plug-in codes.
constexpr uint32 classIdWord1     = 0xABCDEF01;
constexpr uint32 componentWord2   = 0x9182FAEB;
constexpr uint32 controllerWord2  = 0x1234ABCD;
constexpr uint32 manufacturerCode = fourCC ("Tlwb");
constexpr uint32 pluginCode       = fourCC ("Mrw1");

const FUID componentClassId  (classIdWord1, componentWord2,  manufacturerCode, pluginCode);
const FUID controllerClassId (classIdWord1, controllerWord2, manufacturerCode, pluginCode);

//==============================================================================
// Appends one complaint to a list of them.
inline void addProblem (std::string& problems, const std::string& problem)
{
    problems += (problems.empty() ? "" : "; ") + problem;
}

inline std::string failedCall (const char* call, tresult result)
{
    return std::string (call) + " returned " + std::to_string ((long) result);
}

//==============================================================================
// Host-side objects live on the stack of their owner; the module only borrows
// them, so the reference count is kept honest but never deletes.
template <typename Interface>
class HostObject : public Interface
{
public:
    uint32 PLUGIN_API addRef() override  { return (uint32) ++refCount; }
    uint32 PLUGIN_API release() override { return (uint32) --refCount; }

    tresult PLUGIN_API queryInterface (const TUID requested, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (requested, FUnknown::iid) || FUnknownPrivate::iidEqual (requested, Interface::iid))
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
    explicit HostApplication (std::string nameToUse = "Mirrowen module test")  : name (std::move (nameToUse)) {}

    tresult PLUGIN_API getName (Vst::String128 nameOut) override
    {
        const auto length = std::min<size_t> (name.size(), 127);
        std::copy (name.begin(), name.begin() + (std::ptrdiff_t) length, nameOut);
        nameOut[length] = 0;
        return kResultOk;
    }

    // The component and controller are connected directly, so no messages are needed.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kNotImplemented;
    }

private:
    std::string name;
};

// What a host hands out to save and restore component state. Like many
// hosts' streams, it can answer a read with fewer bytes than asked for.
class MemoryStream final : public HostObject<IBStream>
{
public:
    MemoryStream() = default;
    explicit MemoryStream (std::vector<char> content, size_t maxBytesPerReadToUse = 0)
        : data (std::move (content)), maxBytesPerRead (maxBytesPerReadToUse) {}

    tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override
    {
        auto wanted = (size_t) std::max (numBytes, 0);

        if (maxBytesPerRead > 0)
            wanted = std::min (wanted, maxBytesPerRead);

        const auto available = (int32) std::min (wanted, data.size() - position);

        if (available > 0)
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
    size_t maxBytesPerRead = 0;   // none when 0
    size_t position = 0;
};

//==============================================================================
// One point of a parameter's automation within a block: its offset from the
// block's first sample and the normalised value from there on.
struct ParameterPoint
{
    int32 sampleOffset;
    Vst::ParamValue value;
};

// Parameter changes as a host sends them to the component: a queue of points
// per parameter, in the order of their offsets.
class ParameterValueQueue final : public HostObject<Vst::IParamValueQueue>
{
public:
    ParameterValueQueue (Vst::ParamID idToUse, std::vector<ParameterPoint> pointsToUse)
        : id (idToUse), points (std::move (pointsToUse)) {}

    Vst::ParamID PLUGIN_API getParameterId() override   { return id; }
    int32 PLUGIN_API getPointCount() override            { return (int32) points.size(); }

    tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& pointValue) override
    {
        if (index < 0 || (size_t) index >= points.size())
            return kInvalidArgument;

        sampleOffset = points[(size_t) index].sampleOffset;
        pointValue = points[(size_t) index].value;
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
    std::vector<ParameterPoint> points;   // filled before the block, only read during it
};

class ParameterChanges final : public HostObject<Vst::IParameterChanges>
{
public:
    // One value for the whole block, as most hosts send a parameter that moved.
    void add (Vst::ParamID id, Vst::ParamValue value)                  { add (id, { { 0, value } }); }
    void add (Vst::ParamID id, std::vector<ParameterPoint> points)    { queues.emplace_back (id, std::move (points)); }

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

//==============================================================================
// The module as a host scans it: load, enter, GetPluginFactory; and undone in
// reverse. Every factory and instance must be released before unload().
class Module final
{
public:
    using ModuleExitFunction       = bool (*)();
    using GetPluginFactoryFunction = IPluginFactory* (PLUGIN_API*)();

    Module() = default;
    ~Module()   { unload(); }

    std::string load (const std::string& path)
    {
        handle = platform::open (path);

        if (handle == nullptr)
            return path + ": " + platform::lastError();

        auto* moduleEntry = platform::symbol (handle, platform::entryName);
        moduleExit        = reinterpret_cast<ModuleExitFunction>       (platform::symbol (handle, platform::exitName));
        getPluginFactory  = reinterpret_cast<GetPluginFactoryFunction> (platform::symbol (handle, "GetPluginFactory"));

        std::string problems;

        const auto require = [&problems, &path] (const void* symbol, const char* name)
        {
            if (symbol == nullptr)
                addProblem (problems, std::string ("no ") + name + " in " + path);
        };

        require (moduleEntry,                    platform::entryName);
        require ((const void*) moduleExit,       platform::exitName);
        require ((const void*) getPluginFactory, "GetPluginFactory");

        if (! problems.empty())
            return problems;

        if (! platform::enter (moduleEntry, handle))
            return std::string (platform::entryName) + " returned false";

        entered = true;
        return {};
    }

    // The module's factory, with a reference of the caller's own; null if the
    // module is not loaded or has none.
    IPtr<IPluginFactory> getFactory() const
    {
        return getPluginFactory != nullptr ? owned (getPluginFactory()) : nullptr;
    }

    std::string unload()
    {
        std::string problems;

        if (entered && ! moduleExit())
            addProblem (problems, std::string (platform::exitName) + " returned false");

        if (handle != nullptr && ! platform::close (handle))
            addProblem (problems, "unloading: " + platform::lastError());

        handle = nullptr;
        entered = false;
        moduleExit = nullptr;
        getPluginFactory = nullptr;
        return problems;
    }

    // The platform's handle of the loaded module, null if none is loaded.
    void* nativeHandle() const noexcept   { return handle; }

private:
    void* handle = nullptr;
    bool entered = false;
    ModuleExitFunction moduleExit = nullptr;
    GetPluginFactoryFunction getPluginFactory = nullptr;

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;
};

//==============================================================================
template <typename Interface>
IPtr<Interface> createInstance (IPluginFactory& factory, const FUID& classId, std::string& problems)
{
    void* obj = nullptr;
    const auto result = factory.createInstance (classId.toTUID(), Interface::iid.toTUID(), &obj);

    if (result != kResultOk)
        addProblem (problems, failedCall ("createInstance", result));

    return owned (static_cast<Interface*> (obj));
}

// One insert of the plug-in: a component and a controller, initialised and
// connected to each other as hosts do, with the controller synced from the
// component's state. Removing it undoes all that in reverse.
class PluginInstance
{
public:
    PluginInstance() = default;
    virtual ~PluginInstance()   { remove(); }

    // Stops at the first step that leaves the insert unusable.
    std::string insert (IPluginFactory& factory, Vst::IHostApplication& host)
    {
        std::string problems;

        const auto stop = [&problems] (const std::string& problem)
        {
            addProblem (problems, problem);
            return problems;
        };

        component = createInstance<Vst::IComponent> (factory, componentClassId, problems);

        if (component == nullptr)
            return stop ("no component");

        if (const auto result = component->initialize (&host); result != kResultOk)
            return stop (failedCall ("component initialize", result));

        componentInitialised = true;

        processor = FUnknownPtr<Vst::IAudioProcessor> (component);

        if (processor == nullptr)
            return stop ("the component is no IAudioProcessor");

        controller = createInstance<Vst::IEditController> (factory, controllerClassId, problems);

        if (controller == nullptr)
            return stop ("no controller");

        if (const auto result = controller->initialize (&host); result != kResultOk)
            return stop (failedCall ("controller initialize", result));

        controllerInitialised = true;

        componentConnection  = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerConnection = FUnknownPtr<Vst::IConnectionPoint> (controller);

        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            if (const auto result = componentConnection->connect (controllerConnection); result != kResultOk)
                addProblem (problems, failedCall ("component connect", result));

            if (const auto result = controllerConnection->connect (componentConnection); result != kResultOk)
                addProblem (problems, failedCall ("controller connect", result));
        }

        MemoryStream state;

        if (const auto result = component->getState (&state); result != kResultOk)
            return stop (failedCall ("component getState", result));

        if (state.size() == 0)
            addProblem (problems, "the component saved an empty state");

        state.rewind();

        // The answer is the SDK base class's; what matters is that the controller syncs.
        controller->setComponentState (&state);
        return problems;
    }

    std::string remove()
    {
        std::string problems;

        const auto check = [&problems] (const char* call, tresult result)
        {
            if (result != kResultOk)
                addProblem (problems, failedCall (call, result));
        };

        if (processing)
            check ("setProcessing (false)", processor->setProcessing (false));

        if (active)
            check ("setActive (false)", component->setActive (false));

        if (componentConnection != nullptr && controllerConnection != nullptr)
        {
            componentConnection->disconnect (controllerConnection);
            controllerConnection->disconnect (componentConnection);
        }

        componentConnection = nullptr;
        controllerConnection = nullptr;

        if (controllerInitialised)
            check ("controller terminate", controller->terminate());

        if (componentInitialised)
            check ("component terminate", component->terminate());

        processor = nullptr;
        controller = nullptr;
        component = nullptr;

        processing = active = controllerInitialised = componentInitialised = false;
        return problems;
    }

    tresult setArrangement (Vst::SpeakerArrangement in, Vst::SpeakerArrangement out)
    {
        return processor->setBusArrangements (&in, 1, &out, 1);
    }

    // Activates with the host's usual sequence; the JUCE client only touches
    // host buffers of buses that the host has activated.
    std::string startProcessing (int32 maxSamplesPerBlock = 512, double sampleRate = 48000.0)
    {
        if (const auto result = component->activateBus (Vst::kAudio, Vst::kInput, 0, true); result != kResultOk)
            return failedCall ("activateBus (input)", result);

        if (const auto result = component->activateBus (Vst::kAudio, Vst::kOutput, 0, true); result != kResultOk)
            return failedCall ("activateBus (output)", result);

        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxSamplesPerBlock, sampleRate };

        if (const auto result = processor->setupProcessing (setup); result != kResultOk)
            return failedCall ("setupProcessing", result);

        if (const auto result = component->setActive (true); result != kResultOk)
            return failedCall ("setActive (true)", result);

        active = true;

        if (const auto result = processor->setProcessing (true); result != kResultOk)
            return failedCall ("setProcessing (true)", result);

        processing = true;
        return {};
    }

    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
    bool componentInitialised = false, controllerInitialised = false;
    bool active = false, processing = false;

private:
    PluginInstance (const PluginInstance&) = delete;
    PluginInstance& operator= (const PluginInstance&) = delete;
};

//==============================================================================
// One block through process(), one bus each way, with the host's own input
// and output buffers. Builds everything on the stack, so the host side of the
// call allocates nothing.
inline tresult processBlock (Vst::IAudioProcessor& processor,
                             float** inputs, float** outputs,
                             int32 numChannels, int32 numSamples,
                             Vst::IParameterChanges* changes = nullptr)
{
    Vst::AudioBusBuffers inputBus, outputBus;
    inputBus.numChannels = numChannels;
    inputBus.channelBuffers32 = inputs;
    outputBus.numChannels = numChannels;
    outputBus.channelBuffers32 = outputs;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &inputBus;
    data.outputs = &outputBus;
    data.inputParameterChanges = changes;

    return processor.process (data);
}

// Parameter changes with no audio: what hosts send while the transport is stopped.
inline tresult flushParameters (Vst::IAudioProcessor& processor, Vst::IParameterChanges& changes)
{
    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.inputParameterChanges = &changes;
    return processor.process (data);
}

} // namespace mirrowen::vst3host
