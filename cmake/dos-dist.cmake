# PELLUM.ZIP, the way sysops receive a utility: the program, its manual and
# FILE_ID.DIZ (the description a BBS shows in its file list: at most 10
# lines of at most 45 columns), text files with DOS line ends.
#
#   cmake -DEXE=PELLUM.EXE -DDOC=PELLUM.DOC -DDIZ=FILE_ID.DIZ -DOUT=PELLUM.ZIP -P dos-dist.cmake
foreach(var EXE DOC DIZ OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "dos-dist: -D${var}= missing")
  endif()
endforeach()

file(READ ${DIZ} diz)
string(REGEX REPLACE "\n$" "" diz_lines "${diz}")
string(REPLACE "\n" ";" diz_lines "${diz_lines}")
list(LENGTH diz_lines count)
if(count GREATER 10)
  message(FATAL_ERROR "FILE_ID.DIZ: ${count} lines, at most 10")
endif()
foreach(line IN LISTS diz_lines)
  string(LENGTH "${line}" width)
  if(width GREATER 45)
    message(FATAL_ERROR "FILE_ID.DIZ: a line of ${width} columns, at most 45: ${line}")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/zip-archive.cmake)

get_filename_component(out_dir ${OUT} DIRECTORY)
set(stage ${out_dir}/pellum-zip)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(COPY_FILE ${EXE} ${stage}/PELLUM.EXE)
foreach(text DOC DIZ)
  get_filename_component(name ${${text}} NAME)
  pellum_copy_crlf(${${text}} ${stage}/${name})
endforeach()
pellum_zip(${OUT} ${stage} PELLUM.EXE PELLUM.DOC FILE_ID.DIZ)
file(SIZE ${OUT} bytes)
message(STATUS "PELLUM.ZIP: PELLUM.EXE, PELLUM.DOC, FILE_ID.DIZ (${bytes} bytes)")
