# Install rules and the Debian package (cmake --install, cmake --build <dir> --target package).
include(GNUInstallDirs)

install(TARGETS lunecho fixloc gpssim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The example stations an installed calculator shows until the user saves stations of their own.
install(FILES ${CMAKE_SOURCE_DIR}/data/Station.Dat DESTINATION ${CMAKE_INSTALL_DATADIR}/lunecho)

# Manual pages and the changelog, gzipped as Debian wants them: -n (no name or time inside, so
# that the package is reproducible) -9.
find_program(GZIP_PROGRAM gzip REQUIRED)
set(gzipped_dir ${CMAKE_BINARY_DIR}/gzipped)
set(gzipped_files)
function(gzip_file source name)
  add_custom_command(
    OUTPUT ${gzipped_dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${gzipped_dir}
    COMMAND sh -c "\"$1\" -n -9 -c \"$2\" > \"$3\"" sh ${GZIP_PROGRAM} ${source}
            ${gzipped_dir}/${name}.gz
    DEPENDS ${source}
    VERBATIM)
  set(gzipped_files ${gzipped_files} ${gzipped_dir}/${name}.gz PARENT_SCOPE)
endfunction()
foreach(page lunecho fixloc gpssim)
  gzip_file(${CMAKE_SOURCE_DIR}/man/${page}.1 ${page}.1)
  install(FILES ${gzipped_dir}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
gzip_file(${CMAKE_SOURCE_DIR}/debian/changelog changelog)
# The README, which the manual pages point to (every key of the reports for scripts).
gzip_file(${CMAKE_SOURCE_DIR}/README.md README.md)
add_custom_target(gzipped_docs ALL DEPENDS ${gzipped_files})

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lunecho)
install(FILES ${CMAKE_SOURCE_DIR}/debian/copyright ${gzipped_dir}/changelog.gz
              ${gzipped_dir}/README.md.gz DESTINATION ${doc_dir})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lunecho)
set(CPACK_PACKAGE_VENDOR "The lunecho and fixloc authors")
set(CPACK_PACKAGE_CONTACT "lunecho maintainers <lunecho@users.noreply.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
    GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION hamradio)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The description and the suggestions are those of the Debian source package (debian/control).
file(READ ${CMAKE_SOURCE_DIR}/debian/control control)
string(REGEX MATCH "\nSuggests: ([^\n,]*)" _ "${control}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS ${CMAKE_MATCH_1})
string(REGEX MATCH "\nDescription: [^\n]*(\n [^\n]*)*" description "${control}")
string(REGEX REPLACE "^\nDescription: " "" description "${description}")
string(REGEX REPLACE "\n \\.(\n|$)" "\n\n" description "${description}")
string(REPLACE "\n " "\n" description "${description}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${description}")
set(CPACK_LUNECHO_SOURCE_DIR ${CMAKE_SOURCE_DIR})
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_SOURCE_DIR}/packaging/CPackProject.cmake)
include(CPack)
