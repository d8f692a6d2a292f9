#include <string>
#include <vector>

#include "Pelk/App/PelkDesktopApp.h"

int main(int argc, char* argv[]) {
  std::vector<std::string> arguments = pelk::PelkDesktopApp::launchArguments(argc, argv);
  std::vector<char*> forwarded;
  for (std::string& argument : arguments) forwarded.push_back(argument.data());
  forwarded.push_back(nullptr);
  return pelk::PelkDesktopApp::create()->run(static_cast<int>(arguments.size()), forwarded.data());
}
