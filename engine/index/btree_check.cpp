/*
 * Checks an index file's structure and collects every problem as text instead of stopping at the
 * first. CheckIndexFile walks the tree of each slot that has a key context, then every slot's free
 * chain and the text-index parameter chain. Each page reached is claimed for one owner, so a page
 * reached twice is reported and not walked again, which also ends cyclic links. Visit recurses
 * depth first: it checks each page, returns a summary of each subtree to its parent, and records
 * each level's pages left to right so that CheckLinks can compare the sibling links. Unreachable
 * pages can only be reported after all the walks have claimed their pages.
 */
#include "engine/index/btree_check.h"

#include <cstring>
#include <memory>

#include "base/engine_error.h"
#include "engine/index/btree.h"

namespace rizoda {
namespace {

// Who reached a page first.
constexpr int kNoOwner = -1;
// Tree owners are the slot numbers themselves, so chain owners start above them.
constexpr int kFreeChainOwner = 100;  // + slot
constexpr int kParamChainOwner = 200;

std::string OwnerText(int owner) {
  // The parameter owner is tested first because it is also at least kFreeChainOwner.
  if (owner == kParamChainOwner) return "the text-index parameter chain";
  if (owner >= kFreeChainOwner) return "the free chain of slot " + std::to_string(owner - 100);
  return "the tree of slot " + std::to_string(owner);
}

// A page's own number and its links, as recorded when the page was visited.
struct TLinks {
  std::int32_t PageNo, Prev, Next;
};

// What a subtree showed its parent.
struct TSubtree {
  // Valid stays false when nothing usable came from below, and the parent then skips CheckChild.
  // Keys is the number of leaf entries, LeafDepth is the level of the leaves, and the two keys
  // bound the subtree for the order checks.
  bool Valid = false;
  std::int64_t Keys = 0;
  int LeafDepth = 0;
  std::vector<std::uint8_t> FirstKey, LastKey;
};

class TChecker {
 public:
  TChecker(TIndexFile& file, const TIndexCheckOptions& options) : FFile(file), FOptions(options) {}

  void CheckTree(int slot, const TKeyContext& keys);
  void WalkFreeChain(int slot);
  void WalkParamChain();
  void ReportUnreachable(bool temporary);
  std::vector<std::string> Problems;

 private:
  // A page to look at: the cached object, or a private copy read from disk.
  struct TLoaded {
    // Page points either into the cache or into Own, which keeps the private copy alive.
    const TPage* Page = nullptr;
    std::unique_ptr<TPage> Own;
  };

  // Pages of a temporary index live in the temporary file, so they are checked and claimed against
  // that file.
  bool Temporary(int slot) const {
    return slot >= 1 && slot <= kMaxSecondaryIndexes && FFile.Desc(slot).Temporary();
  }
  void Problem(int slot, std::int32_t page_no, const std::string& what) {
    std::string line = "slot " + std::to_string(slot);
    // Page 0 stands for "no page", so such a problem names only the slot.
    if (page_no != 0) line += ", page " + std::to_string(page_no);
    Problems.push_back(line + ": " + what);
  }
  bool Claim(int slot, std::int32_t page_no, int owner);
  bool Load(int slot, std::int32_t page_no, bool header_only, TLoaded& out);
  void Visit(int slot, const TKeyContext& keys, std::int32_t page_no, int level, TSubtree& out);
  void CheckPage(int slot, const TKeyContext& keys, const TPage& page, int level);
  void CheckChild(int slot, const TKeyContext& keys, const TPage& page, int i,
                  const TSubtree& child, TSubtree& out);
  void CheckLinks(int slot);

  TIndexFile& FFile;
  const TIndexCheckOptions& FOptions;
  std::vector<int> FOwners[2];  // per page of the regular and temporary file
  std::vector<std::vector<TLinks>> FLevels;
};

bool TChecker::Claim(int slot, std::int32_t page_no, int owner) {
  const bool temporary = Temporary(slot);
  if (!FFile.ValidPageNo(page_no, temporary)) {
    Problem(slot, page_no, "link outside the file");
    return false;
  }
  std::vector<int>& owners = FOwners[temporary ? 1 : 0];
  // The owner table grows on demand, and every new page in it starts unowned.
  if (owners.size() <= static_cast<std::size_t>(page_no))
    owners.resize(static_cast<std::size_t>(page_no) + 1, kNoOwner);
  int& current = owners[static_cast<std::size_t>(page_no)];
  if (current != kNoOwner) {
    Problem(slot, page_no, "reached by " + OwnerText(owner) + " and by " + OwnerText(current));
    return false;
  }
  current = owner;
  return true;
}

bool TChecker::Load(int slot, std::int32_t page_no, bool header_only, TLoaded& out) {
  // A cached page is used first, so modifications not yet written are the ones that get checked.
  out.Page = FFile.Cache().CachedPage(slot, page_no);
  if (out.Page != nullptr) return true;
  try {
    out.Own = std::make_unique<TPage>();
    // Chains need only page headers, and a slot without an index (slot 0 of
    // a table without a primary index) may still own a free chain.
    out.Own->Setup(header_only ? TPageFormat{kSysDeletedKeySize, static_cast<std::uint8_t>(slot)}
                               : FFile.PageFormat(slot));
    FFile.ReadPage(*out.Own, page_no, Temporary(slot), header_only);
  } catch (const ERIZODAEngineError& e) {
    // Only damage becomes a problem line; any other error, such as a failed read, ends the whole
    // check.
    if (e.EngineCode != RIZODA_INDEXCORRUPT) throw;
    Problem(slot, page_no, "cannot be read: " + e.ContextText);
    return false;
  }
  out.Page = out.Own.get();
  return true;
}

void TChecker::CheckPage(int slot, const TKeyContext& keys, const TPage& page, int level) {
  const std::uint8_t type = page.PageType();
  const bool type_fits = level == 1 ? (type == kPageRoot || type == kPageRootLeaf)
                                    : (type == kPageInner || type == kPageLeaf);
  if (!type_fits)
    Problem(slot, page.PageNo(),
            "page type " + std::to_string(type) + " on level " + std::to_string(level));
  if (page.Overfull()) Problem(slot, page.PageNo(), "more entries than the page holds");
  const bool fixed = !page.IsCompressedLeaf();
  // Compressed leaves and the root are exempt, matching the rules for deletion.
  if (FOptions.MinimumFill && fixed && level > 1 && page.EntryCount() < page.Capacity() / 2) {
    Problem(slot, page.PageNo(), "fewer entries than half the capacity");
  }
  // Keys must be strictly ascending. Only the first bad pair is reported, so a badly ordered page
  // gives a single line.
  for (int i = 2; i <= page.EntryCount(); ++i) {
    if (keys.CompareKeys(page.Key(i - 1), page.Key(i), keys.KeySize()) >= 0) {
      Problem(slot, page.PageNo(), "keys out of order at entry " + std::to_string(i));
      break;
    }
  }
}

void TChecker::CheckChild(int slot, const TKeyContext& keys, const TPage& page, int i,
                          const TSubtree& child, TSubtree& out) {
  const std::size_t k = keys.KeySize();
  const std::string entry = "entry " + std::to_string(i);
  // The check compares bytes, not the collation, because the parent's key must be an exact copy.
  if (std::memcmp(page.Key(i), child.FirstKey.data(), k) != 0)
    Problem(slot, page.PageNo(), entry + ": key differs from the first key of its child");
  if (keys.PageFormat().KeepsCounts() && page.Count(i) != child.Keys) {
    Problem(slot, page.PageNo(),
            entry + ": count " + std::to_string(page.Count(i)) + ", keys below " +
                std::to_string(child.Keys));
  }
  // The first valid child sets the depth, and every later child must match it.
  if (out.LeafDepth == 0) {
    out.LeafDepth = child.LeafDepth;
  } else if (out.LeafDepth != child.LeafDepth) {
    Problem(slot, page.PageNo(), entry + ": leaves at unequal depths");
  }
  // Example: a left child ending at key 50 and a right child starting at 50 compare as 0, which is
  // reported.
  if (!out.LastKey.empty() && keys.CompareKeys(out.LastKey.data(), child.FirstKey.data(), k) >= 0) {
    Problem(slot, page.PageNo(), entry + ": child's keys not above its left neighbour's");
  }
  if (out.FirstKey.empty()) out.FirstKey = child.FirstKey;
  out.LastKey = child.LastKey;
  out.Keys += child.Keys;
}

void TChecker::Visit(int slot, const TKeyContext& keys, std::int32_t page_no, int level,
                     TSubtree& out) {
  if (level > TDescentPath::kMaxLevels) {
    Problem(slot, page_no, "deeper than 64 levels");
    return;
  }
  TLoaded loaded;
  // A page already claimed or unreadable ends the walk here and leaves out invalid.
  if (!Claim(slot, page_no, slot) || !Load(slot, page_no, false, loaded)) return;
  const TPage& page = *loaded.Page;
  // FLevels is indexed by level, and level 1 is the root, so index 0 stays empty.
  if (FLevels.size() <= static_cast<std::size_t>(level)) FLevels.resize(level + 1u);
  // The links are recorded before the empty-page check, so an empty page still takes part in
  // CheckLinks.
  FLevels[static_cast<std::size_t>(level)].push_back({page_no, page.PrevPage(), page.NextPage()});
  if (page.EntryCount() == 0) {
    Problem(slot, page_no, "page of the tree without entries");
    return;
  }
  CheckPage(slot, keys, page, level);
  const std::size_t k = keys.KeySize();
  if (page.IsLeaf()) {
    out.Valid = true;
    out.Keys = page.EntryCount();
    out.LeafDepth = level;
    out.FirstKey.assign(page.FirstKey(), page.FirstKey() + k);
    out.LastKey.assign(page.Key(page.EntryCount()), page.Key(page.EntryCount()) + k);
    return;
  }
  for (int i = 1; i <= page.EntryCount(); ++i) {
    TSubtree child;
    Visit(slot, keys, page.Value(i), level + 1, child);
    if (child.Valid) CheckChild(slot, keys, page, i, child, out);
  }
  // An inner page is valid only when at least one of its children was.
  out.Valid = !out.FirstKey.empty();
}

// Each level's pages, left to right, must be linked in exactly that order.
void TChecker::CheckLinks(int slot) {
  // Depth-first visiting records each level in key order. Example: if level 2 holds pages 7, 9 and
  // 4, page 9 must have prev 7 and next 4, and the end pages must have 0 on their outer sides.
  for (const std::vector<TLinks>& level : FLevels) {
    for (std::size_t i = 0; i < level.size(); ++i) {
      const std::int32_t prev = i > 0 ? level[i - 1].PageNo : 0;
      const std::int32_t next = i + 1 < level.size() ? level[i + 1].PageNo : 0;
      if (level[i].Prev != prev)
        Problem(slot, level[i].PageNo,
                "previous link " + std::to_string(level[i].Prev) + ", expected " +
                    std::to_string(prev));
      if (level[i].Next != next)
        Problem(
            slot, level[i].PageNo,
            "next link " + std::to_string(level[i].Next) + ", expected " + std::to_string(next));
    }
  }
}

void TChecker::CheckTree(int slot, const TKeyContext& keys) {
  const std::int32_t root = FFile.RootPage(slot);
  // An empty index has no root, so there is nothing to walk.
  if (root == 0) return;
  // The levels are cleared so that one slot's pages are never link-checked against another's.
  FLevels.clear();
  TSubtree whole;
  Visit(slot, keys, root, 1, whole);
  CheckLinks(slot);
}

void TChecker::WalkFreeChain(int slot) {
  // Free pages are read as headers only, since only their next link is followed.
  for (std::int32_t p = FFile.FreePage(slot); p != 0;) {
    TLoaded loaded;
    if (!Claim(slot, p, kFreeChainOwner + slot) || !Load(slot, p, true, loaded)) return;
    p = loaded.Page->NextPage();
  }
}

void TChecker::WalkParamChain() {
  for (std::int32_t p = FFile.ParamPage(); p != 0;) {
    TLoaded loaded;
    if (!Claim(kSysTextSlot, p, kParamChainOwner) || !Load(kSysTextSlot, p, true, loaded)) return;
    // A page of another kind ends the walk, because its next link cannot be trusted.
    if (!loaded.Page->IsParamPage()) {
      Problem(kSysTextSlot, p, "parameter chain reaches a page of another kind");
      return;
    }
    p = loaded.Page->NextPage();
  }
}

void TChecker::ReportUnreachable(bool temporary) {
  const std::vector<int>& owners = FOwners[temporary ? 1 : 0];
  // Page numbers start at 1. Pages beyond the owner table were never claimed, so they count as
  // unreached.
  for (std::int32_t p = 1; FFile.ValidPageNo(p, temporary); ++p) {
    if (static_cast<std::size_t>(p) < owners.size() &&
        owners[static_cast<std::size_t>(p)] != kNoOwner)
      continue;
    Problems.push_back(std::string(temporary ? "temporary file" : "file") + ", page " +
                       std::to_string(p) + ": reached by no index");
  }
}

}  // namespace

std::vector<std::string> CheckIndexFile(
    TIndexFile& file, const std::array<const TKeyContext*, kIndexSlotCount>& indexes,
    const TIndexCheckOptions& options) {
  TChecker checker(file, options);
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    const TKeyContext* keys = indexes[static_cast<std::size_t>(slot)];
    // A slot without a context gets no tree check, but its free chain is still walked below.
    if (keys == nullptr) continue;
    // A context for another slot or key size would misread every key, so that tree is skipped.
    if (keys->Slot() != slot || keys->KeySize() != file.Desc(slot).KeySize()) {
      checker.Problems.push_back("slot " + std::to_string(slot) +
                                 ": key context does not describe this index");
      continue;
    }
    checker.CheckTree(slot, *keys);
  }
  for (int slot = 0; slot < kIndexSlotCount; ++slot) checker.WalkFreeChain(slot);
  checker.WalkParamChain();
  if (options.Unreachable) {
    checker.ReportUnreachable(false);
    if (file.HasTempFile()) checker.ReportUnreachable(true);
  }
  return std::move(checker.Problems);
}

}  // namespace rizoda
