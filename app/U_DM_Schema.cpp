// The library system's tables, queries and data sources as the data module
// declares them: the shared description of books, classification codes,
// storage places, funding sources, suppliers, pupils, loans and
// reservations. The declarations are tables of fields below; the components
// are made from them in CreateSchemaComponents. None of them is ever opened
// by this program.
//
// Every table and query has EngineVersion "3.30", AutoDisplayLabels off and
// CopyOnAppend off, and works in session "BBB", database "AAA" unless its
// declaration says otherwise. A persistent field's component name is its
// dataset's name followed by the field name ("BOOKBOOK_ID"); a string field
// without a stated size has size 20.
#include <span>
#include <vector>

#include "app/U_DM.h"
#include "dataset/std_fields.h"
#include "platform/cp932.h"

namespace kvlchk {
namespace {

using dataset::TFieldType;
using namespace dataset;  // the ft... kinds

// One persistent field. Texts are UTF-8 here and CP932 on the field.
struct TFieldDecl {
  // The field name, also the suffix of the component name; Named compares its characters, not its
  // address.
  const char* Name;
  TFieldType Kind;
  // Passed to the field's creation for every kind, not only strings; any value of 0 or less
  // becomes kDefaultStringSize.
  int Size = 0;                  // strings: declared size, 0 for the default 20
  // Stored in CP932 when set; a null pointer leaves the field's own label.
  const char* Label = nullptr;   // display label, none when null
  // Applied only when the created field is a numeric or a date-time field; on a field of any other
  // kind it is dropped.
  const char* Format = nullptr;  // display format (numbers, dates)
  // Only a value above 0 is set, so 0 keeps the field type's width.
  int Width = 0;                 // display width, the type's default when 0
  // A calculated field gets the calculated kind and never an Origin, even in a table declared with
  // origins.
  bool Calculated = false;
};

// The size add_field uses when a declaration leaves Size at 0, for example ZAIGEN and Syozoku's
// name fields.
constexpr int kDefaultStringSize = 20;

// ---- Code tables -----------------------------------------------------------------------

constexpr TFieldDecl kNdcFields[] = {
    {.Name = "NDC_ID", .Kind = ftFloat, .Label = "NDCコード", .Width = 3},
    {.Name = "NDC", .Kind = ftString, .Size = 24, .Label = "分類名"},
};
// HKN_ID is an integer, while NDC_ID in kNdcFields is a float; the code query HKNQry keeps the
// same kinds.
constexpr TFieldDecl kHknFields[] = {
    {.Name = "HKN_ID", .Kind = ftInteger, .Label = "保管コード", .Width = 3},
    {.Name = "HKN", .Kind = ftString, .Size = 24, .Label = "保管場所"},
};
constexpr TFieldDecl kZaigenFields[] = {
    {.Name = "ZAIGEN_ID", .Kind = ftInteger, .Label = "財源コード", .Width = 3},
    {.Name = "ZAIGEN", .Kind = ftString, .Label = "財源"},
};
constexpr TFieldDecl kUkeireFields[] = {
    {.Name = "UKEIRE_ID", .Kind = ftInteger, .Label = "受入先コード", .Width = 3},
    {.Name = "UKEIRE", .Kind = ftString, .Label = "受入先"},
};
constexpr TFieldDecl kSyozokuFields[] = {
    {.Name = "SYOZOKU_ID", .Kind = ftInteger, .Label = "コード", .Width = 3},
    {.Name = "SYOZOKU", .Kind = ftString, .Label = "所属名"},
};

// ---- Pupils ----------------------------------------------------------------------------

constexpr TFieldDecl kNameFields[] = {
    {.Name = "NAME_ID", .Kind = ftString, .Size = 6, .Label = "固定番号"},
    {.Name = "seito_No", .Kind = ftString, .Size = 5, .Label = "生徒番号"},
    {.Name = "sex", .Kind = ftSmallint, .Label = "性別"},
    {.Name = "NAME", .Kind = ftString, .Label = "名前"},
    {.Name = "mihenkyakuSU", .Kind = ftSmallint, .Label = "未返却数"},
};

// ---- Books -----------------------------------------------------------------------------

// BOOK in declaration order. BookTB and RIZODATable1 are derived from it
// (BookFields, RawBookFields).
constexpr TFieldDecl kBookFields[] = {
    {.Name = "BOOK_ID", .Kind = ftInteger, .Label = "図書番号", .Format = "000000#"},
    {.Name = "tourokubi", .Kind = ftDate, .Label = "登録日", .Format = "yyyy/mm/dd"},
    {.Name = "syomei1", .Kind = ftString, .Size = 60, .Label = "シリーズ名"},
    {.Name = "syomei2", .Kind = ftString, .Size = 60, .Label = "書名"},
    {.Name = "syomei3", .Kind = ftString, .Size = 60, .Label = "副書名"},
    {.Name = "cyosya1", .Kind = ftString, .Size = 30, .Label = "著作者１"},
    {.Name = "cyosya2", .Kind = ftString, .Size = 30, .Label = "著作者２"},
    {.Name = "cyosya3", .Kind = ftString, .Size = 30, .Label = "著作者３"},
    {.Name = "cyosya4", .Kind = ftString, .Size = 30, .Label = "著作者４"},
    {.Name = "NDC_ID", .Kind = ftFloat, .Label = "分類コード"},
    {.Name = "kenmei1", .Kind = ftMemo, .Label = "内容紹介"},
    {.Name = "HKN_ID", .Kind = ftInteger, .Label = "保管場所コード"},
    {.Name = "ZAIGEN_ID", .Kind = ftInteger, .Label = "購入財源コード"},
    {.Name = "UKEIRE_ID", .Kind = ftInteger, .Label = "受入先コード"},
    {.Name = "syuppansya", .Kind = ftString, .Size = 30, .Label = "出版社"},
    {.Name = "syuppannen", .Kind = ftString, .Size = 14, .Label = "出版年"},
    {.Name = "ookisa", .Kind = ftString, .Size = 15, .Label = "大きさ"},
    {.Name = "pageSuu", .Kind = ftString, .Size = 10, .Label = "ページ数"},
    {.Name = "kakaku", .Kind = ftCurrency, .Label = "価格", .Format = "#"},
    {.Name = "seikyu", .Kind = ftString, .Size = 14, .Label = "請求記号"},
    {.Name = "biko", .Kind = ftString, .Size = 10, .Label = "備考"},
    {.Name = "kashidashiF", .Kind = ftBoolean, .Label = "貸出フラグ"},
    {.Name = "yoyakuF", .Kind = ftBoolean, .Label = "予約フラグ"},
    {.Name = "kintaiF", .Kind = ftBoolean, .Label = "禁帯フラグ"},
    {.Name = "heikaF", .Kind = ftBoolean, .Label = "閉架フラグ"},
    {.Name = "tenkenF", .Kind = ftBoolean, .Label = "点検フラグ"},
    {.Name = "haikiF", .Kind = ftBoolean, .Label = "廃棄フラグ"},
    {.Name = "key1", .Kind = ftString, .Size = 30, .Label = "ｼｮﾒｲﾌﾘｶﾞﾅ"},
    {.Name = "key2", .Kind = ftString, .Size = 30, .Label = "ｼｮｼｬﾌﾘｶﾞﾅ"},
    {.Name = "ISBN", .Kind = ftString, .Size = 13},
    {.Name = "yobi1_ID", .Kind = ftInteger},
    {.Name = "yobi2_ID", .Kind = ftInteger},
    {.Name = "yobi3_ID", .Kind = ftInteger},
    {.Name = "yobi4_ID", .Kind = ftInteger},
    {.Name = "yobi5_ID", .Kind = ftInteger},
    {.Name = "haiki_date", .Kind = ftDate},
    {.Name = "ISBN2", .Kind = ftString, .Size = 15, .Label = "ISBN1(3桁)", .Calculated = true},
    {.Name = "URL", .Kind = ftString, .Size = 100},
    {.Name = "Phaiki", .Kind = ftString, .Label = "廃棄", .Calculated = true},
    {.Name = "Pkintai", .Kind = ftString, .Label = "禁帯", .Calculated = true},
};

// A content comparison: `name` is compared with the characters of f.Name.
bool Named(const TFieldDecl& f, std::string_view name) {
  return name == f.Name;
}

// BookTB: BOOK's fields without Phaiki and Pkintai, kintaiF labelled "禁貸フラグ".
std::vector<TFieldDecl> BookTBFields() {
  // Built anew on each call; table() reads it only while its loop runs.
  std::vector<TFieldDecl> fields;
  // Each declaration is copied, so relabelling kintaiF changes the copy and never kBookFields.
  for (TFieldDecl f : kBookFields) {
    // Of BOOK's 40 declarations 38 remain; ISBN2 stays, still marked calculated.
    if (Named(f, "Phaiki") || Named(f, "Pkintai")) continue;
    if (Named(f, "kintaiF")) f.Label = "禁貸フラグ";
    fields.push_back(f);
  }
  return fields;
}

// RIZODATable1: BOOK's stored fields up to key2 and ISBN, without labels or
// formats; kenmei1 and then NDC_ID follow biko; ISBN has size 9.
std::vector<TFieldDecl> RawBookFields() {
  // The result holds 30 declarations: BOOK_ID to cyosya4, HKN_ID to biko, kenmei1, NDC_ID,
  // kashidashiF to key2, then ISBN.
  std::vector<TFieldDecl> fields;
  // Keeps name, kind and size only, so label, format, width and the calculated mark all fall away.
  const auto plain = [](const TFieldDecl& f) {
    return TFieldDecl{.Name = f.Name, .Kind = f.Kind, .Size = f.Size};
  };
  for (const TFieldDecl& f : kBookFields) {
    // These two are skipped where BOOK has them and are added again after biko.
    if (Named(f, "NDC_ID") || Named(f, "kenmei1")) continue;
    // ISBN ends the list: yobi1_ID to Pkintai, which follow it in BOOK, are never reached.
    if (Named(f, "ISBN")) {
      fields.push_back({.Name = "ISBN", .Kind = ftString, .Size = 9});
      break;
    }
    fields.push_back(plain(f));
    if (Named(f, "biko")) {
      // Declared without a size, so add_field gives it 20 like the other unsized fields.
      fields.push_back({.Name = "kenmei1", .Kind = ftMemo});
      fields.push_back({.Name = "NDC_ID", .Kind = ftFloat});
    }
  }
  return fields;
}

// ---- Loans and reservations ------------------------------------------------------------

constexpr TFieldDecl kKashiboFields[] = {
    {.Name = "BOOK_ID", .Kind = ftInteger, .Label = "図書番号"},
    {.Name = "NAME_ID", .Kind = ftString, .Size = 6, .Label = "固定番号"},
    {.Name = "henkyakuyotei", .Kind = ftDate, .Label = "返却予定日"},
    {.Name = "kashidashiF", .Kind = ftString, .Size = 1, .Label = "貸出"},
    {.Name = "seitoNo", .Kind = ftString, .Size = 5, .Label = "生徒番号"},
    {.Name = "kashidashibi", .Kind = ftDate, .Label = "貸出日"},
    {.Name = "henkyakubi", .Kind = ftDate, .Label = "返却日"},
    {.Name = "ISBN_ID", .Kind = ftString, .Size = 13},
};
// Book_ID, Name_ID and ISBN_ID are the columns the reservation queries test, and yoyakuDTime is
// the order of kYoyakuFindSql.
constexpr TFieldDecl kYoyakuFields[] = {
    {.Name = "Book_ID", .Kind = ftInteger, .Label = "図書番号"},
    {.Name = "yoyaku_No", .Kind = ftInteger, .Label = "予約番号"},
    {.Name = "Name_ID", .Kind = ftString, .Size = 6, .Label = "固定番号"},
    {.Name = "Seito_No", .Kind = ftString, .Size = 5, .Label = "運用番号"},
    {.Name = "Name", .Kind = ftString, .Label = "氏名"},
    {.Name = "yoyakubi", .Kind = ftDate, .Label = "予約日"},
    {.Name = "ISBN_ID", .Kind = ftString, .Size = 15},
    {.Name = "yoyakuDTime", .Kind = ftDateTime},
    {.Name = "Memo", .Kind = ftString, .Size = 40},
};

// ---- Work tables of session "WBBB" -----------------------------------------------------

constexpr TFieldDecl kNdlFields[] = {
    {.Name = "syomei", .Kind = ftString, .Size = 100},
    {.Name = "cyosya", .Kind = ftString, .Size = 100},
    {.Name = "publisher", .Kind = ftString, .Size = 100},
    {.Name = "URL", .Kind = ftString, .Size = 100},
    {.Name = "ISBN", .Kind = ftString, .Size = 100},
};

// ---- Queries ---------------------------------------------------------------------------

constexpr TFieldDecl kNdcQryFields[] = {
    {.Name = "NDC_ID", .Kind = ftFloat, .Width = 3},
    {.Name = "NDC", .Kind = ftString},
};
// The query field lists carry no labels; only the NDC and HKN codes get a display width of 3.
constexpr TFieldDecl kHknQryFields[] = {
    {.Name = "HKN_ID", .Kind = ftInteger, .Width = 3},
    {.Name = "HKN", .Kind = ftString},
};
// Its names and kinds match the two columns of both halves of kZaiQrySql's union.
constexpr TFieldDecl kZaiQryFields[] = {
    {.Name = "ZAIGEN_ID", .Kind = ftInteger},
    {.Name = "ZAIGEN", .Kind = ftString},
};
constexpr TFieldDecl kUkeQryFields[] = {
    {.Name = "UKEIRE_ID", .Kind = ftInteger},
    {.Name = "UKEIRE", .Kind = ftString},
};
constexpr TFieldDecl kSyozokuQryFields[] = {
    {.Name = "Syozoku_ID", .Kind = ftInteger},
    {.Name = "Syozoku", .Kind = ftString},
};

// The code-list queries put a row meaning "all" (code -1 and "(すべて)"
// followed by six ideographic spaces) before the codes. ZAIQry, UKEQry and
// SyozokuQry take that row "from HKN" as declared: the union removes the
// repeats, so it is one row as long as HKN has any record.
constexpr const char* kNdcQrySql[] = {
    "select -1.0 as \"NDC_ID\", '(すべて)　　　　　　' as \"NDC\"",
    "from NDC",
    "union Select \"NDC_ID\",\"NDC\"   from NDC",
    " ",
};
constexpr const char* kHknQrySql[] = {
    "select -1 as HKN_ID, '(すべて)　　　　　　' as HKN",
    "from HKN",
    "union Select HKN_ID, HKN   from HKN",
    " ",
};
constexpr const char* kZaiQrySql[] = {
    "select -1 as ZAIGEN_ID, '(すべて)　　　　　　' as ZAIGEN",
    "from HKN",
    "union Select ZAIGEN_ID, ZAIGEN   from ZAIGEN",
    " ",
};
constexpr const char* kUkeQrySql[] = {
    "select -1 as UKEIRE_ID, '(すべて)　　　　　　' as UKEIRE",
    "from HKN",
    "union Select UKEIRE_ID, UKEIRE   from UKEIRE",
    " ",
};
constexpr const char* kSyozokuQrySql[] = {
    "select -1 as Syozoku_ID, '(すべて)　　　　　　' as Syozoku",
    "from HKN",
    "union Select Syozoku_ID, Syozoku   from Syozoku",
    " ",
};
// :PM1 is matched against Book_ID and :PM2 against ISBN_ID only where ISBN_ID is not null; the
// parameters are given no types here.
constexpr const char* kYoyakuFindSql[] = {
    "Select yoyakuDTime, Book_ID,Name_ID From yoyaku",
    " where Book_ID=:PM1 or ( ISBN_ID is not Null and ISBN_ID=:PM2)",
    " Order By YoyakuDTime",
};
// The delete needs a book match and the pupil's Name_ID (:PM3); the types of all three parameters
// are set after the query is made.
constexpr const char* kYoyakuDelSql[] = {
    "Delete From yoyaku",
    " Where (Book_ID=:PM1 or (ISBN_ID is Not Null and ISBN_ID=:PM2)) and Name_ID=:PM3",
    "",
    "",
};
// Creates table wk with the five Char(100) columns that kNdlFields declares for NDLTB.
constexpr const char* kNdlMakeSql[] = {
    "Create Table wk(",
    "syomei Char(100),",
    "cyosya Char(100),",
    "publisher Char(100),",
    "URL Char(100),",
    "ISBN Char(100)",
    ");",
};

// Where a dataset lives.
struct TPlace {
  // Given to the dataset's SetSessionName; it must name a session of the module: "BBB" or "WBBB".
  const char* Session;
  const char* Database;
};
// The place of every library table and query, the code tables and BOOK among them.
constexpr TPlace kLibrary{"BBB", "AAA"};
// The session and database of the work tables Head, WHMTBL, NDLTB and tableChk and of NDLMKQry.
constexpr TPlace kWork{"WBBB", "WWW"};

// Converts each line from UTF-8 to CP932 and keeps the order; an empty span gives an empty SQL
// text.
std::vector<std::string> Lines(std::span<const char* const> lines) {
  std::vector<std::string> out;
  for (const char* line : lines) out.push_back(platform::Sjis(line));
  return out;
}

}  // namespace

// Runs last in CreateComponents, after both sessions and databases exist, so each dataset names a
// session already in the module.
void TDM::CreateSchemaComponents() {
  using rizoda::TRIZODADBDataSet;
  using rizoda::TRIZODAQuery;
  using rizoda::TRIZODATable;

  // A field owned by the module, in `ds`'s list; stored fields of a table
  // declared with origins name "TABLE.FIELD".
  const auto add_field = [this](TRIZODADBDataSet& ds, const TFieldDecl& d,
                                const std::string& origin_table) {
    // Example: ZAIGEN declares no size, so 20 is used; NDC declares 24, which is kept.
    const int size = d.Size > 0 ? d.Size : kDefaultStringSize;
    // The module owns the field, so its life follows the module's components, not the dataset's.
    TField* f = CreateFieldOfType(d.Kind, this, size);
    // The dataset's name must be set before its fields are added, which table() does; "NAME2" and
    // "seito_No" give "NAME2seito_No", so NAME and NAME2 can share kNameFields with distinct
    // names.
    f->SetName(ds.Name() + d.Name);
    f->SetFieldName(d.Name);
    if (d.Label) f->SetDisplayLabel(platform::Sjis(d.Label));
    if (d.Width > 0) f->SetDisplayWidth(d.Width);
    if (d.Format) {
      if (auto* n = dynamic_cast<TNumericField*>(f)) n->DisplayFormat = d.Format;
      if (auto* t = dynamic_cast<TDateTimeField*>(f)) t->DisplayFormat = d.Format;
    }
    if (d.Calculated) f->SetFieldKind(fkCalculated);
    // Only BOOK is declared with origins: its BOOK_ID gets "BOOK.BOOK_ID", while ISBN2, Phaiki and
    // Pkintai get none.
    if (!origin_table.empty() && !d.Calculated) f->Origin = origin_table + "." + d.Name;
    // The field joins the dataset's list only after all its properties are set.
    f->SetDataSet(&ds);
  };
  // The session and database are set between BeginLoading and Loaded.
  const auto place = [](TRIZODADBDataSet& ds, const TPlace& where) {
    ds.BeginLoading();
    ds.SetSessionName(where.Session);
    ds.SetDatabaseName(where.Database);
    ds.Loaded();
  };
  const auto table = [&](const char* name, const char* table_name, const TPlace& where,
                         std::span<const TFieldDecl> fields, bool origins = false) {
    auto* t = new TRIZODATable(this);
    t->SetName(name);
    place(*t, where);
    // The table name is set in a loading bracket of its own, after place() has closed the first
    // one.
    t->BeginLoading();
    t->SetTableName(table_name);
    t->Loaded();
    // The origin prefix is the engine table name, not the component name.
    for (const TFieldDecl& d : fields) add_field(*t, d, origins ? table_name : "");
    return t;
  };
  const auto query = [&](const char* name, const TPlace& where, std::span<const char* const> sql,
                         std::span<const TFieldDecl> fields) {
    auto* q = new TRIZODAQuery(this);
    q->SetName(name);
    place(*q, where);
    // The SQL is set before any field is added; the YoyakuDELQry parameters below are looked up
    // after this.
    q->SetSQL(Lines(sql));
    for (const TFieldDecl& d : fields) add_field(*q, d, "");
    return q;
  };
  const auto source = [this](const char* name, dataset::TDataSet* ds) {
    auto* s = new TDataSource(this);
    s->SetName(name);
    s->SetDataSet(ds);
    return s;
  };

  // The code tables and their data sources, all in kLibrary.
  NDC = table("NDC", "NDC", kLibrary, kNdcFields);
  HKN = table("HKN", "HKN", kLibrary, kHknFields);
  ZAIGEN = table("ZAIGEN", "ZAIGEN", kLibrary, kZaigenFields);
  UKEIRE = table("UKEIRE", "UKEIRE", kLibrary, kUkeireFields);
  // The component is named "Syozoku" while the engine table name is "SYOZOKU".
  Syozoku = table("Syozoku", "SYOZOKU", kLibrary, kSyozokuFields);
  NDCDS = source("NDCDS", NDC);
  HKNDS = source("HKNDS", HKN);
  ZAIGENDS = source("ZAIGENDS", ZAIGEN);
  UKEIREDS = source("UKEIREDS", UKEIRE);
  SyozokuDS = source("SyozokuDS", Syozoku);

  NAME = table("NAME", "name", kLibrary, kNameFields);
  // A second table over "name" with the same fields, ordered by the index "seito_No".
  NAME2 = table("NAME2", "name", kLibrary, kNameFields);
  NAME2->SetIndexName("seito_No");

  // BOOK, BookTB and RIZODATable1 all read table BOOK; only BOOK has origins and the
  // calculated-field handler.
  BOOK = table("BOOK", "BOOK", kLibrary, kBookFields, /*origins=*/true);
  BOOK->OnCalcFields = [this](dataset::TDataSet& ds) { BOOKCalcFields(ds); };
  BookTB = table("BookTB", "BOOK", kLibrary, BookTBFields());
  RIZODATable1 = table("RIZODATable1", "BOOK", kLibrary, RawBookFields());

  KASHIBO = table("KASHIBO", "kashibo", kLibrary, kKashiboFields);
  YOYAKU = table("YOYAKU", "yoyaku", kLibrary, kYoyakuFields);
  // The handler it calls does nothing.
  YOYAKU->BeforeDelete = [this](dataset::TDataSet& ds) { YOYAKUBeforeDelete(ds); };
  YoyakuDS = source("YoyakuDS", YOYAKU);

  // Head and WHMTBL have no persistent fields; tableChk is given an empty table name.
  Head = table("Head", "head", kWork, {});
  WHMTBL = table("WHMTBL", "WTBL", kWork, {});
  NDLTB = table("NDLTB", "wk", kWork, kNdlFields);
  tableChk = table("tableChk", "", kWork, {});

  NDCQry = query("NDCQry", kLibrary, kNdcQrySql, kNdcQryFields);
  HKNQry = query("HKNQry", kLibrary, kHknQrySql, kHknQryFields);
  ZAIQry = query("ZAIQry", kLibrary, kZaiQrySql, kZaiQryFields);
  UKEQry = query("UKEQry", kLibrary, kUkeQrySql, kUkeQryFields);
  SyozokuQry = query("SyozokuQry", kLibrary, kSyozokuQrySql, kSyozokuQryFields);
  NDCQryDS = source("NDCQryDS", NDCQry);
  HKNQryDS = source("HKNQryDS", HKNQry);
  ZAIQryDS = source("ZAIQryDS", ZAIQry);
  UKEQryDS = source("UKEQryDS", UKEQry);
  SyozokuQryDS = source("SyozokuQryDS", SyozokuQry);

  // Neither reservation query gets persistent fields.
  YoyakuFindQry = query("YoyakuFindQry", kLibrary, kYoyakuFindSql, {});
  YoyakuDELQry = query("YoyakuDELQry", kLibrary, kYoyakuDelSql, {});
  // The three parameters come from kYoyakuDelSql, whose lines query() has already set.
  YoyakuDELQry->ParamByName("PM1").DataType = ftInteger;
  YoyakuDELQry->ParamByName("PM2").DataType = ftString;
  YoyakuDELQry->ParamByName("PM3").DataType = ftString;
  NDLMKQry = query("NDLMKQry", kWork, kNdlMakeSql, {});
  // The last four queries have no SQL and no fields; they only name session "BBB" and database
  // "AAA".
  WQry = query("WQry", kLibrary, {}, {});
  makeQry = query("makeQry", kLibrary, {}, {});
  AQry = query("AQry", kLibrary, {}, {});
  Aqry2 = query("Aqry2", kLibrary, {}, {});
}

}  // namespace kvlchk
