#pragma once

namespace pelk::test {

// How many dialogs (message dialogs and file choosers alike) this process shows now.
//
// Thread-safety: the main thread only.
int shownDialogs();

}  // namespace pelk::test
