// What the program was built from, for --version.
#pragma once

#include <string_view>

namespace tw::sim {

// "commit 0123456789ab", with ", with local changes" when the tree differed
// from it; or why no commit is known.
std::string_view buildCommit();

}  // namespace tw::sim
