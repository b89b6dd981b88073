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
gzip_file(${CMAKE_SOURCE_DIR}/packaging/changelog changelog)
add_custom_target(gzipped_docs ALL DEPENDS ${gzipped_files})

set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/lunecho)
install(FILES ${CMAKE_SOURCE_DIR}/packaging/copyright ${gzipped_dir}/changelog.gz
        DESTINATION ${doc_dir})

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
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "moonbounce (EME) link calculator and GPS grid locator
lunecho works out the link budget of an Earth-Moon-Earth (moonbounce)
contact for five station set-ups: frequency, transmitter power and
feed-line loss, antenna gains, receiver noise figure and bandwidth,
array and sky temperature. After every key it shows the transmitter ERP,
the system noise temperatures and the signal-to-noise ratio of your own
moon echo at perigee and at apogee, on a text screen of 80 x 24.

fixloc reads your position from a GPS receiver on a serial or USB port,
shows it in degrees, minutes and seconds with the elevation and your
six-character Maidenhead grid locator, and writes the station location
file VHFQTH.DAT for the tracking program. gpssim is a simulated receiver
for trying fixloc without one.")
include(CPack)
