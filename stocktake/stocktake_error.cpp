#include "stocktake/stocktake_error.h"

#include "base/engine_error.h"
#include "platform/cp932.h"

namespace stocktake {
namespace {

EStocktake::TKind KindOf(const std::exception& e) {
  const auto* engine = dynamic_cast<const rizoda::ERIZODAEngineError*>(&e);
  if (!engine) return EStocktake::Failed;
  switch (engine->EngineCode) {
    case 11010:  // a table file does not exist
      return EStocktake::Missing;
    case 10241:  // locked by another user
    case 10249:  // a read or write lock not taken in time
    case 10258:  // a record in use by another user
    case 11013:  // open elsewhere for exclusive use
      return EStocktake::Locked;
    case 8961:  // header
    case 8962:  // data records
    case 8963:  // BLOB blocks
    case 8965:  // index pages
      return EStocktake::Damaged;
    default:
      return EStocktake::Failed;
  }
}

}  // namespace

void RaiseTableError(const char* table, const std::string& directory, const std::exception& e) {
  static const std::string kMissing = platform::Sjis("テーブルがありません");
  static const std::string kLocked = platform::Sjis("テーブルは他のプログラムが使用中です");
  static const std::string kDamaged = platform::Sjis("テーブルが壊れています");
  static const std::string kFailed = platform::Sjis("テーブルを読み書きできません");
  static const std::string kOpen = platform::Sjis("「");
  static const std::string kClose = platform::Sjis("」");
  const EStocktake::TKind kind = KindOf(e);
  const std::string& what = kind == EStocktake::Missing   ? kMissing
                            : kind == EStocktake::Locked  ? kLocked
                            : kind == EStocktake::Damaged ? kDamaged
                                                          : kFailed;
  std::string message = kOpen + table + kClose + what + " (" + directory + ")";
  // The engine's text says which file or lock; it is CP932 already.
  if (kind != EStocktake::Missing) message += std::string(": ") + e.what();
  throw EStocktake(kind, message);
}

void RaiseMissingField(const char* table, const std::string& directory, const char* field) {
  static const std::string kTable = platform::Sjis("テーブル");
  static const std::string kNoField = platform::Sjis("にフィールド");
  static const std::string kMissing = platform::Sjis("がありません");
  static const std::string kOpen = platform::Sjis("「");
  static const std::string kClose = platform::Sjis("」");
  throw EStocktake(EStocktake::Damaged, kOpen + table + kClose + kTable + kNoField + kOpen + field +
                                            kClose + kMissing + " (" + directory + ")");
}

}  // namespace stocktake
