#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace pelk {

// What a file drop needs of the page under it: whether there still is one, the delivery of a
// message script, and the evaluation of the hit-test script with its value. The drop overlay
// gives the WebKit page (WebKitFileDropPage); tests give their own.
//
// Thread-safety: main thread only; completions arrive later on the main thread, never inline.
class FileDropPage {
 public:
  // The hit-test's answer: the script's value when it is a string (possibly empty), nothing for
  // any other value, or the error's description when the evaluation failed.
  struct EvaluationError {
    std::string description;
  };
  using HitTestResult = std::variant<std::optional<std::string>, EvaluationError>;
  using HitTestCompletion = std::function<void(HitTestResult)>;

  virtual ~FileDropPage() = default;

  // False once the web view is gone.
  virtual bool isPresent() const = 0;
  // Evaluates a bridge message script in the page at once, without waiting for its completion.
  virtual void deliver(const std::string& script) = 0;
  // Evaluates `script` and hands its value to `completion`, exactly once.
  virtual void evaluateHitTest(const std::string& script, HitTestCompletion completion) = 0;
};

}  // namespace pelk
