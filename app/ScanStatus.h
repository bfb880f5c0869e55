// What the check form's status line says, and the tally of book numbers
// behind "already scanned".
//
// The status line sits under the input box: the outcome of the last Enter
// (the number stored, how many times it is in ChkTBL now, or the text that
// was dropped and why), the waiting for another program's lock, the scans
// kept for storing, the number of records and the working directory. Staff
// glance at it from the shelf, so the tone picks a colour that stands out
// for what needs their eyes. Texts are CP932, built once per call.
//
// TBookTally counts the records of each book number without asking the
// table per scan: one read of every Book_ID (sorted, 4 bytes a record), and
// the changes made since kept beside it. Widget-free, GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "app/ScanRule.h"

namespace kvlchk {

enum class TStatusTone {
  kPlain,   // information
  kStored,  // a number was stored
  kNotice,  // stored, but worth a look (scanned before); waiting
  kAlert,   // nothing was stored: a dropped input, a failure
};

struct TStatusText {
  std::string Text;  // CP932
  TStatusTone Tone = TStatusTone::kPlain;
};

// "登録: 12345", and when `times` (the records with this number, the new
// one included) is above 1 that it was scanned before and how often.
TStatusText StoredText(std::int32_t book, int times);
// The text dropped (as typed, shortened when long) and why: too few digits,
// too many, or none at all.
TStatusText RejectedText(std::string_view typed, const TScan& scan);
// Waiting `seconds` for another program that uses the table.
TStatusText WaitingText(int seconds);
// A scan that could not be stored (it is kept); `why` is the short reason.
TStatusText NotStoredText(std::string_view digits, std::string_view why);
// "保存待ち N 件" for the scans kept for storing (empty for 0).
std::string KeptText(std::size_t kept);
// "件数: 1,234 件".
std::string RecordCountText(int records);
// "作業フォルダ: <dir>".
std::string WorkDirText(std::string_view dir);
// The box shown when ChkTBL cannot be created or opened in `dir`: which
// directory, why in plain words (from the engine's code), and the engine's
// own message below.
std::string OpenFailedMessage(std::string_view dir, int engine_code,
                              std::string_view engine_message);
// The short reason for an engine code, for the status line.
std::string EngineReason(int engine_code);

// Records per book number. Reset from a read of the table; kept in step by
// Add and Remove as the form stores and deletes.
class TBookTally {
 public:
  // Every Book_ID of the table, in any order.
  void Reset(std::vector<std::int32_t> books);
  // Nothing is known (the table changed behind the form): Known() is false
  // until the next Reset.
  void Forget();
  bool Known() const { return FKnown; }

  void Add(std::int32_t book);
  void Remove(std::int32_t book);
  // Records with this number; 0 when not known.
  int Count(std::int32_t book) const;
  // Records in all.
  std::int64_t Total() const { return FTotal; }

 private:
  std::vector<std::int32_t> FBase;                // sorted, from the last Reset
  std::unordered_map<std::int32_t, int> FChange;  // added minus removed since
  std::int64_t FTotal = 0;
  bool FKnown = false;
};

}  // namespace kvlchk
