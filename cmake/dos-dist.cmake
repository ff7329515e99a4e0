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

get_filename_component(out_dir ${OUT} DIRECTORY)
set(stage ${out_dir}/pellum-zip)
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(COPY_FILE ${EXE} ${stage}/PELLUM.EXE)
foreach(text DOC DIZ)
  file(READ ${${text}} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  get_filename_component(name ${${text}} NAME)
  file(WRITE ${stage}/${name} "${content}")
endforeach()
# A fixed date, so that the same sources give the same archive.
file(REMOVE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT} --format=zip --mtime=2026-01-01
                        PELLUM.EXE PELLUM.DOC FILE_ID.DIZ
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
file(SIZE ${OUT} bytes)
message(STATUS "PELLUM.ZIP: PELLUM.EXE, PELLUM.DOC, FILE_ID.DIZ (${bytes} bytes)")
