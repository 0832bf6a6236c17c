# The Debian package (`make deb`, CPack's DEB generator): the program, its
# window module, the menu entry and icon, the AppStream metadata, the manual
# page, bash completion, the copyright file and the changelog. Its
# dependencies are computed by dpkg-shlibdeps from the libraries the program
# and the module link, and the packages of those it loads when first needed.

# Compressed as Debian wants them: gzip -9 without a name or time stamp, so
# the same sources give the same bytes.
find_program(GZIP_EXECUTABLE gzip REQUIRED)
set(KS_GZIPPED)
foreach(pair "packaging/kestrune-scan.1=kestrune-scan.1.gz" "packaging/changelog=changelog.gz")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 from)
  list(GET pair 1 to)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/packaging/${to}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/packaging
    COMMAND ${GZIP_EXECUTABLE} -9 -n -c ${PROJECT_SOURCE_DIR}/${from} > ${PROJECT_BINARY_DIR}/packaging/${to}
    DEPENDS ${PROJECT_SOURCE_DIR}/${from} VERBATIM)
  list(APPEND KS_GZIPPED ${PROJECT_BINARY_DIR}/packaging/${to})
endforeach()
add_custom_target(ks_package_files ALL DEPENDS ${KS_GZIPPED})

install(FILES ${PROJECT_BINARY_DIR}/packaging/kestrune-scan.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES packaging/kestrune-scan.bash-completion DESTINATION share/bash-completion/completions
  RENAME kestrune-scan)
install(FILES packaging/org.kestrune.scan.metainfo.xml DESTINATION share/metainfo)
install(FILES packaging/copyright ${PROJECT_BINARY_DIR}/packaging/changelog.gz
  DESTINATION share/doc/kestrune-scan)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kestrune-scan)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Kestrune Scan developers <maintainers@users.noreply.c-seed-dd1d458a.example>")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps sees only linked libraries: the packages of those loaded
# when first needed (libcrypto, GIO) are added by the files the build found.
set(KS_LOADED_PACKAGES)
foreach(file IN ITEMS "${KS_CRYPTO_FILE}" "${KS_GIO_FILE}")
  execute_process(COMMAND dpkg-query -S "${file}" OUTPUT_VARIABLE owner RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "no package holds ${file}")
  endif()
  string(REGEX REPLACE "^([^:,]+).*" "\\1" owner "${owner}")
  list(APPEND KS_LOADED_PACKAGES "${owner}")
endforeach()
list(REMOVE_DUPLICATES KS_LOADED_PACKAGES)
list(JOIN KS_LOADED_PACKAGES ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS pkexec)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "free, read-only disk space analyzer
Kestrune Scan measures every folder and file below a folder or a whole
drive and shows where the space goes: a folder tree with sizes and shares,
a map of the folders, the largest files, and space by file category,
extension, age and owner. It finds duplicate files, suggests what may be
cleaned up and compares a scan with earlier ones.

It only reads: it never changes, moves or deletes anything it scans. The
same scans run from the command line without a window, and the window's
page can be served to a browser on the same machine.")
include(CPack)
