// A school library in a temporary directory for the stocktake tests: BOOK,
// kashibo and HKN created through the table components with the fields the
// library system declares, ChkTBL as the check form creates it, and small
// helpers that add books, loans, storage places and scans the way the
// library's programs and the check form write them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "dataset/field.h"
#include "engine/components/rizoda_session.h"
#include "engine/components/rizoda_table.h"
#include "platform/cp932.h"
#include "stocktake/library_schema.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace kvltest {

struct TTestBook {
  std::int32_t Id;
  std::string Title;   // UTF-8
  std::string Author;  // UTF-8
  std::string CallNumber;
  std::optional<std::int32_t> Place;
  bool OnLoanFlag = false;
  bool Discarded = false;
};

class TLibrary {
 public:
  // Makes BOOK (and kashibo, HKN when asked) in Library, ChkTBL in Check.
  explicit TLibrary(bool with_loans = true, bool with_places = true) {
    static int libraries = 0;
    FSession = std::make_unique<rizoda::TRIZODASession>();
    FSession->SetSessionName("library_" + std::to_string(++libraries));
    Create(stocktake::TLibraryTable::Book);
    if (with_loans) Create(stocktake::TLibraryTable::Loan);
    if (with_places) Create(stocktake::TLibraryTable::Place);
    Create(stocktake::TLibraryTable::Check);
  }
  ~TLibrary() {
    CloseAll();
    FSession.reset();
  }

  std::string LibraryDir() const { return FLibrary.path(); }
  std::string CheckDir() const { return FCheck.path(); }
  const TempDir& Library() const { return FLibrary; }
  const TempDir& Check() const { return FCheck; }
  const std::string& SessionName() const { return FSession->SessionName(); }

  void AddBook(const TTestBook& book) {
    rizoda::TRIZODATable& t = Open(stocktake::TLibraryTable::Book);
    t.Append();
    t.FieldByName("BOOK_ID")->SetAsInteger(book.Id);
    t.FieldByName("syomei2")->SetAsString(platform::Utf8ToCp932(book.Title));
    t.FieldByName("cyosya1")->SetAsString(platform::Utf8ToCp932(book.Author));
    t.FieldByName("seikyu")->SetAsString(platform::Utf8ToCp932(book.CallNumber));
    if (book.Place) t.FieldByName("HKN_ID")->SetAsInteger(*book.Place);
    t.FieldByName("kashidashiF")->SetAsBoolean(book.OnLoanFlag);
    t.FieldByName("haikiF")->SetAsBoolean(book.Discarded);
    t.FieldByName("tenkenF")->SetAsBoolean(false);
    t.Post();
  }
  // A loan of `id`; returned loans carry a return date.
  void AddLoan(std::int32_t id, bool returned) {
    rizoda::TRIZODATable& t = Open(stocktake::TLibraryTable::Loan);
    t.Append();
    t.FieldByName("BOOK_ID")->SetAsInteger(id);
    t.FieldByName("kashidashibi")->SetAsDateTime(46300.0);
    if (returned) t.FieldByName("henkyakubi")->SetAsDateTime(46310.0);
    t.Post();
  }
  void AddPlace(std::int32_t code, const std::string& name_utf8) {
    rizoda::TRIZODATable& t = Open(stocktake::TLibraryTable::Place);
    t.Append();
    t.FieldByName("HKN_ID")->SetAsInteger(code);
    t.FieldByName("HKN")->SetAsString(platform::Utf8ToCp932(name_utf8));
    t.Post();
  }
  // One scan as the check form stores it.
  void Scan(std::int32_t id, int times = 1) {
    rizoda::TRIZODATable& t = Open(stocktake::TLibraryTable::Check);
    for (int i = 0; i < times; ++i) {
      t.Append();
      t.FieldByName("Book_ID")->SetAsInteger(id);
      t.Post();
    }
  }

  // BOOK's tenkenF by number (null read as -1), read through a fresh
  // component.
  std::map<std::int32_t, int> Marks() {
    CloseAll();
    rizoda::TRIZODATable t;
    t.SetSessionName(SessionName());
    t.SetDatabaseName(LibraryDir());
    t.SetTableName("BOOK");
    t.Open();
    std::map<std::int32_t, int> marks;
    for (t.First(); !t.Eof(); t.Next()) {
      dataset::TField* mark = t.FieldByName("tenkenF");
      marks[t.FieldByName("BOOK_ID")->AsInteger()] = mark->IsNull() ? -1 : mark->AsBoolean();
    }
    return marks;
  }

  // Closes every table this fixture writes (before files are renamed or
  // damaged; they open again on the next write).
  void CloseAll() {
    for (auto& t : FTables)
      if (t) t->Close();
  }

 private:
  std::string DirOf(stocktake::TLibraryTable which) const {
    return which == stocktake::TLibraryTable::Check ? CheckDir() : LibraryDir();
  }
  std::unique_ptr<rizoda::TRIZODATable> Component(stocktake::TLibraryTable which) const {
    auto t = std::make_unique<rizoda::TRIZODATable>();
    t->SetSessionName(SessionName());
    t->SetDatabaseName(DirOf(which));
    t->SetTableName(stocktake::TableName(which));
    return t;
  }
  void Create(stocktake::TLibraryTable which) {
    auto t = Component(which);
    stocktake::CreateLibraryTable(*t, which);
  }
  rizoda::TRIZODATable& Open(stocktake::TLibraryTable which) {
    auto& t = FTables[static_cast<int>(which)];
    if (!t) t = Component(which);
    if (!t->Active()) t->Open();
    return *t;
  }

  TempDir FLibrary;
  TempDir FCheck;
  std::unique_ptr<rizoda::TRIZODASession> FSession;
  std::unique_ptr<rizoda::TRIZODATable> FTables[4];
};

// The body of another program that holds BOOK of `dir` for itself: it
// opens the table exclusively, says so through `ready` and keeps it until
// `done` arrives.
inline int HoldBookExclusively(const std::string& dir, Signal& ready, Signal& done) {
  rizoda::TRIZODASession session;
  session.SetSessionName("other");
  rizoda::TRIZODATable t;
  t.SetSessionName("other");
  t.SetDatabaseName(dir);
  t.SetTableName("BOOK");
  t.SetExclusive(true);
  t.Open();
  ready.Send();
  done.Wait();
  return 0;
}

}  // namespace kvltest
