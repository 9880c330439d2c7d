// SPDX-License-Identifier: GPL-3.0-or-later
//
// A minimal CLAP host made of nothing but the CLAP headers: it loads the built
// module as hosts do (clap_entry, the plug-in factory), creates, activates
// and processes an instance on plain float buffers, and hands it the host
// extensions the module asks for: thread-check, log, params, state, gui,
// timer-support and posix-fd-support. No JUCE and no test framework here, so
// the module tests, its fuzzer and its real-time test share it. Steps that
// can fail return a text naming what failed, empty when all went well.
#pragma once

#include <clap/clap.h>

#include "SharedLibrary.h"

#if ! defined (_WIN32)
 #include <poll.h>
#endif

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mirrowen::claphost
{

namespace platform = sharedlibrary;

// Appends one complaint to a list of them.
inline void addProblem (std::string& problems, const std::string& problem)
{
    problems += (problems.empty() ? "" : "; ") + problem;
}

//==============================================================================
// The module as a host scans it: load, clap_entry.init, the plug-in factory;
// and undone in reverse. Every instance must be destroyed before unload().
class Module final
{
public:
    Module() = default;
    ~Module()   { unload(); }

    std::string load (const std::string& path)
    {
        handle = platform::open (path);

        if (handle == nullptr)
            return path + ": " + platform::lastError();

        entry = static_cast<const clap_plugin_entry*> (platform::symbol (handle, "clap_entry"));

        if (entry == nullptr)
            return "no clap_entry in " + path;

        if (! clap_version_is_compatible (entry->clap_version))
            return "clap_entry has an incompatible CLAP version";

        if (! entry->init (path.c_str()))
            return "clap_entry.init returned false";

        initialised = true;
        return {};
    }

    const clap_plugin_entry* getEntry() const noexcept   { return entry; }

    // The plug-in factory, null if the module has none or is not loaded.
    const clap_plugin_factory* getFactory() const
    {
        return initialised ? static_cast<const clap_plugin_factory*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID))
                           : nullptr;
    }

    std::string unload()
    {
        std::string problems;

        if (initialised)
            entry->deinit();

        if (handle != nullptr && ! platform::close (handle))
            addProblem (problems, "unloading: " + platform::lastError());

        handle = nullptr;
        entry = nullptr;
        initialised = false;
        return problems;
    }

private:
    void* handle = nullptr;
    const clap_plugin_entry* entry = nullptr;
    bool initialised = false;

    Module (const Module&) = delete;
    Module& operator= (const Module&) = delete;
};

//==============================================================================
// The host side of one instance: what the module may ask of its host. The
// main thread is the one that made it; the audio thread is whichever the
// test names, the main thread until then. Requests are counted, log lines
// kept, timers and file descriptors registered for pump() to serve.
class Host final
{
public:
    explicit Host (const char* nameToUse = "Mirrowen CLAP test")
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = nameToUse;
        host.vendor = "Tallowby";
        host.url = "";
        host.version = "1.0.0";
        host.get_extension = getExtension;
        host.request_restart  = [] (const clap_host* h) { self (h).restartRequests++; };
        host.request_process  = [] (const clap_host*) {};
        host.request_callback = [] (const clap_host* h) { self (h).callbackRequests++; };
    }

    const clap_host* get() const noexcept   { return &host; }

    // The thread that calls process() from now on.
    void setAudioThread (std::thread::id id) noexcept   { audioThread.store (id); }

    // Log lines of a severity, as the module sent them.
    std::vector<std::string> logged (clap_log_severity severity) const
    {
        const std::lock_guard<std::mutex> lock (logMutex);
        std::vector<std::string> lines;

        for (const auto& line : log)
            if (line.first == severity)
                lines.push_back (line.second);

        return lines;
    }

    // What a host's main loop does between events: serves the module's
    // timers and whichever of its file descriptors are readable, and the
    // main-thread callback it asked for.
    void pump (const clap_plugin& plugin)
    {
        if (callbackRequests.exchange (0) > 0)
            plugin.on_main_thread (&plugin);

        if (auto* timer = static_cast<const clap_plugin_timer_support*> (plugin.get_extension (&plugin, CLAP_EXT_TIMER_SUPPORT)))
            for (const auto id : timers)
                timer->on_timer (&plugin, id);

       #if ! defined (_WIN32)
        if (auto* fdSupport = static_cast<const clap_plugin_posix_fd_support*> (plugin.get_extension (&plugin, CLAP_EXT_POSIX_FD_SUPPORT)))
        {
            for (const auto fd : fds)
            {
                pollfd request { fd, POLLIN, 0 };

                if (poll (&request, 1, 0) > 0)
                    fdSupport->on_fd (&plugin, fd, CLAP_POSIX_FD_READ);
            }
        }
       #endif
    }

    std::atomic<int> restartRequests { 0 }, callbackRequests { 0 }, flushRequests { 0 }, rescans { 0 },
                     dirtyMarks { 0 }, resizeRequests { 0 };
    std::vector<clap_id> timers;   // main thread only
    std::vector<int> fds;          // main thread only

private:
    static Host& self (const clap_host* h)   { return *static_cast<Host*> (h->host_data); }

    static const void* getExtension (const clap_host*, const char* id)
    {
        static const clap_host_thread_check threadCheck
        {
            [] (const clap_host* h) { return std::this_thread::get_id() == self (h).mainThread; },
            [] (const clap_host* h) { return std::this_thread::get_id() == self (h).audioThread.load(); },
        };

        static const clap_host_log logExtension
        {
            [] (const clap_host* h, clap_log_severity severity, const char* message)
            {
                auto& host = self (h);
                const std::lock_guard<std::mutex> lock (host.logMutex);
                host.log.emplace_back (severity, message != nullptr ? message : "(null)");
            }
        };

        static const clap_host_params params
        {
            [] (const clap_host* h, clap_param_rescan_flags) { self (h).rescans++; },
            [] (const clap_host*, clap_id, clap_param_clear_flags) {},
            [] (const clap_host* h) { self (h).flushRequests++; },
        };

        static const clap_host_state state { [] (const clap_host* h) { self (h).dirtyMarks++; } };

        static const clap_host_gui gui
        {
            [] (const clap_host*) {},
            [] (const clap_host* h, uint32_t, uint32_t) { self (h).resizeRequests++; return false; },
            [] (const clap_host*) { return false; },
            [] (const clap_host*) { return false; },
            [] (const clap_host*, bool) {},
        };

        static const clap_host_timer_support timerSupport
        {
            [] (const clap_host* h, uint32_t, clap_id* timerId)
            {
                auto& timers = self (h).timers;
                *timerId = timers.empty() ? 1 : timers.back() + 1;
                timers.push_back (*timerId);
                return true;
            },
            [] (const clap_host* h, clap_id timerId)
            {
                auto& timers = self (h).timers;
                const auto found = std::find (timers.begin(), timers.end(), timerId);

                if (found == timers.end())
                    return false;

                timers.erase (found);
                return true;
            },
        };

        static const clap_host_posix_fd_support fdSupport
        {
            [] (const clap_host* h, int fd, clap_posix_fd_flags_t) { self (h).fds.push_back (fd); return true; },
            [] (const clap_host*, int, clap_posix_fd_flags_t) { return true; },
            [] (const clap_host* h, int fd)
            {
                auto& fds = self (h).fds;
                const auto found = std::find (fds.begin(), fds.end(), fd);

                if (found == fds.end())
                    return false;

                fds.erase (found);
                return true;
            },
        };

        const std::pair<const char*, const void*> extensions[]
        {
            { CLAP_EXT_THREAD_CHECK,     &threadCheck },
            { CLAP_EXT_LOG,              &logExtension },
            { CLAP_EXT_PARAMS,           &params },
            { CLAP_EXT_STATE,            &state },
            { CLAP_EXT_GUI,              &gui },
            { CLAP_EXT_TIMER_SUPPORT,    &timerSupport },
            { CLAP_EXT_POSIX_FD_SUPPORT, &fdSupport },
        };

        for (const auto& extension : extensions)
            if (std::strcmp (id, extension.first) == 0)
                return extension.second;

        return nullptr;
    }

    clap_host host {};
    const std::thread::id mainThread = std::this_thread::get_id();
    std::atomic<std::thread::id> audioThread { std::this_thread::get_id() };

    mutable std::mutex logMutex;
    std::vector<std::pair<clap_log_severity, std::string>> log;

    Host (const Host&) = delete;
    Host& operator= (const Host&) = delete;
};

//==============================================================================
// Parameter changes as a host sends them: CLAP_EVENT_PARAM_VALUE events in
// the order of their sample offsets. Filled before the block, only read
// during it, so the audio thread allocates nothing for them.
class ParameterEvents final
{
public:
    ParameterEvents()
    {
        list.ctx = this;
        list.size = [] (const clap_input_events* l) { return (uint32_t) self (l).events.size(); };
        list.get = [] (const clap_input_events* l, uint32_t index) -> const clap_event_header*
        {
            auto& events = self (l).events;
            return index < events.size() ? &events[index].header : nullptr;
        };
    }

    // The cookie is the one params.get_info gave, or null, which the host may always send.
    void add (clap_id id, double value, uint32_t time = 0, void* cookie = nullptr)
    {
        clap_event_param_value event {};
        event.header.size = sizeof (event);
        event.header.time = time;
        event.header.space_id = CLAP_CORE_EVENT_SPACE_ID;
        event.header.type = CLAP_EVENT_PARAM_VALUE;
        event.param_id = id;
        event.cookie = cookie;
        event.note_id = -1;
        event.port_index = -1;
        event.channel = -1;
        event.key = -1;
        event.value = value;

        const auto later = std::upper_bound (events.begin(), events.end(), time,
                                             [] (uint32_t t, const clap_event_param_value& e) { return t < e.header.time; });
        events.insert (later, event);
    }

    void clear()                                    { events.clear(); }
    const clap_input_events* get() const noexcept   { return &list; }

private:
    static ParameterEvents& self (const clap_input_events* l)   { return *static_cast<ParameterEvents*> (l->ctx); }

    clap_input_events list {};
    std::vector<clap_event_param_value> events;

    ParameterEvents (const ParameterEvents&) = delete;
    ParameterEvents& operator= (const ParameterEvents&) = delete;
};

// What the module sends back during process() or flush(): parameter values
// and gestures, kept in room made beforehand. Anything past that room, or of
// another kind, is refused and counted.
class OutputEvents final
{
public:
    explicit OutputEvents (size_t capacity = 64)
    {
        values.reserve (capacity);
        list.ctx = this;
        list.try_push = [] (const clap_output_events* l, const clap_event_header* event)
        {
            auto& events = *static_cast<OutputEvents*> (l->ctx);

            if (event->space_id == CLAP_CORE_EVENT_SPACE_ID && event->type == CLAP_EVENT_PARAM_VALUE
                 && events.values.size() < events.values.capacity())
            {
                events.values.push_back (*reinterpret_cast<const clap_event_param_value*> (event));
                return true;
            }

            if (event->space_id == CLAP_CORE_EVENT_SPACE_ID
                 && (event->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || event->type == CLAP_EVENT_PARAM_GESTURE_END))
            {
                events.gestures++;
                return true;
            }

            events.refused++;
            return false;
        };
    }

    const clap_output_events* get() const noexcept   { return &list; }
    void clear()                                      { values.clear(); gestures = refused = 0; }

    std::vector<clap_event_param_value> values;
    int gestures = 0, refused = 0;

private:
    clap_output_events list {};

    OutputEvents (const OutputEvents&) = delete;
    OutputEvents& operator= (const OutputEvents&) = delete;
};

//==============================================================================
// What a host hands out to save state: it takes everything, or at most
// maxBytesPerWrite at a time.
class OutputStream final
{
public:
    explicit OutputStream (size_t maxBytesPerWriteToUse = 0) : maxBytesPerWrite (maxBytesPerWriteToUse)
    {
        stream.ctx = this;
        stream.write = [] (const clap_ostream* s, const void* buffer, uint64_t size) -> int64_t
        {
            auto& self = *static_cast<OutputStream*> (s->ctx);
            const auto count = self.maxBytesPerWrite > 0 ? std::min<uint64_t> (size, self.maxBytesPerWrite) : size;
            const auto* bytes = static_cast<const char*> (buffer);
            self.data.insert (self.data.end(), bytes, bytes + count);
            return (int64_t) count;
        };
    }

    const clap_ostream* get() const noexcept        { return &stream; }
    const std::vector<char>& bytes() const noexcept   { return data; }

private:
    clap_ostream stream {};
    std::vector<char> data;
    size_t maxBytesPerWrite;   // none when 0

    OutputStream (const OutputStream&) = delete;
    OutputStream& operator= (const OutputStream&) = delete;
};

// What a host hands out to restore state. Like many hosts' streams, it can
// answer a read with fewer bytes than asked for.
class InputStream final
{
public:
    explicit InputStream (std::vector<char> content, size_t maxBytesPerReadToUse = 0)
        : data (std::move (content)), maxBytesPerRead (maxBytesPerReadToUse)
    {
        stream.ctx = this;
        stream.read = [] (const clap_istream* s, void* buffer, uint64_t size) -> int64_t
        {
            auto& self = *static_cast<InputStream*> (s->ctx);
            auto count = std::min<uint64_t> (size, self.data.size() - self.position);

            if (self.maxBytesPerRead > 0)
                count = std::min<uint64_t> (count, self.maxBytesPerRead);

            std::copy_n (self.data.begin() + (std::ptrdiff_t) self.position, count, static_cast<char*> (buffer));
            self.position += (size_t) count;
            return (int64_t) count;
        };
    }

    const clap_istream* get() const noexcept   { return &stream; }

private:
    clap_istream stream {};
    std::vector<char> data;
    size_t maxBytesPerRead;   // none when 0
    size_t position = 0;

    InputStream (const InputStream&) = delete;
    InputStream& operator= (const InputStream&) = delete;
};

//==============================================================================
// One instance as a host drives it, with the extensions it uses. Destroying
// it undoes what was done, in reverse, as a host removing an insert does.
class Instance
{
public:
    Instance() = default;
    virtual ~Instance()   { destroy(); }

    std::string create (const clap_plugin_factory& factory, const Host& host, const char* id)
    {
        plugin = factory.create_plugin (&factory, host.get(), id);

        if (plugin == nullptr)
            return std::string ("create_plugin (\"") + id + "\") returned null";

        if (! plugin->init (plugin))
            return "init returned false";

        const auto extension = [this] (const char* name) { return plugin->get_extension (plugin, name); };
        params     = static_cast<const clap_plugin_params*>      (extension (CLAP_EXT_PARAMS));
        state      = static_cast<const clap_plugin_state*>       (extension (CLAP_EXT_STATE));
        audioPorts = static_cast<const clap_plugin_audio_ports*> (extension (CLAP_EXT_AUDIO_PORTS));
        gui        = static_cast<const clap_plugin_gui*>         (extension (CLAP_EXT_GUI));

        std::string problems;

        const auto require = [&problems] (const void* found, const char* name)
        {
            if (found == nullptr)
                addProblem (problems, std::string ("no ") + name + " extension");
        };

        require (params, CLAP_EXT_PARAMS);
        require (state, CLAP_EXT_STATE);
        require (audioPorts, CLAP_EXT_AUDIO_PORTS);
        return problems;
    }

    // Activates and starts processing in blocks of up to maxFrames.
    std::string start (uint32_t maxFrames = 512, double sampleRate = 48000.0)
    {
        if (! plugin->activate (plugin, sampleRate, 1, maxFrames))
            return "activate returned false";

        active = true;

        if (! plugin->start_processing (plugin))
            return "start_processing returned false";

        processing = true;
        return {};
    }

    void stop()
    {
        if (processing)
            plugin->stop_processing (plugin);

        if (active)
            plugin->deactivate (plugin);

        processing = active = false;
    }

    void destroy()
    {
        if (plugin == nullptr)
            return;

        stop();
        plugin->destroy (plugin);
        plugin = nullptr;
        params = nullptr;
        state = nullptr;
        audioPorts = nullptr;
        gui = nullptr;
    }

    //==============================================================================
    // The parameters' IDs and cookies, in the order the module lists them.
    std::vector<clap_param_info> parameterInfos() const
    {
        std::vector<clap_param_info> infos (params->count (plugin));

        for (uint32_t i = 0; i < infos.size(); ++i)
            if (! params->get_info (plugin, i, &infos[i]))
                infos[i].id = CLAP_INVALID_ID;

        return infos;
    }

    // The plain value, or NaN if the module gives none.
    double value (clap_id id) const
    {
        double result = 0.0;
        return params->get_value (plugin, id, &result) ? result : std::nan ("");
    }

    std::vector<char> save() const
    {
        OutputStream stream;
        return state->save (plugin, stream.get()) ? stream.bytes() : std::vector<char> {};
    }

    bool load (std::vector<char> bytes, size_t maxBytesPerRead = 0) const
    {
        InputStream stream (std::move (bytes), maxBytesPerRead);
        return state->load (plugin, stream.get());
    }

    const clap_plugin* plugin = nullptr;
    const clap_plugin_params* params = nullptr;
    const clap_plugin_state* state = nullptr;
    const clap_plugin_audio_ports* audioPorts = nullptr;
    const clap_plugin_gui* gui = nullptr;
    bool active = false, processing = false;

private:
    Instance (const Instance&) = delete;
    Instance& operator= (const Instance&) = delete;
};

//==============================================================================
// One block through process(), one port each way, with the host's own input
// and output buffers. Builds everything on the stack, so the host side of
// the call allocates nothing.
inline clap_process_status processBlock (const clap_plugin& plugin,
                                         float** inputs, float** outputs,
                                         uint32_t numChannels, uint32_t numFrames,
                                         const clap_input_events* in, const clap_output_events* out)
{
    clap_audio_buffer input {}, output {};
    input.data32 = inputs;
    input.channel_count = numChannels;
    output.data32 = outputs;
    output.channel_count = numChannels;

    clap_process process {};
    process.steady_time = -1;
    process.frames_count = numFrames;
    process.audio_inputs = &input;
    process.audio_outputs = &output;
    process.audio_inputs_count = 1;
    process.audio_outputs_count = 1;
    process.in_events = in;
    process.out_events = out;

    return plugin.process (&plugin, &process);
}

} // namespace mirrowen::claphost
