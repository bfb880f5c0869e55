/*
 * Builds the status-line and message texts from CP932 literals and numbers, each paired with a
 * tone. It also implements TBookTally, which answers counts per number from a sorted snapshot of
 * Book_IDs plus a map of the changes made since the last Reset. Add and Remove change nothing
 * after Forget, so every count is 0 until the next Reset.
 */
#include "app/ScanStatus.h"

#include <algorithm>

#include "platform/cp932.h"

namespace kvlchk {
namespace {

using platform::Sjis;

// Typed text shown back whole up to this many bytes; longer text is cut
// with an ellipsis (a scanner gone wild types lines of it).
constexpr std::size_t kShownTyped = 24;

// Puts a comma before each digit that leaves a multiple of three digits after it: 1234567 gives
// "1,234,567". A negative value gets its sign back in front.
std::string Grouped(std::int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

std::string Shown(std::string_view typed) {
  if (typed.size() <= kShownTyped) return std::string(typed);
  // Keeps the first 24 bytes and appends "...": a 30-byte text shows as 24 bytes plus the
  // ellipsis.
  return std::string(typed.substr(0, kShownTyped)) + "...";
}

}  // namespace

TStatusText StoredText(std::int32_t book, int times) {
  std::string text = Sjis("登録: ") + std::to_string(book);
  // A times of 1 or less gets the stored tone; a repeat gets the notice tone and the count.
  if (times <= 1) return {text, TStatusTone::kStored};
  text += Sjis("  （読み取り済み: 今回で ") + std::to_string(times) + Sjis(" 回目）");
  return {text, TStatusTone::kNotice};
}

TStatusText RejectedText(std::string_view typed, const TScan& scan) {
  const std::size_t n = scan.Digits.size();
  std::string why;
  // The reason follows the digit count: none, fewer than 5, or else too many, which covers every
  // count from 5 up.
  if (n == 0) {
    why = Sjis("数字がありません");
  } else if (n < kMinScanDigits) {
    why = Sjis("数字が ") + std::to_string(n) + Sjis(" 桁しかありません（5～9 桁）");
  } else {
    why = Sjis("数字が ") + std::to_string(n) + Sjis(" 桁あります（5～9 桁）");
  }
  return {Sjis("読み取りを捨てました: 「") + Shown(typed) + Sjis("」 ") + why, TStatusTone::kAlert};
}

TStatusText WaitingText(int seconds) {
  return {Sjis("他のプログラムが点検テーブルを使用中です。待っています… ") +
              std::to_string(seconds) + Sjis(" 秒"),
          TStatusTone::kNotice};
}

TStatusText NotStoredText(std::string_view digits, std::string_view why) {
  return {Sjis("保存できませんでした: ") + std::string(digits) + Sjis("（") + std::string(why) +
              Sjis("）"),
          TStatusTone::kAlert};
}

std::string KeptText(std::size_t kept) {
  // With no scans kept the text is empty, so the status line shows nothing for it.
  if (kept == 0) return {};
  return Sjis("保存待ち ") + Grouped(static_cast<std::int64_t>(kept)) + Sjis(" 件");
}

std::string RecordCountText(int records) {
  return Sjis("件数: ") + Grouped(records) + Sjis(" 件");
}

std::string WorkDirText(std::string_view dir) {
  return Sjis("作業フォルダ: ") + std::string(dir);
}

std::string EngineReason(int engine_code) {
  switch (engine_code) {
    case 11013:  // access denied, or a sharing conflict
      return Sjis("書き込みの権限がないか、他のプログラムが使用中です");
    case 11010:
      return Sjis("フォルダまたはファイルが見つかりません");
    case 10249:  // the table lock never came
    case 10258:  // the record lock never came
    case 10241:
      return Sjis("他のプログラムが使用中です");
    case 9479:
      return Sjis("テーブルがいっぱいです");
    case 10031:
    case 10253:
      return Sjis("他のプログラムが使用中です");
    default:
      return Sjis("エラー番号 ") + std::to_string(engine_code);
  }
}

std::string OpenFailedMessage(std::string_view dir, int engine_code,
                              std::string_view engine_message) {
  return Sjis("点検テーブル ChkTBL を作業フォルダで作成または開くことができません。") + "\n\n" +
         Sjis("作業フォルダ: ") + std::string(dir) + "\n" + Sjis("理由: ") +
         EngineReason(engine_code) + "\n\n" +
         Sjis(
             "読み取った番号は保存されません。作業フォルダに書き込めるようにしてから、"
             "この画面を開き直してください。") +
         "\n\n" + std::string(engine_message);
}

// Sorting lets Count find a number's base records with one binary search. The total starts as the
// number of Book_IDs.
void TBookTally::Reset(std::vector<std::int32_t> books) {
  std::sort(books.begin(), books.end());
  FBase = std::move(books);
  FChange.clear();
  FTotal = static_cast<std::int64_t>(FBase.size());
  FKnown = true;
}

void TBookTally::Forget() {
  FBase.clear();
  FBase.shrink_to_fit();
  FChange.clear();
  FTotal = 0;
  FKnown = false;
}

void TBookTally::Add(std::int32_t book) {
  if (!FKnown) return;
  ++FChange[book];
  ++FTotal;
}

void TBookTally::Remove(std::int32_t book) {
  if (!FKnown) return;
  // A removal can take a number's change below zero, and Count then subtracts it from the base
  // records.
  --FChange[book];
  --FTotal;
}

int TBookTally::Count(std::int32_t book) const {
  if (!FKnown) return 0;
  const auto [first, last] = std::equal_range(FBase.begin(), FBase.end(), book);
  int n = static_cast<int>(last - first);
  // Base records plus the net change: 3 in the snapshot, one added and two removed gives 2.
  if (auto it = FChange.find(book); it != FChange.end()) n += it->second;
  return n;
}

}  // namespace kvlchk
