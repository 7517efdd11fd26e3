# Installing flashupd and packaging it for Debian.
#
#   <prefix>/bin/flashupd
#   <prefix>/share/flashupd/updater.elf           the updater that pack puts into images
#   <prefix>/lib/flashupd/libflashupd-cpu-*.so    the ARM engine's CPUs (emu/CMakeLists.txt)
#   <prefix>/share/man/man1/flashupd.1.gz
#   <prefix>/share/bash-completion/completions/flashupd
#   <prefix>/share/doc/flashupd/                  README.md, copyright, changelog.gz (cmake/debian/)
#   <prefix>/share/lintian/overrides/flashupd     why the updater ELF is as it is
#
# The manual page and the completion script are made by the built program from
# its own command-line definition.
include(GNUInstallDirs)

set(FLASHUPD_DOCS_DIR ${CMAKE_BINARY_DIR}/docs)
set(FLASHUPD_MAN_PAGE ${FLASHUPD_DOCS_DIR}/flashupd.1.gz)
set(FLASHUPD_COMPLETION ${FLASHUPD_DOCS_DIR}/flashupd)
add_custom_command(
  OUTPUT ${FLASHUPD_MAN_PAGE} ${FLASHUPD_COMPLETION}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FLASHUPD_DOCS_DIR}
  COMMAND sh -c "\"$1\" generate man | gzip -9n > \"$2\"" sh $<TARGET_FILE:flashupd> ${FLASHUPD_MAN_PAGE}
  COMMAND sh -c "\"$1\" generate bash-completion > \"$2\"" sh $<TARGET_FILE:flashupd> ${FLASHUPD_COMPLETION}
  DEPENDS flashupd
  COMMENT "Manual page and bash completion from flashupd's command-line definition"
  VERBATIM)
# The changelog's newest entry is this version (looked at again when it changes).
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog)
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^flashupd \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/debian/changelog begins with \"${changelog_top}\", not version ${PROJECT_VERSION}")
endif()
set(FLASHUPD_CHANGELOG ${FLASHUPD_DOCS_DIR}/changelog.gz)
add_custom_command(
  OUTPUT ${FLASHUPD_CHANGELOG}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${FLASHUPD_DOCS_DIR}
  COMMAND sh -c "gzip -9n < \"$1\" > \"$2\"" sh ${PROJECT_SOURCE_DIR}/cmake/debian/changelog ${FLASHUPD_CHANGELOG}
  DEPENDS ${PROJECT_SOURCE_DIR}/cmake/debian/changelog
  VERBATIM)
add_custom_target(flashupd_docs ALL DEPENDS ${FLASHUPD_MAN_PAGE} ${FLASHUPD_COMPLETION} ${FLASHUPD_CHANGELOG})

install(TARGETS flashupd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${FLASHUPD_UPDATER_ELF} DESTINATION ${CMAKE_INSTALL_DATADIR}/flashupd)
install(FILES ${FLASHUPD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${FLASHUPD_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/cmake/debian/copyright ${FLASHUPD_CHANGELOG}
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
  RENAME flashupd)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flashupd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack, inspect and run update images of a board's flash updater")
# Lines under 80 characters, as the package's control file wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "flashupd packs update images for a bare-metal flash updater on a 32-bit ARM"
  "board, shows what the updater will make of them, and runs the update on a"
  "simulated board with the real cross-built updater on an emulated CPU, with"
  "faults and power cuts, before any board is at risk.")
set(CPACK_PACKAGE_CONTACT "flashupd maintainers <maintainers@flashupd.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
include(CPack)
