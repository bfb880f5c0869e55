// Whole-file check of an index file's trees and chains, for tests and for
// verifying a table: every problem found becomes one line of text.
//
// For each index given a key context:
//   - the root is a root page (type 0 or 3), inner pages type 1, leaves 2;
//   - keys ascend strictly within each page and along each level;
//   - an inner entry's key equals the first key of its child, and (when the
//     index keeps counts) its count equals the keys below it;
//   - every leaf lies at the same depth, at most 64 levels down;
//   - the sibling links of every level run left to right through exactly
//     the pages of that level, 0 at both ends;
//   - no page holds more than it can; with `MinimumFill`, pages with
//     fixed-size entries other than the root hold at least half their
//     capacity, as deletion keeps them.
// Then the free chain of every index (and Sys Text's parameter chain) is
// walked, and every page of the file must be reached exactly once, by one
// tree or one chain. Pages of temporary indexes are counted in their own
// file. Links out of the file, loops and pages reached twice are reported
// and not followed, so a damaged file is checked to the end without a hang.
//
// Pages are taken from the cache when they are there (so changes not yet
// flushed are seen) and otherwise read from disk without entering it; the
// check changes nothing. A page that cannot be read is a problem line; only
// I/O errors other than corruption propagate.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/index/index_file.h"
#include "engine/index/keys.h"

namespace rizoda {

struct TIndexCheckOptions {
  bool MinimumFill = true;
  // Report pages of the file that no tree or chain reaches. Indexes removed
  // from a table leave such pages until it is rebuilt.
  bool Unreachable = true;
};

// `indexes[s]` is the key context of slot s, or null for a slot not in use
// or not to be checked (its pages then count as unreachable unless its free
// chain reaches them). Returns the problems; empty when all is well.
std::vector<std::string> CheckIndexFile(
    TIndexFile& file, const std::array<const TKeyContext*, kIndexSlotCount>& indexes,
    const TIndexCheckOptions& options = {});

}  // namespace rizoda
