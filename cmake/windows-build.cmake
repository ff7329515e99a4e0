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

# pellum.exe's version resource and application manifest (dist/pellum.rc.in,
# dist/pellum.exe.manifest.in: long paths, the system's code pages).
enable_language(RC)
set(PELLUM_MANIFEST ${CMAKE_BINARY_DIR}/dist/pellum.exe.manifest)
configure_file(${PROJECT_SOURCE_DIR}/dist/pellum.exe.manifest.in ${PELLUM_MANIFEST} @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/dist/pellum.rc.in ${CMAKE_BINARY_DIR}/dist/pellum.rc @ONLY)
target_sources(pellum PRIVATE ${CMAKE_BINARY_DIR}/dist/pellum.rc)
set_source_files_properties(${CMAKE_BINARY_DIR}/dist/pellum.rc TARGET_DIRECTORY pellum
                            PROPERTIES OBJECT_DEPENDS ${PELLUM_MANIFEST})

# build-win/pellum-windows-x64.zip, made with every build (alone: cmake --build
# build-win --target pellum_zip): cmake/windows-dist.cmake.
configure_file(${PROJECT_SOURCE_DIR}/dist/README.TXT ${CMAKE_BINARY_DIR}/dist/README.TXT @ONLY)
set(zip ${CMAKE_BINARY_DIR}/pellum-windows-x64.zip)
add_custom_command(
  OUTPUT ${zip}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:pellum> -DSTRIP=${CMAKE_STRIP}
          -DDOC=${PROJECT_SOURCE_DIR}/PELLUM.DOC -DREADME=${CMAKE_BINARY_DIR}/dist/README.TXT
          -DOUT=${zip} -P ${CMAKE_CURRENT_LIST_DIR}/windows-dist.cmake
  DEPENDS pellum ${PROJECT_SOURCE_DIR}/PELLUM.DOC ${CMAKE_BINARY_DIR}/dist/README.TXT
          ${CMAKE_CURRENT_LIST_DIR}/windows-dist.cmake ${CMAKE_CURRENT_LIST_DIR}/zip-archive.cmake
  COMMENT "Packing pellum-windows-x64.zip")
add_custom_target(pellum_zip ALL DEPENDS ${zip})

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
