# Run by cmake --install (and so by cpack): the texts that name installed
# paths get those of the prefix installed to (the sources name /usr's), and
# the manual page and the changelog are compressed with gzip -9n (no name or
# time in the header: the same sources give the same bytes). Set before it:
# PELLUM_SOURCE_DIR, PELLUM_GZIP and the GNUInstallDirs directories.
set(dist ${PELLUM_SOURCE_DIR}/dist)
set(prefix "${CMAKE_INSTALL_PREFIX}")
if(IS_ABSOLUTE "${PELLUM_DOCDIR}")
  set(docdir "${PELLUM_DOCDIR}")
else()
  set(docdir "${prefix}/${PELLUM_DOCDIR}")
endif()

function(pellum_install_text source destination name compress)
  file(READ ${source} text)
  string(REPLACE "/usr/share/doc/pellum" "${docdir}" text "${text}")
  string(REPLACE "/usr/bin/pellum" "${prefix}/${PELLUM_BINDIR}/pellum" text "${text}")
  set(directory "$ENV{DESTDIR}${prefix}/${destination}")
  if(IS_ABSOLUTE "${destination}")
    set(directory "$ENV{DESTDIR}${destination}")
  endif()
  file(MAKE_DIRECTORY ${directory})
  if(compress)
    file(WRITE ${directory}/${name}.plain "${text}")
    execute_process(COMMAND ${PELLUM_GZIP} -9nc ${directory}/${name}.plain
                    OUTPUT_FILE ${directory}/${name}.gz RESULT_VARIABLE failed)
    file(REMOVE ${directory}/${name}.plain)
    if(failed)
      message(FATAL_ERROR "cannot compress ${source}")
    endif()
    set(name ${name}.gz)
  else()
    file(WRITE ${directory}/${name} "${text}")
  endif()
  file(CHMOD ${directory}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS "Installing: ${directory}/${name}")
endfunction()

pellum_install_text(${PELLUM_SOURCE_DIR}/pellum.1 ${PELLUM_MANDIR}/man1 pellum.1 ON)
pellum_install_text(${dist}/changelog ${PELLUM_DOCDIR} changelog ON)
pellum_install_text(${dist}/pellum@.service lib/systemd/system pellum@.service OFF)
pellum_install_text(${dist}/pellum@.timer lib/systemd/system pellum@.timer OFF)
