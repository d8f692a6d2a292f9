#pragma once

#include <cstddef>
#include <string>

namespace pelk {

// The first `count` characters of `text` (valid UTF-8) as the user perceives them: grapheme
// clusters, so a letter with its combining marks or an emoji sequence counts as one and is never
// cut apart. The whole text when it holds no more than `count`.
//
// Only a prefix long enough for `count` clusters of ordinary text (64 bytes each) is examined, so
// a huge text costs no more than a small one; a text of longer clusters than that is cut at the
// end of the examined prefix.
//
// Thread-safety: a pure function.
std::string graphemePrefix(const std::string& text, std::size_t count);

}  // namespace pelk
