# Real-mode 16-bit DOS with the host's GCC: 32-bit code under operand-size
# prefixes (-m16), 386 instructions only, no hosted library. The program is
# linked by src/dos/runtime/pellum-dos.ld into an MZ executable.
#
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/dos-toolchain.cmake
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(PELLUM_TARGET_DOS ON)

find_program(PELLUM_DOS_CXX NAMES g++ REQUIRED)
set(CMAKE_CXX_COMPILER ${PELLUM_DOS_CXX})
set(CMAKE_ASM_COMPILER ${PELLUM_DOS_CXX})
find_program(PELLUM_DOS_LD NAMES ld REQUIRED)
find_program(PELLUM_DOS_OBJCOPY NAMES objcopy REQUIRED)
find_program(PELLUM_DOS_NM NAMES nm REQUIRED)
find_program(PELLUM_DOS_OBJDUMP NAMES objdump REQUIRED)

# There is no C library to link a test program against: compiler checks stop at objects.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -march=i386: i686 would bring cmov, which DOSBox 0.74 hangs on, and -m16 alone keeps SSE2.
# -mno-80387: a 386 may have no 387; a float operation then fails the link (no soft-float helper).
# -mpreferred-stack-boundary=2: nothing needs more than 4-byte alignment, and the stack is small.
# -fno-pic: addresses are offsets in the segment; there is no loader to relocate anything.
# -fbuiltin: -ffreestanding turns the compiler's own memcpy and memset off, and a
#   4-byte copy into a word then becomes a call; our runtime has the functions anyway.
set(PELLUM_DOS_FLAGS
    "-m16 -march=i386 -mno-80387 -mpreferred-stack-boundary=2 -ffreestanding -fno-exceptions -fno-rtti"
    " -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic"
    " -fbuiltin -fno-stack-protector -fcf-protection=none -ffunction-sections -fdata-sections -O2"
    " -DPELLUM_TARGET_DOS")
string(CONCAT PELLUM_DOS_FLAGS ${PELLUM_DOS_FLAGS})
set(CMAKE_CXX_FLAGS_INIT "${PELLUM_DOS_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "-m16 -march=i386 -DPELLUM_TARGET_DOS")
# -O2 whatever the build type (cmake/dos.cmake has the last word, as CMake appends
# its own levels to these): under DOSBox, which charges an instruction whatever it
# does, -Os made the /ALL benchmark's work 26% slower for 9 KB less code, and -O3
# outgrows the 64 KB code segment.
set(CMAKE_CXX_FLAGS_RELEASE_INIT "")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-g")
set(CMAKE_CXX_FLAGS_DEBUG_INIT "-g")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
