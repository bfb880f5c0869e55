// The status line's texts and the tally behind "already scanned", without a
// display.
#include "app/ScanStatus.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "platform/cp932.h"

namespace kvlchk {
namespace {

using platform::Sjis;

TEST(ScanStatus, StoredSaysTheNumberAndWhetherItWasScannedBefore) {
  // A first scan of a number gives the plain kStored line, while a repeat gives kNotice with the
  // scan's ordinal: 3 means the third time.
  EXPECT_EQ(StoredText(12345, 1).Text, Sjis("登録: 12345"));
  EXPECT_EQ(StoredText(12345, 1).Tone, TStatusTone::kStored);
  EXPECT_EQ(StoredText(412345678, 3).Text,
            Sjis("登録: 412345678  （読み取り済み: 今回で 3 回目）"));
  EXPECT_EQ(StoredText(412345678, 3).Tone, TStatusTone::kNotice);
}

TEST(ScanStatus, RejectedSaysWhatWasDroppedAndWhy) {
  struct Case {
    std::string typed;
    std::string text;
  };
  // The five-to-nine range is quoted after each wrong count, and text without digits says only
  // that it has none.
  const Case cases[] = {
      {"1234", Sjis("読み取りを捨てました: 「1234」 数字が 4 桁しかありません（5～9 桁）")},
      {"1234567890", Sjis("読み取りを捨てました: 「1234567890」 数字が 10 桁あります（5～9 桁）")},
      {"ABCD", Sjis("読み取りを捨てました: 「ABCD」 数字がありません")},
      {"A-1", Sjis("読み取りを捨てました: 「A-1」 数字が 1 桁しかありません（5～9 桁）")},
      // A runaway scanner: the text is cut, the count is of all its digits.
      {std::string(40, '7'), Sjis("読み取りを捨てました: 「") + std::string(24, '7') + "..." +
                                 Sjis("」 数字が 40 桁あります（5～9 桁）")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    // The verdict comes from ReadScan on the same raw text, and every case must be kAlert.
    const TStatusText status = RejectedText(c.typed, ReadScan(c.typed));
    EXPECT_EQ(status.Text, c.text);
    EXPECT_EQ(status.Tone, TStatusTone::kAlert);
  }
}

TEST(ScanStatus, CountsWaitingAndWhereTheTableIs) {
  EXPECT_EQ(RecordCountText(0), Sjis("件数: 0 件"));
  // Thousands are grouped with commas, so 1234567 becomes 1,234,567, while 999 has none.
  EXPECT_EQ(RecordCountText(1234567), Sjis("件数: 1,234,567 件"));
  EXPECT_EQ(RecordCountText(999), Sjis("件数: 999 件"));
  // No kept scans means an empty text, not "0 件".
  EXPECT_EQ(KeptText(0), "");
  EXPECT_EQ(KeptText(2), Sjis("保存待ち 2 件"));
  EXPECT_EQ(WorkDirText("/home/lib/book"), Sjis("作業フォルダ: /home/lib/book"));
  EXPECT_EQ(WaitingText(12).Text,
            Sjis("他のプログラムが点検テーブルを使用中です。待っています… 12 秒"));
  EXPECT_EQ(NotStoredText("12345", Sjis("理由")).Text, Sjis("保存できませんでした: 12345（理由）"));
  EXPECT_EQ(NotStoredText("12345", "x").Tone, TStatusTone::kAlert);
}

TEST(ScanStatus, OpenFailureNamesTheDirectoryTheReasonAndKeepsTheEngineMessage) {
  // The message must hold the directory, the reason EngineReason gives for the code, and the
  // engine's own text unchanged.
  const std::string msg =
      OpenFailedMessage(Sjis("/srv/図書"), 11013, "RIZODA Engine Error # 11013 x");
  EXPECT_NE(msg.find(Sjis("作業フォルダ: /srv/図書")), std::string::npos) << msg;
  EXPECT_NE(msg.find(Sjis("理由: 書き込みの権限がないか、他のプログラムが使用中です")),
            std::string::npos);
  EXPECT_NE(msg.find("RIZODA Engine Error # 11013 x"), std::string::npos);
  struct Case {
    int code;
    std::string reason;
  };
  // 10249 and 10258 share one reason, and a code not listed falls back to its number.
  const Case cases[] = {
      {11013, Sjis("書き込みの権限がないか、他のプログラムが使用中です")},
      {11010, Sjis("フォルダまたはファイルが見つかりません")},
      {10249, Sjis("他のプログラムが使用中です")},
      {10258, Sjis("他のプログラムが使用中です")},
      {9479, Sjis("テーブルがいっぱいです")},
      {12345, Sjis("エラー番号 12345")},
  };
  for (const Case& c : cases) EXPECT_EQ(EngineReason(c.code), c.reason) << c.code;
}

// The tally beside a plain map of counts, through random adds, removes and
// resets.
TEST(BookTally, CountsLikeAMapThroughAddsRemovesAndResets) {
  // Before any Reset the tally is not Known and counts 0.
  TBookTally tally;
  EXPECT_FALSE(tally.Known());
  EXPECT_EQ(tally.Count(1), 0);
  std::unordered_map<std::int32_t, int> model;
  std::vector<std::int32_t> records;
  std::mt19937 rng(7);
  // Only 50 ids, 10000 to 10049, so repeats and removals of a held id are frequent; the fixed seed
  // 7 makes each run the same.
  auto book = [&] { return static_cast<std::int32_t>(10000 + rng() % 50); };
  tally.Reset({});
  for (int step = 0; step < 5000; ++step) {
    const unsigned op = rng() % 100;
    // About 60% adds, 35% removes and 5% resets; an empty list forces an add, so Remove only gets
    // an id that was added.
    if (op < 60 || records.empty()) {
      const std::int32_t b = book();
      records.push_back(b);
      ++model[b];
      tally.Add(b);
    } else if (op < 95) {
      const std::size_t i = rng() % records.size();
      const std::int32_t b = records[i];
      records.erase(records.begin() + static_cast<std::ptrdiff_t>(i));
      --model[b];
      tally.Remove(b);
    } else {
      // Reset from the surviving records must rebuild the same counts the model holds.
      tally.Reset(records);  // read afresh: the same counts
    }
    const std::int32_t probe = book();
    // A random probe also checks ids whose count is zero.
    ASSERT_EQ(tally.Count(probe), model[probe]) << "step " << step;
    ASSERT_EQ(tally.Total(), static_cast<std::int64_t>(records.size()));
  }
  // After Forget the tally ignores Add: the count stays 0 until a Reset.
  tally.Forget();
  EXPECT_FALSE(tally.Known());
  tally.Add(10000);
  EXPECT_EQ(tally.Count(10000), 0);
}

}  // namespace
}  // namespace kvlchk
