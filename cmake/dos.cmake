# The DOS build (the toolchain cmake/dos-toolchain.cmake): PELLUM.EXE and
# PELLUM.ZIP, the DOS programs of the tests, tools and benchmarks.
enable_language(ASM)

set(PELLUM_DOS_STACK 8192 CACHE STRING "Bytes of stack reserved at the top of the data segment")
# After the build type's flags on every command line: -O2 for every build type
# (cmake/dos-toolchain.cmake says why).
add_compile_options(-O2)
set(PELLUM_DOS_LINKER_SCRIPT ${PROJECT_SOURCE_DIR}/src/dos/runtime/pellum-dos.ld)
set(PELLUM_DOS_CHECK ${PROJECT_SOURCE_DIR}/cmake/dos-check-layout.cmake)

# The linker is called directly: there is no C library and no start file of the compiler's.
set(CMAKE_CXX_LINK_EXECUTABLE
    "${PELLUM_DOS_LD} -m elf_i386 -nostdlib --gc-sections --no-check-sections --orphan-handling=error -T ${PELLUM_DOS_LINKER_SCRIPT} --defsym=PELLUM_STACK_SIZE=${PELLUM_DOS_STACK} -Map=<TARGET>.map <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")

# pellum_dos_program(target EXE_NAME source...): links target.elf with the DOS
# runtime, checks its layout against the 64 KB segments, and only then writes
# EXE_NAME (an MZ executable) into the build directory. all_target (ALL unless
# EXCLUDE_FROM_ALL is given) builds the executable. The link refuses a static
# initialised at run time or a guarded one, unless INITIALISERS is given (for
# a test of the start-up that runs them).
function(pellum_dos_program target exe)
  cmake_parse_arguments(PARSE_ARGV 2 arg "EXCLUDE_FROM_ALL;INITIALISERS" "" "")
  set(all ALL)
  set(exclude)
  if(arg_EXCLUDE_FROM_ALL)
    set(all)
    set(exclude EXCLUDE_FROM_ALL)
  endif()
  add_executable(${target} ${exclude} ${arg_UNPARSED_ARGUMENTS}
                 $<TARGET_OBJECTS:pellum_dos_runtime> $<TARGET_OBJECTS:pellum_dos_far_memory>)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${PELLUM_WARNINGS})
  set_target_properties(${target} PROPERTIES SUFFIX ".elf"
                        LINK_DEPENDS "${PELLUM_DOS_LINKER_SCRIPT}")
  if(arg_INITIALISERS)
    target_link_options(${target} PRIVATE --defsym=PELLUM_DOS_INITIALISERS=1)
  else()
    target_link_options(${target} PRIVATE --defsym=PELLUM_DOS_INITIALISERS=0)
  endif()
  set(out ${CMAKE_BINARY_DIR}/${exe})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DELF=$<TARGET_FILE:${target}> -DNAME=${exe}
            -DNM=${PELLUM_DOS_NM} -DOBJDUMP=${PELLUM_DOS_OBJDUMP} -P ${PELLUM_DOS_CHECK}
    COMMAND ${PELLUM_DOS_OBJCOPY} -O binary $<TARGET_FILE:${target}> ${out}
    DEPENDS ${target} ${PELLUM_DOS_CHECK}
    VERBATIM)
  add_custom_target(${target}_exe ${all} DEPENDS ${out})
endfunction()

# The core (its flags are the toolchain's), the DOS platform, and the DOS
# program with its runtime (src/dos): PELLUM.EXE.
add_subdirectory(src)

# PELLUM.ZIP: the DOS distribution (cmake/dos-dist.cmake).
set(PELLUM_DOS_ZIP_INPUTS ${CMAKE_BINARY_DIR}/PELLUM.EXE ${PROJECT_SOURCE_DIR}/PELLUM.DOC
    ${PROJECT_SOURCE_DIR}/dist/FILE_ID.DIZ ${PROJECT_SOURCE_DIR}/cmake/dos-dist.cmake
    ${PROJECT_SOURCE_DIR}/cmake/zip-archive.cmake)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/PELLUM.ZIP
  COMMAND ${CMAKE_COMMAND} -DEXE=${CMAKE_BINARY_DIR}/PELLUM.EXE -DDOC=${PROJECT_SOURCE_DIR}/PELLUM.DOC
          -DDIZ=${PROJECT_SOURCE_DIR}/dist/FILE_ID.DIZ -DOUT=${CMAKE_BINARY_DIR}/PELLUM.ZIP
          -P ${PROJECT_SOURCE_DIR}/cmake/dos-dist.cmake
  DEPENDS pellum_dos_exe ${PELLUM_DOS_ZIP_INPUTS}
  VERBATIM)
add_custom_target(pellum_zip ALL DEPENDS ${CMAKE_BINARY_DIR}/PELLUM.ZIP)
add_subdirectory(tools/dos)
add_subdirectory(tests/dos/programs)
add_subdirectory(bench/dos)
