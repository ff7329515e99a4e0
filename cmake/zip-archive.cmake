# What the archives' scripts (dos-dist.cmake, windows-dist.cmake) share:
# texts copied with DOS line ends, and a zip with a fixed date.

# source's text at destination, every line ending in CR LF.
function(pellum_copy_crlf source destination)
  file(READ ${source} content)
  string(REPLACE "\r\n" "\n" content "${content}")
  string(REPLACE "\n" "\r\n" content "${content}")
  file(WRITE ${destination} "${content}")
endfunction()

# out: a zip of the files named after it, from stage. A fixed date, so that
# the same sources give the same archive.
function(pellum_zip out stage)
  file(REMOVE ${out})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${out} --format=zip --mtime=2026-01-01 ${ARGN}
                  WORKING_DIRECTORY ${stage} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "cannot write ${out}")
  endif()
endfunction()
