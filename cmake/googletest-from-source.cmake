# GoogleTest built from its sources with this build's compiler, for a
# cross build where no GoogleTest for the target is installed (Debian has
# none for MinGW). It supplies the targets find_package(GTest) would:
# GTest::gtest, GTest::gtest_main, GTest::gmock, GTest::gmock_main.
set(PELLUM_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${PELLUM_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${PELLUM_GTEST_SOURCE_DIR} "
                      "(apt-get install googletest, or set PELLUM_GTEST_SOURCE_DIR)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
# Only what the tests link is built.
add_subdirectory(${PELLUM_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

foreach(library gtest gtest_main gmock gmock_main)
  if(NOT TARGET GTest::${library})
    add_library(GTest::${library} ALIAS ${library})
  endif()
endforeach()
