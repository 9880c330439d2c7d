// SPDX-License-Identifier: GPL-3.0-or-later
//
// Each module carries its own C++ runtime (GCC's, linked in). That runtime
// sets aside a pool for exceptions thrown when memory runs out, and never
// hands it back: a host that unloads and loads the module again, as scanners
// and some DAWs do, would lose the pool each time. It is handed back as the
// module unloads.
namespace __gnu_cxx
{
    void __freeres() noexcept;
}

namespace
{
struct RuntimeRelease final
{
    ~RuntimeRelease()   { __gnu_cxx::__freeres(); }
};

const RuntimeRelease runtimeRelease;
} // namespace
