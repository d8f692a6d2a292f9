/*
 * The writer gets an io_context that only run() drives, on a thread that is joined before run()
 * returns. restart() lets it run again after an earlier run ran out of work.
 */
#include "Tests/Support/HeldFileWrites.h"

#include <thread>

namespace pelk::test {

HeldFileWrites::HeldFileWrites() : writer_(std::make_shared<core::BackgroundFileWriter>(context_.get_executor())) {}

void HeldFileWrites::run() {
  context_.restart();
  std::thread([this] { context_.run(); }).join();
}

}  // namespace pelk::test
