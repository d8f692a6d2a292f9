#pragma once

#include "Tests/Fakes/DataChange.h"

namespace pelk::fakes {

// Where the fake service publishes the changes of its data (the fake channel server's feed), so
// the service itself needs no channel server to run.
//
// Thread-safety: publish may be called from any thread, with the publisher's own lock held so that
// changes keep their order: it must return at once and never call back into the publisher.
class DataChangeSink {
 public:
  virtual ~DataChangeSink() = default;
  virtual void publish(const DataChange& change) = 0;
};

}  // namespace pelk::fakes
