# Installing flashupd and packaging it for Debian.
#
#   <prefix>/bin/flashupd
#   <prefix>/share/flashupd/updater.elf           the updater that pack puts into images
#   <prefix>/lib/flashupd/libflashupd-cpu-*.so    the ARM engine's CPUs (emu/CMakeLists.txt)
#   <prefix>/share/man/man1/flashupd.1.gz
#   <prefix>/share/bash-completion/completions/flashupd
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
add_custom_target(flashupd_docs ALL DEPENDS ${FLASHUPD_MAN_PAGE} ${FLASHUPD_COMPLETION})

install(TARGETS flashupd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${FLASHUPD_UPDATER_ELF} DESTINATION ${CMAKE_INSTALL_DATADIR}/flashupd)
install(FILES ${FLASHUPD_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${FLASHUPD_COMPLETION} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME flashupd)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "pack, inspect and run update images of a board's flash updater")
set(CPACK_PACKAGE_DESCRIPTION
    "flashupd packs update images for a bare-metal flash updater on a 32-bit ARM board, shows what the updater will make of them, and runs the update on a simulated board with the real cross-built updater on an emulated CPU, with faults and power cuts, before any board is at risk.")
set(CPACK_PACKAGE_CONTACT "flashupd maintainers <maintainers@flashupd.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "bash-completion")
include(CPack)
