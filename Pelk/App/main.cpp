#include "Pelk/App/PelkDesktopApp.h"

int main(int argc, char* argv[]) { return pelk::PelkDesktopApp::create()->run(argc, argv); }
