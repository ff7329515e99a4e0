# The one list of the core's sources, for the program, the tests, the fuzz
# targets and the other machines' builds: every file of the core's
# directories, and nothing of a platform's or of the hosted program's own.
set(PELLUM_CORE_DIRS platform ansi records repair run)
set(PELLUM_CORE_SOURCES)
foreach(dir ${PELLUM_CORE_DIRS})
  file(GLOB dir_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${dir}/*.cpp)
  list(APPEND PELLUM_CORE_SOURCES ${dir_sources})
endforeach()
