#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Pelk/App/AppServices.h"
#include "Pelk/App/PelkDesktopApp.h"
#include "Platform/Desktop/LaunchActivation.h"
#include "Platform/Desktop/LaunchAddresses.h"

namespace {

// What the launcher gave this process is taken before any library's constructor runs: the
// addresses off the command line, where every local user can read them, as early as the process
// can; the launcher's token before GTK's constructor removes DESKTOP_STARTUP_ID from the
// environment.
__attribute__((no_sanitize("address", "undefined"))) void takeWhatTheLauncherGave(int argc, char** argv,
                                                                                  char** environment) {
  pelk::desktop::LaunchAddresses::takeOffCommandLine(argc, argv);
  pelk::desktop::LaunchActivation::captureAtProcessStart(environment);
}

}  // namespace

// The C library runs the program's preinit array before the constructors of any library, with the
// argv that main gets.
using PreinitFunction = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) static PreinitFunction launchCapture = &takeWhatTheLauncherGave;

int main(int argc, char* argv[]) {
  std::optional<std::string> launchToken = pelk::desktop::LaunchActivation::takeLaunchToken();
  std::vector<std::string> arguments = pelk::PelkDesktopApp::launchArguments(argc, argv);
  std::vector<char*> forwarded;
  for (std::string& argument : arguments) forwarded.push_back(argument.data());
  forwarded.push_back(nullptr);
  // The services are made on first use, so a launch that only hands over to the running
  // instance makes none of them.
  auto services = std::make_shared<pelk::AppServices>(pelk::AppServices::Platform::system());
  pelk::AppServices::installShared(services);
  return pelk::PelkDesktopApp::create(services, std::move(launchToken))
      ->run(static_cast<int>(arguments.size()), forwarded.data());
}
