/*
 * Builds the two benchmark tables the same way in the engine and in SQLite, and derives every row
 * from its row number alone. MakeRow hashes the number with SplitMix and slices the hash into
 * fields, with MakeText turning hash bits into syllable text. TEngineDb::FillRecord and
 * TSqliteDb::BindRow both start from MakeRow, so both databases get identical values for row i.
 * TEngineDb owns a session, a registry and a directory, and its Create and Open give cursors on a
 * shape's table. TStatement and TSqliteDb wrap a prepared statement and a connection, turning any
 * SQLite failure into a runtime_error that carries SQLite's message.
 */
#include "bench/suite/suite_tables.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "engine/cursor/descriptor_builders.h"
#include "engine/index/index_file_layout.h"
#include "engine/storage/data_file_layout.h"
#include "base/field_type.h"

namespace kvlbench {

using namespace rizoda;

namespace {

// Mixes the 64 bits of x with an add, then xor-shift and multiply steps, so neighbouring inputs
// such as rows 1 and 2 give unrelated outputs. It keeps no state, so the same input always yields
// the same value, which is what lets a row be rebuilt from i alone.
std::uint64_t SplitMix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Romanised syllables: titles and names look like text and share prefixes
// the way real ones do.
void MakeText(std::uint64_t seed, std::size_t length, char* out) {
  // 32 entries, so five bits (bits & 31) pick one. The last entry is a blank, which splits the
  // text into words about once in 32 picks.
  static const char* const kSyllables[] = {"ka", "ki", "ku", "ke",  "ko",  "sa", "shi", "su",
                                           "se", "so", "ta", "chi", "tsu", "te", "to",  "na",
                                           "ni", "no", "ha", "hi",  "fu",  "ma", "mi",  "mo",
                                           "ya", "yu", "yo", "ra",  "ri",  "ro", "wa",  " "};
  std::size_t n = 0;
  std::uint64_t bits = seed;
  // Twelve picks of five bits use 60 of the hash's 64 bits before a fresh hash is needed.
  int left = 12;
  while (n < length) {
    if (left == 0) {
      // The next 64 bits come from hashing the previous seed, so the whole text still depends only
      // on the starting seed.
      seed = SplitMix(seed);
      bits = seed;
      left = 12;
    }
    const char* s = kSyllables[bits & 31];
    bits >>= 5;
    --left;
    // A syllable may be cut off at the end: with length 31 and 30 bytes written, "shi" contributes
    // only 's'.
    for (; *s != '\0' && n < length; ++s) out[n++] = *s;
  }
  // No blank at either end: the engine trims trailing blanks, SQLite would not.
  if (out[0] == ' ') out[0] = 'a';
  // Precondition: length is at least 1 and out has room for length + 1 bytes. MakeRow asks for at
  // most 60 and 30 bytes, which fit Syomei[61] and Cyosya[31].
  if (out[length - 1] == ' ') out[length - 1] = 'n';
  out[length] = '\0';
}

// Subtype and size default to 0. Only the two string fields in Create pass a size (60 and 30).
TFieldDescBytes Field(std::uint16_t no, std::string_view name, std::uint8_t type,
                      std::uint8_t subtype = 0, std::uint8_t size = 0) {
  return MakeFieldDesc(no, name, type, subtype, size);
}

// A one-field index. Create passes an empty name for the primary index.
TIndexDescBytes Index(std::string_view name, std::uint16_t field, bool unique) {
  return MakeIndexDesc({.Name = std::string(name), .Fields = {field}, .Unique = unique});
}

// Field numbers of the book table.
enum : int {
  // These numbers are the field numbers given to Field in Create and to SetFieldValue in
  // FillRecord, so both follow this order. KeyRecord and the key readers assume the key is field
  // 1.
  kBookId = 1,
  kTourokubi,
  kSyomei,
  kCyosya,
  kNdc,
  kHkn,
  kKashidashi,
  kTenken,
  kHaikiDate
};

}  // namespace

// Any shape other than Chk maps to the book names in these four functions.
const char* ShapeName(TShape shape) {
  return shape == TShape::Chk ? "chk" : "book";
}
const char* EngineTableName(TShape shape) {
  return shape == TShape::Chk ? "ChkTBL" : "BOOK";
}
const char* SqliteTableName(TShape shape) {
  return shape == TShape::Chk ? "chk" : "book";
}
const char* SqliteKeyColumn(TShape shape) {
  return shape == TShape::Chk ? "sno" : "book_id";
}

void MakeRow(TShape shape, std::int64_t i, TRow& row) {
  // One hash per row feeds every non-key field, each from its own bit range.
  const std::uint64_t h = SplitMix(static_cast<std::uint64_t>(i));
  row.Key = static_cast<std::int32_t>(i);
  // Registration numbers: spread over 0..99,999,999, distinct for i < 10^8.
  row.BookId = static_cast<std::int32_t>((i * 7919) % 100'000'000);
  // The check table stops here with only Key and BookId set. The other members keep whatever the
  // caller's TRow held.
  if (shape == TShape::Chk) return;
  // Ranges from 730,000 to 739,999.
  row.Tourokubi = 730'000 + static_cast<std::int32_t>(h % 10'000);
  // Title length is 30 to 60, taken from the bits above bit 8: (h >> 8) % 31 == 5 gives 35 bytes.
  MakeText(h, 30 + (h >> 8) % 31, row.Syomei);
  // Seeding with h ^ 0x5555 gives the author text different from the title even though both come
  // from the same h. Its length is 10 to 30.
  MakeText(h ^ 0x5555, 10 + (h >> 16) % 21, row.Cyosya);
  // A whole number 0..999 plus 0.25, so values run from 0.25 to 999.25. Each value falls inside
  // exactly one of PlainFilters' [i*100, (i+1)*100) bands.
  row.Ndc = static_cast<double>((h >> 24) % 1000) + 0.25;
  // The location code runs from 1 to 50, the range EqualFilters and RangeFilters draw on.
  row.Hkn = 1 + static_cast<std::int32_t>((h >> 34) % 50);
  row.Kashidashi = ((h >> 40) & 1) != 0;
  row.Tenken = ((h >> 41) & 1) != 0;
  // When (h >> 42) % 20 is 0, about one row in 20, the date is set to Tourokubi + 3650. Every
  // other row gets 0, which both loaders store as null.
  row.HaikiDate = (h >> 42) % 20 == 0 ? row.Tourokubi + 3650 : 0;
}

// --- Engine ---------------------------------------------------------------------------

TEngineDb::TEngineDb(const std::string& directory) {
  // The session is built on FRegistry's address. FRegistry is declared before FSession, so it
  // already exists at this point.
  FSession = std::make_unique<TDataSession>(&FRegistry);
  FSession->Settings().DataBufferBytes = kEngineCacheBytes;
  FSession->Settings().IndexBufferBytes = kEngineCacheBytes;
  // The record cache holds what its bytes allow, up to 65,536 records: the
  // default bound of 8,192 would keep it far below them for small records,
  // and a cached record costs about 100 bytes besides its image (its slot in
  // the slab and the index), so more would take memory well beyond the
  // budget.
  FSession->Settings().DataBufferRecords = 65'536;
  FSession->SetPrivateDir(directory);
  FDirectory = &FSession->OpenDirectory("DB", directory);
}

TEngineDb::~TEngineDb() {
  // Ends the session before the registry it was built on. FDirectory points into the session and
  // is not used afterwards.
  FSession.reset();
}

void TEngineDb::Create(TShape shape) {
  TTableCreateDefinition d;
  // Overwrite replaces an existing table of the same name, so each exclusive insert run starts
  // empty.
  d.Overwrite = true;
  if (shape == TShape::Chk) {
    // SNo is auto-increment, so FillRecord never sets field 1 for this shape and the table issues
    // 1..N in insert order.
    d.Fields = {Field(1, "SNo", kTypeInteger, kSubtypeAutoInc), Field(2, "Book_ID", kTypeInteger)};
    d.PrimaryIndex = Index("", 1, true);
  } else {
    d.Fields = {Field(kBookId, "BOOK_ID", kTypeInteger),
                Field(kTourokubi, "tourokubi", kTypeDate),
                Field(kSyomei, "syomei2", kTypeString, 0, 60),
                Field(kCyosya, "cyosya1", kTypeString, 0, 30),
                Field(kNdc, "NDC_ID", kTypeFloat),
                Field(kHkn, "HKN_ID", kTypeInteger),
                Field(kKashidashi, "kashidashiF", kTypeBoolean),
                Field(kTenken, "tenkenF", kTypeBoolean),
                Field(kHaikiDate, "haiki_date", kTypeDate)};
    d.PrimaryIndex = Index("", kBookId, true);
    // These match SQLite's book_syomei2 and book_hkn_id, so indexed filters have an index on both
    // sides.
    d.SecondaryIndexes = {Index("syomei2", kSyomei, false), Index("HKN_ID", kHkn, false)};
  }
  TDataCursor c(*FDirectory);
  c.SetTableName(EngineTableName(shape));
  // The table is created under an exclusive cursor.
  c.SetExclusive(true);
  c.CreateTable(d);
}

std::unique_ptr<TDataCursor> TEngineDb::Open(TShape shape, bool exclusive) {
  // The cursor is built on this object's directory, and OpenCursor is called before it is handed
  // out.
  auto c = std::make_unique<TDataCursor>(*FDirectory);
  c->SetTableName(EngineTableName(shape));
  c->SetExclusive(exclusive);
  c->OpenCursor();
  return c;
}

void TEngineDb::FillRecord(TDataCursor& c, TShape shape, std::int64_t i, std::uint8_t* r) {
  TRow row;
  MakeRow(shape, i, row);
  // The record is initialised before any field is set. For the check table only Book_ID is
  // written; SNo is left for the table to issue.
  c.InitRecord(r);
  if (shape == TShape::Chk) {
    c.SetFieldValue(2, r, &row.BookId);
    return;
  }
  c.SetFieldValue(kBookId, r, &row.Key);
  c.SetFieldValue(kTourokubi, r, &row.Tourokubi);
  c.SetFieldValue(kSyomei, r, row.Syomei);
  c.SetFieldValue(kCyosya, r, row.Cyosya);
  c.SetFieldValue(kNdc, r, &row.Ndc);
  c.SetFieldValue(kHkn, r, &row.Hkn);
  // The flags are handed over as 16-bit integers, not through the bool members.
  const std::uint16_t kashidashi = row.Kashidashi, tenken = row.Tenken;
  c.SetFieldValue(kKashidashi, r, &kashidashi);
  c.SetFieldValue(kTenken, r, &tenken);
  // A null value pointer stores the date as null when HaikiDate is 0, mirroring sqlite3_bind_null
  // in BindRow.
  c.SetFieldValue(kHaikiDate, r, row.HaikiDate != 0 ? &row.HaikiDate : nullptr);
}

void TEngineDb::KeyRecord(TDataCursor& c, std::int32_t key, std::uint8_t* r) {
  // The whole buffer is zeroed, then only field 1 (the key in both shapes) is set for a FindKey
  // probe.
  std::memset(r, 0, c.RecordSize());
  c.SetFieldValue(1, r, &key);
}

// --- SQLite ---------------------------------------------------------------------------

TStatement::TStatement(sqlite3* db, const std::string& sql) : FDb(db) {
  // A length of -1 makes SQLite read the SQL up to its terminating NUL. A failure throws with the
  // SQL text and SQLite's message.
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &FStmt, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sql + ": " + sqlite3_errmsg(db));
  }
}

TStatement::~TStatement() {
  sqlite3_finalize(FStmt);
}

// SQLITE_ROW gives true and SQLITE_DONE gives false. Any other code, for example SQLITE_BUSY once
// the busy timeout runs out, throws.
bool TStatement::Step() {
  const int rc = sqlite3_step(FStmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  throw std::runtime_error(std::string("sqlite3_step: ") + sqlite3_errmsg(FDb));
}

void TStatement::Reset() {
  // Lets the same statement run again. Bound values stay in place until rebound.
  sqlite3_reset(FStmt);
}

TSqliteDb::TSqliteDb(const std::string& path) {
  if (sqlite3_open(path.c_str(), &FDb) != SQLITE_OK) {
    throw std::runtime_error(path + ": " + sqlite3_errmsg(FDb));
  }
  // Another connection holding the write lock makes this one wait up to 60,000 ms instead of
  // failing at once, which the two-program workload relies on.
  sqlite3_busy_timeout(FDb, 60'000);
  // A negative cache_size is a size in KiB, so -8192 asks for an 8 MiB page cache.
  Exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=OFF; PRAGMA cache_size=-" +
       std::to_string(kSqliteCacheKib) + ";");
}

TSqliteDb::~TSqliteDb() {
  sqlite3_close(FDb);
}

void TSqliteDb::Exec(const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    // sqlite3_exec may leave error null, so "?" stands in for the message.
    std::string text = sql + ": " + (error != nullptr ? error : "?");
    sqlite3_free(error);
    throw std::runtime_error(text);
  }
}

void TSqliteDb::Create(TShape shape) {
  if (shape == TShape::Chk) {
    // Dropping first makes each bulk load start from an empty table.
    Exec(
        "DROP TABLE IF EXISTS chk;"
        "CREATE TABLE chk(sno INTEGER PRIMARY KEY AUTOINCREMENT, book_id INTEGER);");
  } else {
    Exec(
        "DROP TABLE IF EXISTS book;"
        "CREATE TABLE book(book_id INTEGER PRIMARY KEY, tourokubi INTEGER, syomei2 TEXT,"
        " cyosya1 TEXT, ndc_id REAL, hkn_id INTEGER, kashidashif INTEGER, tenkenf INTEGER,"
        " haiki_date INTEGER);"
        "CREATE INDEX book_syomei2 ON book(syomei2); CREATE INDEX book_hkn_id ON book(hkn_id);");
  }
}

std::string TSqliteDb::InsertSql(TShape shape) const {
  // The chk INSERT names only book_id, so sno comes from AUTOINCREMENT. The book INSERT is
  // positional and relies on the column order in Create matching BindRow's parameters 1 to 9.
  return shape == TShape::Chk ? "INSERT INTO chk(book_id) VALUES(?)"
                              : "INSERT INTO book VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?)";
}

void TSqliteDb::BindRow(TShape shape, std::int64_t i, sqlite3_stmt* s) {
  TRow row;
  MakeRow(shape, i, row);
  if (shape == TShape::Chk) {
    sqlite3_bind_int(s, 1, row.BookId);
    return;
  }
  sqlite3_bind_int(s, 1, row.Key);
  sqlite3_bind_int(s, 2, row.Tourokubi);
  // SQLITE_TRANSIENT makes SQLite copy the text, because row is local and the caller steps the
  // statement after BindRow returns.
  sqlite3_bind_text(s, 3, row.Syomei, -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(s, 4, row.Cyosya, -1, SQLITE_TRANSIENT);
  sqlite3_bind_double(s, 5, row.Ndc);
  sqlite3_bind_int(s, 6, row.Hkn);
  sqlite3_bind_int(s, 7, row.Kashidashi);
  sqlite3_bind_int(s, 8, row.Tenken);
  if (row.HaikiDate != 0) {
    sqlite3_bind_int(s, 9, row.HaikiDate);
  } else {
    sqlite3_bind_null(s, 9);
  }
}

void RemoveSqliteFiles(const std::string& path) {
  // The error code swallows failures, so missing journal or WAL files are not an error.
  std::error_code ignored;
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(path + suffix, ignored);
  }
}

}  // namespace kvlbench
