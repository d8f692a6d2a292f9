#include <memory>
#include <string>
#include <vector>

#include "Pelk/App/AppServices.h"
#include "Pelk/App/PelkDesktopApp.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments = pelk::PelkDesktopApp::launchArguments(argc, argv);
  std::vector<char*> forwarded;
  for (std::string& argument : arguments) forwarded.push_back(argument.data());
  forwarded.push_back(nullptr);
  // The services are made on first use, so a launch that only hands over to the running
  // instance makes none of them.
  auto services = std::make_shared<pelk::AppServices>(pelk::AppServices::Platform::system());
  pelk::AppServices::installShared(services);
  return pelk::PelkDesktopApp::create(services)->run(static_cast<int>(arguments.size()), forwarded.data());
}
