// The library system's schema as the data module declares it: every table,
// query and data source with its persistent fields; the declared BOOK table
// created, filled and read back; BOOK's calculated fields; chkUpdate against
// a local HTTP server; ToDateTime and Delay.
#include <gtest/gtest.h>

#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/U_DM.h"
#include "base/database_error.h"
#include "dataset/std_fields.h"
#include "engine/components/rizoda_query.h"
#include "platform/cp932.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

using namespace dataset;
using platform::Sjis;

// ---- Declarations ------------------------------------------------------------------------

struct TFieldExpect {
  // Expected declaration of one persistent field: a null Label means the label equals Name, a null
  // Format means no display format, Width 0 means unchecked, and Calc false means a data field.
  const char* Name;
  TFieldType Kind;
  // Compared only when Kind is ftString.
  int Size = 0;  // strings only
  const char* Label = nullptr;
  const char* Format = nullptr;
  int Width = 0;
  // A calculated field must be fkCalculated and is expected to have an empty Origin.
  bool Calc = false;
};

// Expected declaration of one data set component: its class name, table, session and database
// names, and its persistent fields in declared order.
struct TDataSetExpect {
  const char* Component;
  const char* Class;
  // Null for queries; TableName is read only from TRIZODATable instances.
  const char* Table;  // tables only
  const char* Session;
  const char* Database;
  std::vector<TFieldExpect> Fields;
  // Expected IndexName; empty unless given, as for NAME2's "seito_No".
  const char* Index = "";
  // When set, each non-calculated field's Origin must be "BOOK." plus its name; otherwise every
  // Origin must be empty.
  bool Origins = false;  // stored fields name "BOOK.<field>"
};

// Forty fields in declared order, three of them calculated; ISBN2 sits between haiki_date and URL,
// so in the stored table URL is the 37th field, at index 36.
std::vector<TFieldExpect> BookFields() {
  return {
      {"BOOK_ID", ftInteger, 0, "図書番号", "000000#"},
      {"tourokubi", ftDate, 0, "登録日", "yyyy/mm/dd"},
      {"syomei1", ftString, 60, "シリーズ名"},
      {"syomei2", ftString, 60, "書名"},
      {"syomei3", ftString, 60, "副書名"},
      {"cyosya1", ftString, 30, "著作者１"},
      {"cyosya2", ftString, 30, "著作者２"},
      {"cyosya3", ftString, 30, "著作者３"},
      {"cyosya4", ftString, 30, "著作者４"},
      {"NDC_ID", ftFloat, 0, "分類コード"},
      {"kenmei1", ftMemo, 0, "内容紹介"},
      {"HKN_ID", ftInteger, 0, "保管場所コード"},
      {"ZAIGEN_ID", ftInteger, 0, "購入財源コード"},
      {"UKEIRE_ID", ftInteger, 0, "受入先コード"},
      {"syuppansya", ftString, 30, "出版社"},
      {"syuppannen", ftString, 14, "出版年"},
      {"ookisa", ftString, 15, "大きさ"},
      {"pageSuu", ftString, 10, "ページ数"},
      {"kakaku", ftCurrency, 0, "価格", "#"},
      {"seikyu", ftString, 14, "請求記号"},
      {"biko", ftString, 10, "備考"},
      {"kashidashiF", ftBoolean, 0, "貸出フラグ"},
      {"yoyakuF", ftBoolean, 0, "予約フラグ"},
      {"kintaiF", ftBoolean, 0, "禁帯フラグ"},
      {"heikaF", ftBoolean, 0, "閉架フラグ"},
      {"tenkenF", ftBoolean, 0, "点検フラグ"},
      {"haikiF", ftBoolean, 0, "廃棄フラグ"},
      {"key1", ftString, 30, "ｼｮﾒｲﾌﾘｶﾞﾅ"},
      {"key2", ftString, 30, "ｼｮｼｬﾌﾘｶﾞﾅ"},
      {"ISBN", ftString, 13},
      {"yobi1_ID", ftInteger},
      {"yobi2_ID", ftInteger},
      {"yobi3_ID", ftInteger},
      {"yobi4_ID", ftInteger},
      {"yobi5_ID", ftInteger},
      {"haiki_date", ftDate},
      {"ISBN2", ftString, 15, "ISBN1(3桁)", nullptr, 0, true},
      {"URL", ftString, 100},
      {"Phaiki", ftString, 20, "廃棄", nullptr, 0, true},
      {"Pkintai", ftString, 20, "禁帯", nullptr, 0, true},
  };
}

// BookTB: BOOK's fields without Phaiki and Pkintai, kintaiF "禁貸フラグ".
std::vector<TFieldExpect> BookTBFields() {
  // Dropping the last two removes Phaiki and Pkintai but keeps ISBN2, so BookTB still declares a
  // calculated ISBN2 while having no OnCalcFields handler.
  std::vector<TFieldExpect> fields = BookFields();
  fields.resize(fields.size() - 2);
  // Index 23 is kintaiF, the 24th entry of BookFields; its label is the one difference from BOOK's
  // declaration.
  fields[23].Label = "禁貸フラグ";
  return fields;
}

// RIZODATable1 declares BOOK's table with a shorter field list in another order and no labels, so
// every DisplayLabel must equal the field name.
std::vector<TFieldExpect> RawBookFields() {
  std::vector<TFieldExpect> fields;
  const char* strings[][2] = {{"syomei1", "60"}, {"syomei2", "60"}, {"syomei3", "60"},
                              {"cyosya1", "30"}, {"cyosya2", "30"}, {"cyosya3", "30"},
                              {"cyosya4", "30"}};
  fields.push_back({"BOOK_ID", ftInteger});
  fields.push_back({"tourokubi", ftDate});
  // Each size is parsed from its string with stoi; e.g. "60" gives syomei1 size 60.
  for (auto& s : strings) fields.push_back({s[0], ftString, std::stoi(s[1])});
  for (const char* n : {"HKN_ID", "ZAIGEN_ID", "UKEIRE_ID"}) fields.push_back({n, ftInteger});
  fields.push_back({"syuppansya", ftString, 30});
  fields.push_back({"syuppannen", ftString, 14});
  fields.push_back({"ookisa", ftString, 15});
  fields.push_back({"pageSuu", ftString, 10});
  fields.push_back({"kakaku", ftCurrency});
  fields.push_back({"seikyu", ftString, 14});
  fields.push_back({"biko", ftString, 10});
  fields.push_back({"kenmei1", ftMemo});
  fields.push_back({"NDC_ID", ftFloat});
  for (const char* n : {"kashidashiF", "yoyakuF", "kintaiF", "heikaF", "tenkenF", "haikiF"})
    fields.push_back({n, ftBoolean});
  fields.push_back({"key1", ftString, 30});
  fields.push_back({"key2", ftString, 30});
  // Declared with size 9 here, against 13 in BOOK's declaration of the same table.
  fields.push_back({"ISBN", ftString, 9});
  return fields;
}

// Shared by NAME and NAME2, which both declare table "name" and differ only in NAME2's index.
std::vector<TFieldExpect> NameFields() {
  return {{"NAME_ID", ftString, 6, "固定番号"},
          {"seito_No", ftString, 5, "生徒番号"},
          {"sex", ftSmallint, 0, "性別"},
          {"NAME", ftString, 20, "名前"},
          {"mihenkyakuSU", ftSmallint, 0, "未返却数"}};
}

// One entry per data set component, looked up by component name; Head, WHMTBL and tableChk declare
// no persistent fields, and tableChk has an empty table name.
std::vector<TDataSetExpect> Expected() {
  // The class names expected from ClassName for tables and queries.
  const char* T = "TRIZODATable";
  const char* Q = "TRIZODAQuery";
  std::vector<TDataSetExpect> e = {
      {"NDC",
       T,
       "NDC",
       "BBB",
       "AAA",
       {{"NDC_ID", ftFloat, 0, "NDCコード", nullptr, 3}, {"NDC", ftString, 24, "分類名"}}},
      {"HKN",
       T,
       "HKN",
       "BBB",
       "AAA",
       {{"HKN_ID", ftInteger, 0, "保管コード", nullptr, 3}, {"HKN", ftString, 24, "保管場所"}}},
      {"ZAIGEN",
       T,
       "ZAIGEN",
       "BBB",
       "AAA",
       {{"ZAIGEN_ID", ftInteger, 0, "財源コード", nullptr, 3}, {"ZAIGEN", ftString, 20, "財源"}}},
      {"UKEIRE",
       T,
       "UKEIRE",
       "BBB",
       "AAA",
       {{"UKEIRE_ID", ftInteger, 0, "受入先コード", nullptr, 3},
        {"UKEIRE", ftString, 20, "受入先"}}},
      {"Syozoku",
       T,
       "SYOZOKU",
       "BBB",
       "AAA",
       {{"SYOZOKU_ID", ftInteger, 0, "コード", nullptr, 3}, {"SYOZOKU", ftString, 20, "所属名"}}},
      {"NAME", T, "name", "BBB", "AAA", NameFields()},
      {"NAME2", T, "name", "BBB", "AAA", NameFields(), "seito_No"},
      {"BOOK", T, "BOOK", "BBB", "AAA", BookFields(), "", true},
      {"BookTB", T, "BOOK", "BBB", "AAA", BookTBFields()},
      {"RIZODATable1", T, "BOOK", "BBB", "AAA", RawBookFields()},
      {"KASHIBO",
       T,
       "kashibo",
       "BBB",
       "AAA",
       {{"BOOK_ID", ftInteger, 0, "図書番号"},
        {"NAME_ID", ftString, 6, "固定番号"},
        {"henkyakuyotei", ftDate, 0, "返却予定日"},
        {"kashidashiF", ftString, 1, "貸出"},
        {"seitoNo", ftString, 5, "生徒番号"},
        {"kashidashibi", ftDate, 0, "貸出日"},
        {"henkyakubi", ftDate, 0, "返却日"},
        {"ISBN_ID", ftString, 13}}},
      {"YOYAKU",
       T,
       "yoyaku",
       "BBB",
       "AAA",
       {{"Book_ID", ftInteger, 0, "図書番号"},
        {"yoyaku_No", ftInteger, 0, "予約番号"},
        {"Name_ID", ftString, 6, "固定番号"},
        {"Seito_No", ftString, 5, "運用番号"},
        {"Name", ftString, 20, "氏名"},
        {"yoyakubi", ftDate, 0, "予約日"},
        {"ISBN_ID", ftString, 15},
        {"yoyakuDTime", ftDateTime},
        {"Memo", ftString, 40}}},
      {"Head", T, "head", "WBBB", "WWW", {}},
      {"WHMTBL", T, "WTBL", "WBBB", "WWW", {}},
      {"NDLTB",
       T,
       "wk",
       "WBBB",
       "WWW",
       {{"syomei", ftString, 100},
        {"cyosya", ftString, 100},
        {"publisher", ftString, 100},
        {"URL", ftString, 100},
        {"ISBN", ftString, 100}}},
      {"tableChk", T, "", "WBBB", "WWW", {}},
      {"NDCQry",
       Q,
       nullptr,
       "BBB",
       "AAA",
       {{"NDC_ID", ftFloat, 0, nullptr, nullptr, 3}, {"NDC", ftString, 20}}},
      {"HKNQry",
       Q,
       nullptr,
       "BBB",
       "AAA",
       {{"HKN_ID", ftInteger, 0, nullptr, nullptr, 3}, {"HKN", ftString, 20}}},
      {"ZAIQry", Q, nullptr, "BBB", "AAA", {{"ZAIGEN_ID", ftInteger}, {"ZAIGEN", ftString, 20}}},
      {"UKEQry", Q, nullptr, "BBB", "AAA", {{"UKEIRE_ID", ftInteger}, {"UKEIRE", ftString, 20}}},
      {"SyozokuQry",
       Q,
       nullptr,
       "BBB",
       "AAA",
       {{"Syozoku_ID", ftInteger}, {"Syozoku", ftString, 20}}},
      {"YoyakuFindQry", Q, nullptr, "BBB", "AAA", {}},
      {"YoyakuDELQry", Q, nullptr, "BBB", "AAA", {}},
      {"NDLMKQry", Q, nullptr, "WBBB", "WWW", {}},
      {"WQry", Q, nullptr, "BBB", "AAA", {}},
      {"makeQry", Q, nullptr, "BBB", "AAA", {}},
      {"AQry", Q, nullptr, "BBB", "AAA", {}},
      {"Aqry2", Q, nullptr, "BBB", "AAA", {}},
  };
  return e;
}

// DisplayFormat is read from the numeric and date-time field classes; any other field yields an
// empty string, which matches a null Format.
std::string DisplayFormatOf(const TField& f) {
  if (auto* n = dynamic_cast<const TNumericField*>(&f)) return n->DisplayFormat;
  if (auto* d = dynamic_cast<const TDateTimeField*>(&f)) return d->DisplayFormat;
  return {};
}

// Each test builds its TDM after TMPDIR points into a fresh scratch directory.
class SchemaTest : public ::testing::Test {
 protected:
  kvltest::TempDir FTmp;
  kvltest::ScopedEnv FEnv{"TMPDIR", FTmp.path()};
};

TEST_F(SchemaTest, EveryDataSetAndFieldIsDeclaredAsTheLibrarySystemHasThem) {
  TDM dm;
  for (const TDataSetExpect& e : Expected()) {
    SCOPED_TRACE(e.Component);
    // The cast to the common base checks the component's type and gives access to its session and
    // database names.
    auto* ds = dynamic_cast<rizoda::TRIZODADBDataSet*>(dm.FindComponent(e.Component));
    ASSERT_NE(ds, nullptr);
    EXPECT_STREQ(ds->ClassName(), e.Class);
    EXPECT_EQ(ds->Name(), e.Component);
    EXPECT_EQ(ds->SessionName(), e.Session);
    EXPECT_EQ(ds->DatabaseName(), e.Database);
    EXPECT_FALSE(ds->AutoDisplayLabels);
    EXPECT_FALSE(ds->CopyOnAppend);
    EXPECT_FALSE(ds->Active());
    // Tables and queries are told apart by dynamic_cast; a data set that is neither fails the
    // ASSERT.
    if (auto* t = dynamic_cast<rizoda::TRIZODATable*>(ds)) {
      EXPECT_EQ(t->TableName(), e.Table);
      EXPECT_EQ(t->IndexName(), e.Index);
      EXPECT_STREQ(t->EngineVersion(), "3.30");
    } else {
      auto* q = dynamic_cast<rizoda::TRIZODAQuery*>(ds);
      ASSERT_NE(q, nullptr);
      EXPECT_STREQ(q->EngineVersion(), "3.30");
      EXPECT_EQ(q->MaxRowCount, -1);
    }
    // ASSERT_EQ returns from the whole test, so a field count mismatch on one data set skips all
    // later data sets.
    ASSERT_EQ(ds->FieldCount(), static_cast<int>(e.Fields.size()));
    for (int i = 0; i < ds->FieldCount(); ++i) {
      const TFieldExpect& x = e.Fields[static_cast<std::size_t>(i)];
      const TField& f = *ds->Fields()[i];
      SCOPED_TRACE(x.Name);
      EXPECT_EQ(f.FieldName(), x.Name);
      // Field component names join the data set's name and the field name, e.g. "BOOKBOOK_ID".
      EXPECT_EQ(f.Name(), std::string(e.Component) + x.Name);
      EXPECT_EQ(f.Owner(), &dm);
      EXPECT_EQ(f.DataType(), x.Kind);
      if (x.Kind == ftString) {
        EXPECT_EQ(f.Size(), x.Size);
      }
      // Given labels are compared after Sjis conversion; a null label must equal the field name as
      // is.
      EXPECT_EQ(f.DisplayLabel(), x.Label ? Sjis(x.Label) : std::string(x.Name));
      EXPECT_EQ(DisplayFormatOf(f), x.Format ? x.Format : "");
      if (x.Width) {
        EXPECT_EQ(f.DisplayWidth(), x.Width);
      }
      EXPECT_EQ(f.FieldKind(), x.Calc ? fkCalculated : fkData);
      const bool origin = e.Origins && !x.Calc;
      EXPECT_EQ(f.Origin, origin ? std::string("BOOK.") + x.Name : "");
    }
  }
  // BOOK alone computes its calculated fields; YOYAKU's delete handler is set.
  EXPECT_TRUE(static_cast<bool>(dm.BOOK->OnCalcFields));
  EXPECT_FALSE(static_cast<bool>(dm.BookTB->OnCalcFields));
  EXPECT_TRUE(static_cast<bool>(dm.YOYAKU->BeforeDelete));
}

// Each data source is found by component name and must point at the data set member listed beside
// it, compared by pointer.
TEST_F(SchemaTest, DataSourcesLinkTheirDataSets) {
  TDM dm;
  const std::pair<const char*, dataset::TDataSet*> links[] = {
      {"NDCDS", dm.NDC},
      {"HKNDS", dm.HKN},
      {"ZAIGENDS", dm.ZAIGEN},
      {"UKEIREDS", dm.UKEIRE},
      {"SyozokuDS", dm.Syozoku},
      {"YoyakuDS", dm.YOYAKU},
      {"NDCQryDS", dm.NDCQry},
      {"HKNQryDS", dm.HKNQry},
      {"ZAIQryDS", dm.ZAIQry},
      {"UKEQryDS", dm.UKEQry},
      {"SyozokuQryDS", dm.SyozokuQry},
  };
  for (const auto& [name, target] : links) {
    SCOPED_TRACE(name);
    auto* source = dynamic_cast<dataset::TDataSource*>(dm.FindComponent(name));
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->DataSet(), target);
  }
}

// An entry without Params expects no parameters; YoyakuFindQry's two parameters are ftUnknown,
// while YoyakuDELQry's three carry types.
TEST_F(SchemaTest, QueriesKeepTheirStatementsAndParameters) {
  TDM dm;
  // The text of the extra row that each lookup query adds by union with id -1, quoted as an SQL
  // literal.
  const std::string all = "'(すべて)　　　　　　'";
  struct TQueryExpect {
    rizoda::TRIZODAQuery* Query;
    std::vector<std::string> Sql;
    std::vector<std::pair<std::string, TFieldType>> Params;
  };
  const TQueryExpect cases[] = {
      {dm.NDCQry,
       {"select -1.0 as \"NDC_ID\", " + all + " as \"NDC\"", "from NDC",
        "union Select \"NDC_ID\",\"NDC\"   from NDC", " "}},
      {dm.HKNQry,
       {"select -1 as HKN_ID, " + all + " as HKN", "from HKN",
        "union Select HKN_ID, HKN   from HKN", " "}},
      {dm.ZAIQry,
       {"select -1 as ZAIGEN_ID, " + all + " as ZAIGEN", "from HKN",
        "union Select ZAIGEN_ID, ZAIGEN   from ZAIGEN", " "}},
      {dm.UKEQry,
       {"select -1 as UKEIRE_ID, " + all + " as UKEIRE", "from HKN",
        "union Select UKEIRE_ID, UKEIRE   from UKEIRE", " "}},
      {dm.SyozokuQry,
       {"select -1 as Syozoku_ID, " + all + " as Syozoku", "from HKN",
        "union Select Syozoku_ID, Syozoku   from Syozoku", " "}},
      {dm.YoyakuFindQry,
       {"Select yoyakuDTime, Book_ID,Name_ID From yoyaku",
        " where Book_ID=:PM1 or ( ISBN_ID is not Null and ISBN_ID=:PM2)", " Order By YoyakuDTime"},
       {{"PM1", ftUnknown}, {"PM2", ftUnknown}}},
      {dm.YoyakuDELQry,
       {"Delete From yoyaku",
        " Where (Book_ID=:PM1 or (ISBN_ID is Not Null and ISBN_ID=:PM2)) and Name_ID=:PM3", "", ""},
       {{"PM1", ftInteger}, {"PM2", ftString}, {"PM3", ftString}}},
      {dm.NDLMKQry,
       {"Create Table wk(", "syomei Char(100),", "cyosya Char(100),", "publisher Char(100),",
        "URL Char(100),", "ISBN Char(100)", ");"}},
      {dm.WQry, {}},
      {dm.makeQry, {}},
      {dm.AQry, {}},
      {dm.Aqry2, {}},
  };
  for (const TQueryExpect& c : cases) {
    SCOPED_TRACE(c.Query->Name());
    std::vector<std::string> sql;
    // Each expected line is converted so it matches the SQL text in its stored encoding.
    for (const std::string& line : c.Sql) sql.push_back(Sjis(line));
    EXPECT_EQ(c.Query->SQL(), sql);
    // ASSERT keeps the indexed comparisons below within both lists.
    ASSERT_EQ(c.Query->Params().Count(), static_cast<int>(c.Params.size()));
    for (int i = 0; i < c.Query->Params().Count(); ++i) {
      EXPECT_EQ(c.Query->Params()[i].Name, c.Params[static_cast<std::size_t>(i)].first);
      EXPECT_EQ(c.Query->Params()[i].DataType, c.Params[static_cast<std::size_t>(i)].second);
    }
  }
  // The "all" row's text: "(すべて)" and six ideographic spaces, in CP932.
  const std::string all_cp932 =
      "'(\x82\xb7\x82\xd7\x82\xc4)"
      "\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40\x81\x40'";
  // Matching fixed bytes as well means the earlier comparison cannot pass merely because Sjis
  // changed on both sides.
  EXPECT_NE(dm.HKNQry->SQL()[0].find(all_cp932), std::string::npos);
  // The program never runs a query: opening one says why and leaves it closed.
  try {
    // Open must throw EDatabaseError with the message below.
    dm.HKNQry->Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Query HKNQry cannot be run: this build has no SQL query engine.");
  }
  // After the throw the query must still be closed.
  EXPECT_FALSE(dm.HKNQry->Active());
}

// ---- The declared BOOK table in a scratch directory -----------------------------------------

class BookTableTest : public SchemaTest {
 protected:
  // SetDatabaseName comes first so CreateTable builds BOOK's table in the scratch directory; each
  // test then starts with an empty, open BOOK.
  void SetUp() override {
    // The declaration names database "AAA"; the scratch directory stands in.
    FDM.BOOK->SetDatabaseName(FTmp.path());
    FDM.BOOK->CreateTable();
    FDM.BOOK->Open();
  }
  TField& F(const char* name) { return *FDM.BOOK->FieldByName(name); }
  // Built after the base fixture's members, so TMPDIR already points into the scratch directory.
  TDM FDM;
};

TEST_F(BookTableTest, IsCreatedFromItsStoredFieldsFilledAndReadBackWithTheDisplayFormats) {
  // Three hundred label-plus-counter pieces make the memo long enough to span BLOB blocks, so its
  // round trip covers the multi-block case.
  const std::string memo = [] {
    std::string text;
    for (int i = 0; i < 300; ++i)
      text += Sjis("内容紹介") + std::to_string(i);  // spans BLOB blocks
    return text;
  }();
  // Append, field setters and Post write one full record; AppendRecord then writes a second.
  FDM.BOOK->Append();
  F("BOOK_ID").SetAsInteger(123);
  F("tourokubi").SetAsDateTime(EncodeDate(2024, 4, 1));
  F("syomei2").SetAsString(Sjis("吾輩は猫である"));
  F("NDC_ID").SetAsFloat(913.6);
  F("kenmei1").SetAsString(memo);
  F("kakaku").SetAsCurrency(1500);
  F("kintaiF").SetAsBoolean(true);
  F("ISBN").SetAsString("978406123456");
  FDM.BOOK->Post();
  // Values fill fields in order, so only BOOK_ID gets 1234567 and every other field stays null.
  FDM.BOOK->AppendRecord({std::int64_t{1234567}});
  FDM.BOOK->Close();

  // Only the stored fields reach the table, memo and currency as such.
  rizoda::TRIZODATable stored;
  stored.SetSessionName("BBB");
  stored.SetDatabaseName(FTmp.path());
  stored.SetTableName("BOOK");
  stored.FieldDefs().Update();
  ASSERT_EQ(stored.FieldDefs().Count(), 37);
  EXPECT_EQ(stored.FieldDefs().Find("kenmei1").DataType, ftMemo);
  EXPECT_EQ(stored.FieldDefs().Find("kakaku").DataType, ftCurrency);
  EXPECT_EQ(stored.FieldDefs().Find("URL").Size, 100);
  // Index 36 because the calculated ISBN2, declared before URL, is not stored.
  EXPECT_EQ(stored.FieldDefs()[36].Name, "URL");

  // Reopened, BOOK is on the first record, BOOK_ID 123.
  FDM.BOOK->Open();
  EXPECT_EQ(FDM.BOOK->RecordCount(), 2);
  // The display format "000000#" pads to seven digits, so 123 shows as "0000123", while AsString
  // ignores the format.
  EXPECT_EQ(F("BOOK_ID").DisplayText(), "0000123");
  EXPECT_EQ(F("BOOK_ID").AsString(), "123");
  EXPECT_EQ(F("tourokubi").DisplayText(), "2024/04/01");
  EXPECT_EQ(F("syomei2").AsString(), Sjis("吾輩は猫である"));
  EXPECT_DOUBLE_EQ(F("NDC_ID").AsFloat(), 913.6);
  EXPECT_EQ(F("kenmei1").AsString(), memo);
  // The format "#" shows the currency without decimals: 1500 gives "1500".
  EXPECT_EQ(F("kakaku").DisplayText(), "1500");
  // Digits weighted 1 and 3 in turn sum to 113 for "978406123456", and the check digit 7 brings
  // that to 120.
  EXPECT_EQ(F("ISBN2").AsString(), "9784061234567");
  // kintaiF was set true, hence "True"; haikiF was never set, so Phaiki stays empty.
  EXPECT_EQ(F("Pkintai").AsString(), "True");
  EXPECT_EQ(F("Phaiki").AsString(), "");
  EXPECT_EQ(F("BOOK_ID").Origin, "BOOK.BOOK_ID");
  FDM.BOOK->Next();
  // 1234567 already has seven digits, so the format adds no zeros.
  EXPECT_EQ(F("BOOK_ID").DisplayText(), "1234567");
  // Null date and currency fields display as empty text.
  EXPECT_EQ(F("tourokubi").DisplayText(), "");
  EXPECT_EQ(F("kakaku").DisplayText(), "");
  EXPECT_TRUE(F("kenmei1").IsNull());
  // The null ISBN yields no check digit, so ISBN2 is empty.
  EXPECT_EQ(F("ISBN2").AsString(), "");
}

TEST_F(BookTableTest, CalculatedFieldsFollowTheIsbnAndTheFlags) {
  struct TCase {
    std::string isbn;
    TVariant kintai, haiki;
    std::string isbn2, pkintai, phaiki;
  };
  // A default TVariant is null; a null flag yields an empty text, just like false.
  const TVariant null;
  // E.g. "978000000000" sums to 38, so its check digit is 2.
  const TCase cases[] = {
      {"978406123456", true, false, "9784061234567", "True", ""},
      {"978000000000", false, true, "9780000000002", "", "True"},
      // A non-digit counts 0 (sum 95: check digit 5).
      {"97840612345A", null, null, "97840612345A5", "", ""},
      // Lengths other than 12 get no check digit.
      {"4061234567", true, true, "", "True", "True"},
      {"9784061234567", false, false, "", "", ""},
      {"", false, false, "", "", ""},
      // "978" and the byte 0x81 is no number; "979" and 0x81 is (0x81 and
      // 0x40 count 0: sum 99, check digit 1).
      {"978\x81\x40"
       "1234567",
       false, false, "", "", ""},
      {"979\x81\x40"
       "1234567",
       false, false,
       "979\x81\x40"
       "12345671",
       "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.isbn);
    // Every case appends a new record, so the table ends with one record per case.
    FDM.BOOK->Append();
    F("ISBN").SetAsString(c.isbn);
    F("kintaiF").SetValue(c.kintai);
    F("haikiF").SetValue(c.haiki);
    // Already while the record is edited, and again after it is posted.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(F("ISBN2").AsString(), c.isbn2);
      EXPECT_EQ(F("Pkintai").AsString(), c.pkintai);
      EXPECT_EQ(F("Phaiki").AsString(), c.phaiki);
      // Post after the first pass, so the second pass reads the same values from the posted
      // record.
      if (pass == 0) FDM.BOOK->Post();
    }
  }
  // The declared BookTB has no handler: its ISBN2 stays empty on the same table.
  FDM.BookTB->SetDatabaseName(FTmp.path());
  FDM.BookTB->Open();
  // The first record is the first case's, whose ISBN2 BOOK computed as "9784061234567"; BookTB,
  // lacking a handler, reads it empty, as calculated values are not stored.
  EXPECT_EQ(FDM.BookTB->FieldByName("ISBN")->AsString(), "978406123456");
  EXPECT_EQ(FDM.BookTB->FieldByName("ISBN2")->AsString(), "");
}

}  // namespace
}  // namespace kvlchk
