#include "Tests/Support/ProgramOutput.h"

#include <glib.h>

namespace pelk::test {

std::string outputOf(const std::vector<std::string>& argv) {
  std::vector<char*> arguments;
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  gchar* out = nullptr;
  if (!g_spawn_sync(nullptr, arguments.data(), nullptr,
                    static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr, &out,
                    nullptr, nullptr, nullptr)) {
    return "";
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

}  // namespace pelk::test
