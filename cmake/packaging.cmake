# cmake --install and cpack -G DEB for the POSIX build: the program (src/),
# its manual page (compressed, naming the installed manual), the operator's
# manual, the bash completion and the systemd units, and the Debian
# package's changelog and copyright. dist/ holds the sources of all but the
# program.
include(GNUInstallDirs)
set(dist ${PROJECT_SOURCE_DIR}/dist)

# The changelog's latest entry is the version being built.
file(STRINGS ${dist}/changelog first_line LIMIT_COUNT 1)
if(NOT first_line MATCHES "^pellum \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "dist/changelog begins with \"${first_line}\", not version ${PROJECT_VERSION}")
endif()

install(FILES PELLUM.DOC README.md ${dist}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${dist}/pellum.bash-completion
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pellum)
# The manual page, the changelog and the systemd units (cmake/install-texts.cmake).
find_program(PELLUM_GZIP gzip REQUIRED)
install(CODE "set(PELLUM_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")
set(PELLUM_GZIP \"${PELLUM_GZIP}\")
set(PELLUM_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(PELLUM_MANDIR \"${CMAKE_INSTALL_MANDIR}\")
set(PELLUM_DOCDIR \"${CMAKE_INSTALL_DOCDIR}\")")
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install-texts.cmake)

# cpack -G DEB: a Debian package of what cmake --install puts in place, under /usr.
set(CPACK_PACKAGE_NAME pellum)
set(CPACK_PACKAGE_VENDOR "pellum")
set(CPACK_PACKAGE_CONTACT "pellum maintainers <maintainers@users.noreply.c-seed-83b74365.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "repair the message pointers of a Vostra BBS")
# At most 80 columns a line; a line of " ." would be an empty one.
set(CPACK_PACKAGE_DESCRIPTION
    "For one message conference or all of them, pellum condenses the\n\
conference's message headers and recomputes each user's personal-mail\n\
values and last-read pointer in the BBS's MWORK/USERS.SPM. It offers a\n\
dry run, a change report and a checked backup, and a nightly systemd timer.")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

# The package as a user installs it (tests/dist/package_test.sh); lintian
# and systemd-analyze where installed. Not of a sanitizer build, whose
# program is no one's to install.
if(PELLUM_BUILD_TESTS AND NOT PELLUM_SANITIZE)
  add_test(NAME debian_package
           COMMAND bash ${PROJECT_SOURCE_DIR}/tests/dist/package_test.sh ${CMAKE_BINARY_DIR}
                   $<TARGET_FILE:pellum>)
  set_tests_properties(debian_package PROPERTIES TIMEOUT 300 LABELS package)
endif()
