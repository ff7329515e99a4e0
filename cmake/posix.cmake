# The POSIX build: the program and the demo, its tests (with the DOS programs
# built by the DOS toolchain and run in DOSBox), the tools, the benchmarks,
# the fuzz targets and the package.
if(PELLUM_SANITIZE)
  # The vptr check needs RTTI, which the core is built without.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
                      -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined -fno-sanitize=vptr)
endif()
# The core as every machine's: no exceptions, RTTI or guarded statics, small frames.
set(PELLUM_CORE_OPTIONS -fno-exceptions -fno-rtti -fno-threadsafe-statics -Wframe-larger-than=4096)

add_subdirectory(src)
add_subdirectory(tools)
find_package(GTest QUIET)
pellum_choose_tests("${GTest_FOUND}" "apt-get install libgtest-dev")
if(PELLUM_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests)
endif()
if(PELLUM_BENCH)
  add_subdirectory(bench)
endif()
if(PELLUM_FUZZ)
  add_subdirectory(fuzz)
endif()

# The picture of a screen dump for the README (tools/make-readme-picture).
add_executable(pellum_screen_picture tools/screen_picture.cpp)
target_link_libraries(pellum_screen_picture PRIVATE pellum_platform)
target_compile_options(pellum_screen_picture PRIVATE ${PELLUM_WARNINGS})
set_target_properties(pellum_screen_picture PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

if(PELLUM_BUILD_TESTS)
  add_dependencies(tests_e2e pellum_screen_picture)  # the picture tool's test runs it
endif()

include(cmake/packaging.cmake)
