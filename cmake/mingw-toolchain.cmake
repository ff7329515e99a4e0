# Cross-build for 64-bit Windows with MinGW-w64, tests run under wine:
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-toolchain.cmake
# The -posix flavour of the compiler, because GoogleTest needs std::mutex,
# which the win32-thread flavour lacks. Only x86_64: an i686 build cannot run
# here (no 32-bit wine), and wine would still report status 0 for it.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PELLUM_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${PELLUM_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${PELLUM_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${PELLUM_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${PELLUM_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained .exe: libgcc, libstdc++ and winpthread linked in, so no
# DLL has to travel beside it (and none is picked up from the wine prefix).
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Every test program runs through the wine wrapper, with a prefix of its own
# in this build tree.
get_filename_component(PELLUM_WINE_RUN "${CMAKE_CURRENT_LIST_DIR}/../tools/wine/run" ABSOLUTE)
set(CMAKE_CROSSCOMPILING_EMULATOR "${PELLUM_WINE_RUN};--prefix=${CMAKE_BINARY_DIR}/wine-prefix")
