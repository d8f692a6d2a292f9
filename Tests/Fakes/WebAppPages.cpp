#include "Tests/Fakes/WebAppPages.h"

namespace pelk::fakes {

namespace {

constexpr const char* welcomePage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Pelk (fake service)</title>
</head>
<body>
<h1>Pelk</h1>
<p id="fake-service">This is the fake service's web application.</p>
</body>
</html>
)html";

}  // namespace

std::optional<std::string> WebAppPages::page(std::string_view path) {
  if (path == "/" || path == "/welcome") return std::string(welcomePage);
  return std::nullopt;
}

}  // namespace pelk::fakes
