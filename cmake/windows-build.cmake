# The Windows build, cross-compiled with cmake/mingw-toolchain.cmake: the core
# library, the Win32 platform, pellum.exe and its archive, and the tests, which
# run under wine through tools/wine/run. The POSIX program and its tests are
# not part of it.
if(PELLUM_SANITIZE)
  message(FATAL_ERROR "PELLUM_SANITIZE is for the POSIX build; MinGW has no ASan or UBSan")
endif()

include(${PROJECT_SOURCE_DIR}/cmake/core_sources.cmake)
add_library(pellum_core STATIC ${PELLUM_CORE_SOURCES})
target_include_directories(pellum_core PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_compile_options(pellum_core PRIVATE ${PELLUM_WARNINGS} -fno-exceptions -fno-rtti)

add_subdirectory(${PROJECT_SOURCE_DIR}/src/platform/windows ${CMAKE_BINARY_DIR}/src/platform/windows)
add_subdirectory(${PROJECT_SOURCE_DIR}/src/hosted/windows ${CMAKE_BINARY_DIR}/src/hosted/windows)

set(PELLUM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(EXISTS ${PELLUM_GTEST_SOURCE_DIR}/CMakeLists.txt)
  set(gtest_sources_found ON)
else()
  set(gtest_sources_found OFF)
endif()
pellum_choose_tests(${gtest_sources_found} "sources in ${PELLUM_GTEST_SOURCE_DIR}: apt-get install googletest")
if(PELLUM_BUILD_TESTS)
  include(${CMAKE_CURRENT_LIST_DIR}/googletest-from-source.cmake)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/windows ${CMAKE_BINARY_DIR}/tests/windows)
endif()
