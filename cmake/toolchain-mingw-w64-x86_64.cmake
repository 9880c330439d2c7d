# Cross-builds Mirrowen for 64-bit Windows with Debian's MinGW-w64 GCC (the
# POSIX threads flavour, which std::thread and std::mutex need):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-w64-x86_64.cmake
# The programs built run on this machine under Wine, which is also how ctest
# and the test discovery run them.
set (CMAKE_SYSTEM_NAME Windows)
set (CMAKE_SYSTEM_PROCESSOR x86_64)

set (triplet x86_64-w64-mingw32)
set (CMAKE_C_COMPILER   ${triplet}-gcc-posix)
set (CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set (CMAKE_RC_COMPILER  ${triplet}-windres)

set (CMAKE_FIND_ROOT_PATH /usr/${triplet})
set (CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set (CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set (CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Debian installs Wine's 64-bit loader outside PATH.
find_program (MIRROWEN_WINE NAMES wine64 wine PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)

if (MIRROWEN_WINE)
    set (CMAKE_CROSSCOMPILING_EMULATOR "${MIRROWEN_WINE}")
endif()
