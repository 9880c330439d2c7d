# Cross-builds Mirrowen for 64-bit ARM Linux with Debian's aarch64 GCC and
# the :arm64 libraries beside the machine's own (Debian's multiarch: the
# same headers, libraries in /usr/lib/aarch64-linux-gnu):
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64-linux-gnu.cmake
# The programs built run on this machine under qemu-user, with / as the root
# it finds the aarch64 loader and libraries in. That is how ctest and the
# test discovery run them, and how JUCE's helpers, which load the built
# modules to write the LV2 bundle's TTL and the VST3's moduleinfo.json, run.
set (CMAKE_SYSTEM_NAME Linux)
set (CMAKE_SYSTEM_PROCESSOR aarch64)

set (triplet aarch64-linux-gnu)
set (CMAKE_C_COMPILER   ${triplet}-gcc)
set (CMAKE_CXX_COMPILER ${triplet}-g++)
set (CMAKE_LIBRARY_ARCHITECTURE ${triplet})

# pkg-config reads the target's .pc files, not the machine's.
set (ENV{PKG_CONFIG_LIBDIR} "/usr/lib/${triplet}/pkgconfig:/usr/share/pkgconfig")
set (ENV{PKG_CONFIG_PATH} "")

find_program (MIRROWEN_QEMU qemu-aarch64-static)

if (MIRROWEN_QEMU)
    set (CMAKE_CROSSCOMPILING_EMULATOR "${MIRROWEN_QEMU};-L;/")
endif()
