# pellum-windows-x64.zip: pellum.exe without its debug information, the
# operator's manual and a short README.TXT for the user, the two texts with
# Windows line ends (CR LF).
#
#   cmake -DEXE=pellum.exe -DSTRIP=strip -DDOC=PELLUM.DOC -DREADME=README.TXT -DOUT=x.zip
#         -P windows-dist.cmake
foreach(var EXE STRIP DOC README OUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "windows-dist: -D${var}= missing")
  endif()
endforeach()

get_filename_component(out_dir ${OUT} DIRECTORY)
get_filename_component(out_name ${OUT} NAME_WE)
set(stage ${out_dir}/${out_name})
file(REMOVE_RECURSE ${stage})
file(MAKE_DIRECTORY ${stage})
file(COPY_FILE ${EXE} ${stage}/pellum.exe)
execute_process(COMMAND ${STRIP} ${stage}/pellum.exe RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot strip ${stage}/pellum.exe")
endif()
foreach(pair "DOC:PELLUM.DOC" "README:README.TXT")
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 var)
  list(GET pair 1 name)
  file(READ ${${var}} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${stage}/${name} "${content}")
endforeach()
# A fixed date, so that the same sources give the same archive.
file(REMOVE ${OUT})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${OUT} --format=zip --mtime=2026-01-01
                        pellum.exe PELLUM.DOC README.TXT
                WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot write ${OUT}")
endif()
