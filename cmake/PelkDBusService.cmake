# pelk_install_dbus_service(TEMPLATE): installs the session bus's service file of the client, made
# from TEMPLATE (its @PELK_SERVICE_BINDIR@ is the folder the program is installed in), into
# DATADIR/dbus-1/services.
#
# The file names the installed program by its absolute path, which only the install itself knows
# (the package's /usr, another at `cmake --install --prefix`): it is made at install time, in this
# build's folder, one per prefix. CMAKE_INSTALL_BINDIR and CMAKE_INSTALL_DATADIR are taken as
# install() takes a DESTINATION: a relative folder is under the install's prefix, an absolute one
# stands as it is. DESTDIR stages the file as it stages the program.
function(pelk_install_dbus_service template)
  install(CODE "set(PELK_SERVICE_TEMPLATE \"${template}\")
    set(PELK_SERVICE_MADE \"${CMAKE_CURRENT_BINARY_DIR}/dbus-service\")
    set(PELK_SERVICE_BIN \"${CMAKE_INSTALL_BINDIR}\")
    set(PELK_SERVICE_DATA \"${CMAKE_INSTALL_DATADIR}\")")
  install(CODE [[
    cmake_path(ABSOLUTE_PATH PELK_SERVICE_BIN BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
      OUTPUT_VARIABLE PELK_SERVICE_BINDIR)
    cmake_path(ABSOLUTE_PATH PELK_SERVICE_DATA BASE_DIRECTORY "${CMAKE_INSTALL_PREFIX}" NORMALIZE
      OUTPUT_VARIABLE PELK_SERVICE_DATADIR)
    # A folder named with a trailing slash would give "bin//pelk-desktop".
    string(REGEX REPLACE "(.)/+$" "\\1" PELK_SERVICE_BINDIR "${PELK_SERVICE_BINDIR}")
    string(MD5 PELK_SERVICE_PREFIX "${PELK_SERVICE_BINDIR}")
    set(PELK_SERVICE_FILE "${PELK_SERVICE_MADE}/${PELK_SERVICE_PREFIX}/com.pelk.desktop.service")
    configure_file("${PELK_SERVICE_TEMPLATE}" "${PELK_SERVICE_FILE}" @ONLY)
    file(INSTALL DESTINATION "${PELK_SERVICE_DATADIR}/dbus-1/services" TYPE FILE FILES "${PELK_SERVICE_FILE}")
  ]])
endfunction()
