# Every dependency comes from Debian 12 packages (scripts/setup installs them).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(Boost 1.81.0 EXACT CONFIG REQUIRED)
find_package(nlohmann_json 3.11 CONFIG REQUIRED)
find_package(CURL 7.88 REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(GLIB2 REQUIRED IMPORTED_TARGET glib-2.0 gobject-2.0 gio-2.0 gio-unix-2.0)
pkg_check_modules(SIGCPP REQUIRED IMPORTED_TARGET sigc++-3.0)
# The secret store is GTK-free: the GUI-free configuration builds it too.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
# The launch agent's property list: written by the sync service, read by the launchctl stand-in.
pkg_check_modules(PLIST REQUIRED IMPORTED_TARGET libplist-2.0)

if(PELK_GUI)
  pkg_check_modules(GTKMM REQUIRED IMPORTED_TARGET gtkmm-4.0)
  pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkitgtk-6.0)
  # WebKit's flags bring GModule's --export-dynamic, which puts every symbol of a program into its
  # dynamic symbol table: for the client, some 12,000 names (3 MB of tables that the dynamic loader
  # reads at every symbol lookup of every library at start, and that stay resident). Nothing looks
  # our symbols up by name (no GtkBuilder signal handlers); the test binaries that need theirs
  # exported ask for it themselves (ENABLE_EXPORTS).
  get_target_property(webkit_link_options PkgConfig::WEBKIT INTERFACE_LINK_OPTIONS)
  if(webkit_link_options)
    list(REMOVE_ITEM webkit_link_options "-Wl,--export-dynamic")
    set_target_properties(PkgConfig::WEBKIT PROPERTIES INTERFACE_LINK_OPTIONS "${webkit_link_options}")
  endif()
  # Placing the tray panel near the pointer needs Xlib (GTK 4 cannot place windows); the X11 frame
  # pool asks the server to attach shared memory itself (MIT-SHM, in Xext).
  pkg_check_modules(X11 REQUIRED IMPORTED_TARGET x11 xext)
  # Camera and microphone discovery for the settings window.
  pkg_check_modules(GSTREAMER REQUIRED IMPORTED_TARGET gstreamer-1.0)
endif()

if(PELK_TESTS)
  find_package(GTest CONFIG REQUIRED)
  # Tests check that the sync daemon's configuration file is valid TOML.
  find_package(tomlplusplus 3 CONFIG REQUIRED)
  # The tests' system prompter hands gnome-keyring a typed password through gcr's secret exchange.
  pkg_check_modules(GCR_BASE REQUIRED IMPORTED_TARGET gcr-base-3)
endif()
if(PELK_BENCH AND NOT PELK_SANITIZE STREQUAL "thread")
  find_package(benchmark CONFIG REQUIRED)
endif()
