// SPDX-License-Identifier: GPL-3.0-or-later
// Every module we ship is built on one JUCE release, the one its fixes are
// written for. JUCE compiles its version text ("JUCE v8.0.12") into every
// module, where its message thread takes it as a name, so the built file
// itself says which JUCE it holds; a module that mixed in another JUCE, or
// was built on another, names that one too.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace
{
struct Module
{
    const char* format;
    const char* file;
};

const Module modules[]
{
    { "VST3", MIRROWEN_VST3_FILE },
   #ifdef MIRROWEN_CLAP_FILE
    { "CLAP", MIRROWEN_CLAP_FILE },
   #endif
   #ifdef MIRROWEN_LV2_FILE
    { "LV2", MIRROWEN_LV2_FILE },
   #endif
};

bool isVersionCharacter (char c)   { return (c >= '0' && c <= '9') || c == '.'; }

// Every "JUCE v<digits and dots>" in the file, as the version it names.
std::set<std::string> juceVersionsNamedIn (const std::string& bytes)
{
    static const std::string marker = "JUCE v";
    std::set<std::string> versions;

    for (auto at = bytes.find (marker); at != std::string::npos; at = bytes.find (marker, at + 1))
    {
        auto end = at + marker.size();

        while (end < bytes.size() && isVersionCharacter (bytes[end]))
            ++end;

        if (end > at + marker.size())
            versions.insert (bytes.substr (at + marker.size(), end - at - marker.size()));
    }

    return versions;
}
} // namespace

TEST (ModuleFiles, eachIsBuiltOnTheOneJuceReleaseItsFixesAreFor)
{
    for (const auto& module : modules)
    {
        std::ifstream stream (module.file, std::ios::binary);
        ASSERT_TRUE (stream.good()) << module.format << ": cannot read " << module.file;

        // Read whole: a byte at a time takes a minute and a half in the
        // sanitizers' build, whose modules are large.
        std::ostringstream bytes;
        bytes << stream.rdbuf();
        const auto versions = juceVersionsNamedIn (bytes.str());

        EXPECT_EQ (versions, std::set<std::string> { MIRROWEN_JUCE_VERSION })
            << "the JUCE versions the " << module.format << " module " << module.file << " names";
    }
}
