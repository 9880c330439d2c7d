// SPDX-License-Identifier: GPL-3.0-or-later
// The audio callback runs on a host's real-time thread, so it must never
// wait: no heap, no lock, no system call, and the host's floating-point mode
// left as it found it. This executable counts heap calls (HeapWatch),
// replaces the locking functions with counting ones, and watches the audio
// thread's system calls through a seccomp filter whose notifications the main
// thread answers. Everything counts only on the audio thread, and only while a
// measured call runs.
#include "PluginUnderTest.h"
#include "support/HeapWatch.h"

#include <dlfcn.h>
#if defined (__x86_64__)
 #include <immintrin.h>
#endif
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <malloc.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
//==============================================================================
// What the audio thread did inside one measured call.
struct Events
{
    int heapCalls = 0;
    const char* firstHeapCall = nullptr;
    std::size_t firstHeapBytes = 0;

    int locks = 0;
    const char* firstLock = nullptr;

    int systemCalls = 0;
    int firstSystemCall = -1;
};

thread_local bool measuring = false;
thread_local Events events;

// System calls are seen by the thread answering the filter's notifications.
std::atomic<bool> audioThreadMeasuring { false };
std::atomic<int> systemCallsWhileMeasuring { 0 };
std::atomic<int> firstSystemCallWhileMeasuring { -1 };

void noteLock (const char* function) noexcept
{
    if (measuring && events.locks++ == 0)
        events.firstLock = function;
}

template <typename Call>
Events measure (Call&& call)
{
    events = {};
    firstSystemCallWhileMeasuring = -1;
    const auto systemCallsBefore = systemCallsWhileMeasuring.load();

    audioThreadMeasuring = true;
    measuring = true;
    mirrowen::heapwatch::start();
    call();
    const auto heapCalls = mirrowen::heapwatch::stop();
    measuring = false;
    audioThreadMeasuring = false;

    auto result = events;
    result.heapCalls = (int) heapCalls.total();
    result.firstHeapCall = heapCalls.first;
    result.firstHeapBytes = heapCalls.firstBytes;
    result.systemCalls = systemCallsWhileMeasuring.load() - systemCallsBefore;
    result.firstSystemCall = firstSystemCallWhileMeasuring.load();
    return result;
}

template <typename Function>
Function libraryDefinition (const char* name) noexcept
{
    return reinterpret_cast<Function> (dlsym (RTLD_NEXT, name));
}
} // namespace

//==============================================================================
// Every way to take a lock or wait on a semaphore, counted, then handed on
// to the C library. std::mutex, std::shared_mutex and juce::CriticalSection
// all end up here.
#define MIRROWEN_COUNTED_LOCK(name, parameters, arguments, exceptions) \
    extern "C" int name parameters exceptions \
    { \
        noteLock (#name); \
        static const auto next = libraryDefinition<decltype (&name)> (#name); \
        return next arguments; \
    }

MIRROWEN_COUNTED_LOCK (pthread_mutex_lock,          (pthread_mutex_t* m),                                    (m),             noexcept)
MIRROWEN_COUNTED_LOCK (pthread_mutex_trylock,       (pthread_mutex_t* m),                                    (m),             noexcept)
MIRROWEN_COUNTED_LOCK (pthread_mutex_timedlock,     (pthread_mutex_t* m, const timespec* t),                 (m, t),          noexcept)
MIRROWEN_COUNTED_LOCK (pthread_mutex_clocklock,     (pthread_mutex_t* m, clockid_t c, const timespec* t),    (m, c, t),       noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_rdlock,       (pthread_rwlock_t* l),                                   (l),             noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_tryrdlock,    (pthread_rwlock_t* l),                                   (l),             noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_timedrdlock,  (pthread_rwlock_t* l, const timespec* t),                (l, t),          noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_clockrdlock,  (pthread_rwlock_t* l, clockid_t c, const timespec* t),   (l, c, t),       noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_wrlock,       (pthread_rwlock_t* l),                                   (l),             noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_trywrlock,    (pthread_rwlock_t* l),                                   (l),             noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_timedwrlock,  (pthread_rwlock_t* l, const timespec* t),                (l, t),          noexcept)
MIRROWEN_COUNTED_LOCK (pthread_rwlock_clockwrlock,  (pthread_rwlock_t* l, clockid_t c, const timespec* t),   (l, c, t),       noexcept)
MIRROWEN_COUNTED_LOCK (pthread_spin_lock,           (pthread_spinlock_t* l),                                 (l),             noexcept)
MIRROWEN_COUNTED_LOCK (pthread_spin_trylock,        (pthread_spinlock_t* l),                                 (l),             noexcept)
MIRROWEN_COUNTED_LOCK (sem_wait,                    (sem_t* s),                                              (s), noexcept (false))
MIRROWEN_COUNTED_LOCK (sem_trywait,                 (sem_t* s),                                              (s),             noexcept)
MIRROWEN_COUNTED_LOCK (sem_timedwait,               (sem_t* s, const timespec* t),                           (s, t), noexcept (false))
MIRROWEN_COUNTED_LOCK (sem_clockwait,               (sem_t* s, clockid_t c, const timespec* t),              (s, c, t), noexcept (false))

#undef MIRROWEN_COUNTED_LOCK

namespace
{
//==============================================================================
// Runs work on a thread of its own, standing in for the host's audio thread,
// under a seccomp filter that stops every system call of that thread until
// this thread has noted it and let it go on. So the work runs normally, and
// nothing it asks of the kernel goes unseen. Returns an empty string when
// the calls were watched, or why they could not be; the work runs either way.
std::string runOnWatchedAudioThread (const std::function<void()>& work)
{
    constexpr int pending = -1, unavailable = -2;
    std::atomic<int> listener { pending }, failure { 0 };
    std::atomic<pid_t> audioThreadId { 0 };

    std::thread audioThread ([&]
    {
        audioThreadId = (pid_t) syscall (SYS_gettid);

        sock_filter notifyEverything[] { BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF) };
        sock_fprog program { 1, notifyEverything };

        // No new privileges is what lets an unprivileged thread filter itself.
        if (prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0)
        {
            failure = errno;
            listener = unavailable;
        }
        else
        {
            const auto fd = (int) syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program);
            failure = fd < 0 ? errno : 0;
            listener = fd < 0 ? unavailable : fd;
        }

        work();
    });

    while (listener == pending)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const int fd = listener;

    if (fd == unavailable)
    {
        audioThread.join();
        return std::string ("installing a seccomp listener failed: ") + std::strerror (failure);
    }

    seccomp_notif_sizes sizes {};
    syscall (SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes);
    std::vector<char> request (std::max<std::size_t> (sizes.seccomp_notif, sizeof (seccomp_notif)));
    std::vector<char> response (std::max<std::size_t> (sizes.seccomp_notif_resp, sizeof (seccomp_notif_resp)));

    for (;;)
    {
        pollfd waiting { fd, POLLIN, 0 };
        const auto ready = poll (&waiting, 1, 100);

        if (ready > 0 && (waiting.revents & POLLIN) != 0)
        {
            std::fill (request.begin(), request.end(), 0);
            auto& call = *reinterpret_cast<seccomp_notif*> (request.data());

            // A thread killed meanwhile has nothing to answer.
            if (ioctl (fd, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0)
                continue;

            if (audioThreadMeasuring)
            {
                auto none = -1;
                firstSystemCallWhileMeasuring.compare_exchange_strong (none, call.data.nr);
                ++systemCallsWhileMeasuring;
            }

            std::fill (response.begin(), response.end(), 0);
            auto& answer = *reinterpret_cast<seccomp_notif_resp*> (response.data());
            answer.id = call.id;
            answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
            ioctl (fd, SECCOMP_IOCTL_NOTIF_SEND, &answer);
            continue;
        }

        // The listener hangs up when the filtered thread has gone; older
        // kernels do not say so, hence the check whether it still exists.
        if ((ready > 0 && (waiting.revents & (POLLHUP | POLLERR)) != 0)
            || (ready == 0 && syscall (SYS_tgkill, getpid(), audioThreadId.load(), 0) != 0 && errno == ESRCH))
            break;
    }

    close (fd);
    audioThread.join();
    return {};
}

//==============================================================================
// Faults a careless audio callback could commit, each of which must show.
enum class Fault { heap, lock, systemCall };

void* volatile escape = nullptr;   // keeps the deliberate allocations from being optimised away

struct DeliberateFault
{
    const char* description;
    Fault kind;
    void (*commit)();
};

const DeliberateFault deliberateFaults[]
{
    { "new and delete of an int",   Fault::heap,       [] { escape = new int (1); delete static_cast<int*> (escape); } },
    { "aligned operator new[]",     Fault::heap,       [] { escape = ::operator new[] (64, std::align_val_t (64)); ::operator delete[] (escape, std::align_val_t (64)); } },
    { "a std::vector of a block",   Fault::heap,       [] { std::vector<float> scratch ((std::size_t) 512); escape = scratch.data(); } },
    { "malloc and free",            Fault::heap,       [] { escape = std::malloc (16); std::free (escape); } },
    { "realloc",                    Fault::heap,       [] { escape = std::realloc (nullptr, 16); std::free (escape); } },
    { "a std::mutex",               Fault::lock,       [] { static std::mutex mutex; const std::lock_guard<std::mutex> lock (mutex); } },
    { "a std::shared_mutex read",   Fault::lock,       [] { static std::shared_mutex mutex; const std::shared_lock<std::shared_mutex> lock (mutex); } },
    { "a juce::CriticalSection",    Fault::lock,       [] { static juce::CriticalSection section; const juce::ScopedLock lock (section); } },
    { "getppid",                    Fault::systemCall, [] { escape = reinterpret_cast<void*> ((intptr_t) getppid()); } },
    { "a 1 µs sleep",               Fault::systemCall, [] { std::this_thread::sleep_for (std::chrono::microseconds (1)); } },
};

//==============================================================================
// Block sizes, channel layouts and settings a host may use. Every block size
// from one sample up runs, so each tail after the dispatched fold's groups
// runs too: the AVX-512 fold's masked one, on a processor that has it.
constexpr int maxBlockSize = 8192;

enum { drive, bias, mix, output };

struct Scenario
{
    const char* description;
    float driveDb, biasValue, mixPercent, outputDb;
    bool withSpecialSamples;   // non-finite and huge samples, which take the scalar fold and fmod
};

const Scenario scenarios[]
{
    { "defaults",                                         12.0f,  0.0f,  100.0f,   0.0f, false },
    { "drive 36 dB, bias 0.5, output +12 dB",             36.0f,  0.5f,  100.0f,  12.0f, false },
    { "mix 50 %, output -36 dB",                          12.0f,  0.0f,   50.0f, -36.0f, false },
    { "drive 36 dB, mix 50 %, non-finite and huge input", 36.0f, -0.25f,  50.0f,   0.0f, true },
};

// The floating-point mode a host may have set, which the processor must
// leave as it found it: the plain mode, and the flush-to-zero mode (with
// denormals-are-zero on x86-64); blocks alternate between the two.
#if defined (__aarch64__)
// FPCR: flush-to-zero is its bit 24; the arithmetic's flags live in FPSR.
using FloatingPointMode = uint64_t;
constexpr FloatingPointMode plainMode = 0, flushingMode = 1u << 24;
constexpr FloatingPointMode controlBits = ~(FloatingPointMode) 0;
constexpr const char* modeName = "FPCR";

FloatingPointMode floatingPointMode()
{
    FloatingPointMode mode;
    asm volatile ("mrs %0, fpcr" : "=r" (mode));
    return mode;
}

void setFloatingPointMode (FloatingPointMode mode)   { asm volatile ("msr fpcr, %0" : : "r" (mode)); }
#else
using FloatingPointMode = unsigned int;
constexpr FloatingPointMode plainMode = 0x1f80, flushingMode = 0x9fc0;
constexpr FloatingPointMode controlBits = 0xffc0;   // the status flags below bit 6 are the arithmetic's to set
constexpr const char* modeName = "MXCSR";

FloatingPointMode floatingPointMode()                 { return _mm_getcsr(); }
void setFloatingPointMode (FloatingPointMode mode)   { _mm_setcsr (mode); }
#endif

float sampleAt (int index, int channel, bool withSpecialSamples)
{
    static constexpr float special[]
    {
        std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
        -std::numeric_limits<float>::infinity(), 1.0e30f, -1.0e30f,
        std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min()
    };

    // A prime stride lands the special samples in every lane of a group of four.
    if (withSpecialSamples && index % 53 == 0)
        return special[(index / 53 + channel) % (int) std::size (special)];

    return 2.5f * std::sin (0.013f * (float) index + (float) channel);
}

// How many measured blocks did what they must not, and the first of them.
struct Finding
{
    int blocks = 0;
    std::string first;

    void add (const std::string& block, const std::string& what)
    {
        if (blocks++ == 0)
            first = block + ": " + what;
    }
};

struct SweepReport
{
    std::string whySystemCallsUnwatched;   // empty when they were watched
    std::vector<Events> deliberateFaultEvents;
    int blocksMeasured = 0;
    Finding heapCalls, locks, systemCalls, floatingPointModes;
};

std::string hex (FloatingPointMode value)
{
    return juce::String::toHexString ((juce::int64) value).paddedLeft ('0', 4).toStdString();
}

void sweepEveryBlockSize (juce::AudioProcessor& processor, SweepReport& report)
{
    juce::AudioBuffer<float> source (2, maxBlockSize), work (2, maxBlockSize);
    juce::MidiBuffer midi;
    midi.ensureSize (256);

    // Everything a block needs is ready before it is measured, as a host has it.
    auto prepareBlock = [&] (int numSamples)
    {
        for (int channel = 0; channel < work.getNumChannels(); ++channel)
            work.copyFrom (channel, 0, source, channel, 0, numSamples);

        midi.clear();

        for (auto position : { 0, numSamples / 2, numSamples - 1 })
            midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), position);
    };

    for (const auto& scenario : scenarios)
    {
        for (int channel = 0; channel < source.getNumChannels(); ++channel)
            for (int i = 0; i < maxBlockSize; ++i)
                source.setSample (channel, i, sampleAt (i, channel, scenario.withSpecialSamples));

        setPlainValue (processor, drive,  scenario.driveDb);
        setPlainValue (processor, bias,   scenario.biasValue);
        setPlainValue (processor, mix,    scenario.mixPercent);
        setPlainValue (processor, output, scenario.outputDb);

        for (const auto& layout : { juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo() })
        {
            processor.releaseResources();

            if (! processor.setBusesLayout ({ { layout }, { layout } }))
                continue;   // its blocks are missing from the count, which the tests check

            processor.prepareToPlay (48000.0, maxBlockSize);
            const auto numChannels = layout.size();

            // Whatever is lazy on a first call (resolving fmod, say) happens here.
            for (auto numSamples : { maxBlockSize, 1, 2, 3, 5 })
            {
                prepareBlock (numSamples);
                juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), numChannels, numSamples);
                processor.processBlock (block, midi);
            }

            for (int numSamples = 1; numSamples <= maxBlockSize; ++numSamples)
            {
                prepareBlock (numSamples);
                juce::AudioBuffer<float> block (work.getArrayOfWritePointers(), numChannels, numSamples);
                const auto hostMode = numSamples % 2 == 0 ? plainMode : flushingMode;

                setFloatingPointMode (hostMode);
                const auto seen = measure ([&] { processor.processBlock (block, midi); });
                const auto modeAfter = floatingPointMode();
                setFloatingPointMode (plainMode);

                ++report.blocksMeasured;

                if (seen.heapCalls == 0 && seen.locks == 0 && seen.systemCalls == 0
                    && (modeAfter & controlBits) == (hostMode & controlBits))
                    continue;

                const auto where = std::string (scenario.description) + ", " + layout.getDescription().toStdString()
                                     + ", block of " + std::to_string (numSamples) + ", host " + modeName + " " + hex (hostMode);

                if (seen.heapCalls > 0)
                    report.heapCalls.add (where, std::to_string (seen.heapCalls) + " heap calls, the first "
                                                   + seen.firstHeapCall + " of " + std::to_string (seen.firstHeapBytes) + " bytes");

                if (seen.locks > 0)
                    report.locks.add (where, std::to_string (seen.locks) + " locks, the first " + seen.firstLock);

                if (seen.systemCalls > 0)
                    report.systemCalls.add (where, std::to_string (seen.systemCalls) + " system calls, the first number "
                                                     + std::to_string (seen.firstSystemCall) + " (see asm/unistd_64.h)");

                if ((modeAfter & controlBits) != (hostMode & controlBits))
                    report.floatingPointModes.add (where, std::string ("expected ") + modeName + " " + hex (hostMode) + " after the call, got " + hex (modeAfter));
            }
        }
    }
}

SweepReport sweep()
{
    SweepReport result;
    auto processor = createMirrowen();

    result.whySystemCallsUnwatched = runOnWatchedAudioThread ([&]
    {
        for (const auto& fault : deliberateFaults)
            result.deliberateFaultEvents.push_back (measure (fault.commit));

        sweepEveryBlockSize (*processor, result);
    });

    return result;
}

// The report as a file, for the tests of other processes. A deliberate
// fault's events keep their counts, which is what the tests read of them.
juce::var toVar (const Finding& finding)
{
    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("blocks", finding.blocks);
    object->setProperty ("first", juce::String (finding.first));
    return object.get();
}

Finding findingFrom (const juce::var& value)
{
    return { (int) value["blocks"], value["first"].toString().toStdString() };
}

juce::String toJson (const SweepReport& report)
{
    juce::Array<juce::var> faults;

    for (const auto& seen : report.deliberateFaultEvents)
        faults.add (juce::Array<juce::var> { seen.heapCalls, seen.locks, seen.systemCalls });

    juce::DynamicObject::Ptr object (new juce::DynamicObject());
    object->setProperty ("whySystemCallsUnwatched", juce::String (report.whySystemCallsUnwatched));
    object->setProperty ("deliberateFaultEvents", faults);
    object->setProperty ("blocksMeasured", report.blocksMeasured);
    object->setProperty ("heapCalls", toVar (report.heapCalls));
    object->setProperty ("locks", toVar (report.locks));
    object->setProperty ("systemCalls", toVar (report.systemCalls));
    object->setProperty ("floatingPointModes", toVar (report.floatingPointModes));
    return juce::JSON::toString (object.get());
}

SweepReport readReport (const juce::File& file)
{
    const auto value = juce::JSON::parse (file.loadFileAsString());
    SweepReport report;

    if (! value.isObject())
    {
        ADD_FAILURE() << "the sweep's report " << file.getFullPathName() << " could not be read";
        return report;
    }

    report.whySystemCallsUnwatched = value["whySystemCallsUnwatched"].toString().toStdString();

    if (const auto* faults = value["deliberateFaultEvents"].getArray())
    {
        for (const auto& seen : *faults)
        {
            Events counts;
            counts.heapCalls = seen[0];
            counts.locks = seen[1];
            counts.systemCalls = seen[2];
            report.deliberateFaultEvents.push_back (counts);
        }
    }

    report.blocksMeasured = value["blocksMeasured"];
    report.heapCalls = findingFrom (value["heapCalls"]);
    report.locks = findingFrom (value["locks"]);
    report.systemCalls = findingFrom (value["systemCalls"]);
    report.floatingPointModes = findingFrom (value["floatingPointModes"]);
    return report;
}

// The sweep is the expensive part (a minute under an emulator), so it runs
// once for every test of a process. The suite runs each test in a process of
// its own, so there one sweep serves them all: a fixture sweeps and writes
// the report where MIRROWEN_SWEEP_REPORT_OUT says, and the tests read it from
// where MIRROWEN_SWEEP_REPORT says.
const SweepReport& sweepReport()
{
    static const SweepReport report = []
    {
        if (const auto* file = std::getenv ("MIRROWEN_SWEEP_REPORT"))
            return readReport (juce::File (file));

        return sweep();
    }();

    return report;
}

::testing::AssertionResult noBlock (const Finding& finding, const char* what)
{
    const auto& report = sweepReport();
    constexpr auto expectedBlocks = (int) std::size (scenarios) * 2 * maxBlockSize;

    if (report.blocksMeasured != expectedBlocks)
        return ::testing::AssertionFailure() << "expected " << expectedBlocks << " measured blocks, got " << report.blocksMeasured;

    if (finding.blocks == 0)
        return ::testing::AssertionSuccess();

    return ::testing::AssertionFailure() << "expected no block with " << what << " out of " << report.blocksMeasured
                                         << ", got " << finding.blocks << "; the first: " << finding.first;
}
} // namespace

//==============================================================================
TEST (RealtimeSafety, measurementCatchesDeliberateFaults)
{
    const auto& report = sweepReport();
    const auto watched = report.whySystemCallsUnwatched.empty();
    ASSERT_EQ (report.deliberateFaultEvents.size(), std::size (deliberateFaults));

    for (size_t i = 0; i < std::size (deliberateFaults); ++i)
    {
        const auto& fault = deliberateFaults[i];
        const auto& seen = report.deliberateFaultEvents[i];

        switch (fault.kind)
        {
            case Fault::heap:
                EXPECT_GT (seen.heapCalls, 0) << fault.description << ": expected heap calls, got none";
                break;

            case Fault::lock:
                EXPECT_GT (seen.locks, 0) << fault.description << ": expected a lock, got none";
                break;

            case Fault::systemCall:
                if (watched)
                {
                    EXPECT_GT (seen.systemCalls, 0) << fault.description << ": expected a system call, got none";
                }
                break;
        }
    }
}

TEST (RealtimeSafety, processBlockNeitherAllocatesNorReleasesMemory)
{
    EXPECT_TRUE (noBlock (sweepReport().heapCalls, "heap calls"));
}

TEST (RealtimeSafety, processBlockTakesNoLock)
{
    EXPECT_TRUE (noBlock (sweepReport().locks, "locks or semaphore waits"));
}

TEST (RealtimeSafety, processBlockMakesNoSystemCall)
{
    const auto& report = sweepReport();

    if (! report.whySystemCallsUnwatched.empty())
        GTEST_SKIP() << "system calls could not be watched here: " << report.whySystemCallsUnwatched;

    EXPECT_TRUE (noBlock (report.systemCalls, "system calls"));
}

TEST (RealtimeSafety, processBlockLeavesTheHostsFloatingPointModeAsItFoundIt)
{
    EXPECT_TRUE (noBlock (sweepReport().floatingPointModes, "a changed floating-point mode"));
}

// The suite's fixture: it sweeps, and leaves the report for the tests above.
TEST (RealtimeSafetySweep, sweepsEveryBlockAndWritesTheReport)
{
    const auto& report = sweepReport();
    EXPECT_GT (report.blocksMeasured, 0);

    if (const auto* file = std::getenv ("MIRROWEN_SWEEP_REPORT_OUT"))
    {
        EXPECT_TRUE (juce::File (file).replaceWithText (toJson (report))) << "could not write " << file;
    }
}
