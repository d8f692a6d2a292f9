// pelk-fake-systemctl: stands in for systemctl in tests of the launchctl stand-in (installed as
// "systemctl" in a folder put first on PATH).
//
//   PELK_FAKE_SYSTEMCTL_LOG      file that gets one line per call: the arguments, space-separated
//   PELK_FAKE_SYSTEMCTL_STATUS   scripted exit statuses by verb (the first argument that is not
//                                an option), e.g. "is-active=3 enable=1"; 0 for the rest. A
//                                non-zero status prints "Failed to VERB: scripted failure" to
//                                standard error, as systemctl prints its reasons.
//   PELK_FAKE_SYSTEMCTL_CHATTER  that many bytes of lines to standard output and as many to
//                                standard error, interleaved, before exiting
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

int scriptedStatus(const std::string& verb) {
  std::istringstream script(environment("PELK_FAKE_SYSTEMCTL_STATUS"));
  std::string entry;
  while (script >> entry) {
    const auto equals = entry.find('=');
    if (equals != std::string::npos && entry.substr(0, equals) == verb) return std::atoi(entry.c_str() + equals + 1);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string line;
  std::string verb;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    line += (i > 1 ? " " : "") + argument;
    if (verb.empty() && argument.rfind("--", 0) != 0) verb = argument;
  }
  if (const std::string log = environment("PELK_FAKE_SYSTEMCTL_LOG"); !log.empty()) {
    std::ofstream(log, std::ios::app) << line << '\n';
  }
  if (const long chatter = std::atol(environment("PELK_FAKE_SYSTEMCTL_CHATTER").c_str()); chatter > 0) {
    const std::string text = "chatter from the fake systemctl, to fill a pipe and more........\n";
    for (long written = 0; written < chatter; written += static_cast<long>(text.size())) {
      std::fputs(text.c_str(), stdout);
      std::fputs(text.c_str(), stderr);
    }
    std::fflush(stdout);
  }
  const int status = scriptedStatus(verb);
  if (status != 0) std::fprintf(stderr, "Failed to %s: scripted failure\n", verb.c_str());
  return status;
}
