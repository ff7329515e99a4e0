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

include(${CMAKE_CURRENT_LIST_DIR}/zip-archive.cmake)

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
pellum_copy_crlf(${DOC} ${stage}/PELLUM.DOC)
pellum_copy_crlf(${README} ${stage}/README.TXT)
pellum_zip(${OUT} ${stage} pellum.exe PELLUM.DOC README.TXT)
