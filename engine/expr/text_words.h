// `TDefaultTextWords`: the words of texts for TEXTSEARCH and TEXTOCCURS, cut
// exactly as the table's text index cuts them. The word rules themselves
// live in the index layer (TTextIndexParams::SplitWords, text_index.h); this
// adapter gives the expression module its TExpTextWords view of them.
//
// Built from a table's loaded text-index parameters, or with the defaults
// (the 22 default stop words, space characters 1..32, 42..47, 58..62, 92 and
// 96, include characters "A".."Z", "_", "a".."z", "0".."9" and 128..254) for
// tables without a parameter page and for tests. Words are compared in the
// table's language without regard to case. Immutable after construction;
// thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/expr/exp_sources.h"
#include "base/collation.h"
#include "engine/index/text_index.h"

namespace rizoda {

class TDefaultTextWords : public TExpTextWords {
 public:
  // The default parameters in the language `pair`.
  explicit TDefaultTextWords(TLocalePair pair = {});
  // A table's own parameters (copied).
  explicit TDefaultTextWords(const TTextIndexParams& params);

  void SplitWords(std::string_view text, bool wildcard,
                  std::vector<std::string>& words) const override;
  bool WordMatches(std::string_view word, std::string_view search) const override;

  const TTextIndexParams& Params() const { return FParams; }

 private:
  TTextIndexParams FParams;
};

}  // namespace rizoda
