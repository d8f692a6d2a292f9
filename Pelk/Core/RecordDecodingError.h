#pragma once

#include <stdexcept>
#include <string>

namespace pelk {

// A reply that does not fit the record it should hold: a required key missing or null, or a
// value of another type. The whole reply fails with it. `path` names the offending key from the
// top of the decoded value ("projects[0].project.id"); the message is "<path>: <problem>".
class RecordDecodingError : public std::runtime_error {
 public:
  RecordDecodingError(std::string path, std::string problem)
      : std::runtime_error(path.empty() ? problem : path + ": " + problem),
        path_(std::move(path)),
        problem_(std::move(problem)) {}

  const std::string& path() const noexcept { return path_; }
  const std::string& problem() const noexcept { return problem_; }

 private:
  std::string path_;
  std::string problem_;
};

}  // namespace pelk
