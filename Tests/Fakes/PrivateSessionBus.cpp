/*
 * Starts a dbus-daemon of its own. The constructor makes a temporary folder, writes a session-bus
 * configuration that listens on a socket in it and lets any peer own any name, starts the daemon
 * and takes its address from its first line of output. The destructor stops the daemon and deletes
 * the folder.
 */
#include "Tests/Fakes/PrivateSessionBus.h"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace pelk::fakes {

PrivateSessionBus::PrivateSessionBus() {
  gchar* made = g_dir_make_tmp("pelk-bus-XXXXXX", nullptr);
  if (!made) throw std::runtime_error("could not make a folder for the private bus");
  directory_ = made;
  // The caller owns g_dir_make_tmp's result, so it is freed once copied.
  g_free(made);

  const std::string configuration = directory_ + "/bus.conf";
  std::ofstream(configuration) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" << directory_ << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
  // --print-address=1 writes the bus address to standard output, which the next line reads.
  daemon_.emplace(std::vector<std::string>{"dbus-daemon", "--config-file=" + configuration, "--nofork", "--print-address=1", "--syslog-only"});
  auto address = daemon_->readLine();
  if (!address || address->empty()) throw std::runtime_error("dbus-daemon gave no address");
  address_ = *address;
}

PrivateSessionBus::~PrivateSessionBus() {
  // Stops the daemon before its folder is removed; errors from the removal are ignored.
  daemon_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

}  // namespace pelk::fakes
