// CreateTable: every field and index definition is checked, in a fixed
// order, before anything is written; then the directory makes the files and
// the cursor stores the text-index parameters.
#include <algorithm>
#include <cstring>
#include <exception>

#include "base/engine_error.h"
#include "engine/cursor/data_cursor.h"
#include "engine/table/data_directory.h"
#include "engine/storage/record_image.h"
#include "engine/storage/table_files.h"
#include "platform/cp932.h"

namespace rizoda {

namespace {

// Only blanks are removed, at both ends. Tabs and other white space stay.
std::string Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

// A name may start with a letter, "_" or a character code 128..254.
bool GoodFirstCharacter(std::string_view name) {
  // An empty name is refused. For example, "_id" passes, while "1a" or a name starting with byte
  // 255 fails.
  if (name.empty()) return false;
  const auto c = static_cast<unsigned char>(name.front());
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Field names count case-insensitively and without surrounding blanks.
bool SameName(std::string_view a, std::string_view b) {
  // For example, "Name " and "NAME" count as the same name.
  return platform::UpperCaseAscii(Trim(a)) == platform::UpperCaseAscii(Trim(b));
}

// The definitions being checked, with what the checks compute.
class TDefinitionCheck {
 public:
  // The check keeps references to the definition and views of the names, so it must not outlive
  // them. CreateTable uses it only as a temporary.
  TDefinitionCheck(const TTableCreateDefinition& d, std::string_view table,
                   std::string_view database)
      : FDef(d), FTable(table), FDatabase(database) {}

  void Run(TTableDefinition& out);

 private:
  // Never returns. The error carries the field or index name given, with the table and database.
  [[noreturn]] void Fail(std::uint16_t code, std::string_view field = {},
                         std::string_view index = {}) const {
    RaiseEngineError(code,
                     {.index = index, .field = field, .table = FTable, .database = FDatabase});
  }
  void CheckField(std::size_t i, const TMoment& now);
  TIndexDescBytes CheckIndex(const TIndexDescBytes& source, bool primary, bool& no_primary);
  void CheckTextIndex(TIndexDescBytes& text);
  // Looks a field up by number among the shapes of fields already checked. Run builds all of these
  // before any index is checked, so every index sees every field.
  const TFieldShape* FindField(std::uint16_t number) const {
    return FindFieldShape(FShapes, number);
  }

  const TTableCreateDefinition& FDef;
  std::string_view FTable;
  std::string_view FDatabase;
  // A working copy of the field descriptors that CheckField normalizes. These copies are what ends
  // up in the output.
  std::vector<TFieldDescBytes> FFields;
  std::vector<TFieldShape> FShapes;
};

void TDefinitionCheck::Run(TTableDefinition& out) {
  if (FDef.Encrypted) {
    // The password counts after trimming and must be 1 to 15 characters long.
    std::string password = Trim(FDef.Password);
    if (password.empty() || password.size() >= 16) Fail(RIZODA_INVALIDPASSWORD);
  }
  // Locale 0 needs no installed locale.
  if (FDef.LocaleID != 0 && !LocaleInstalled({FDef.LocaleID, FDef.SortID})) {
    Fail(RIZODA_CANNOTLOADLDDRV);
  }
  if (FDef.Fields.size() > kMaxFieldCount) Fail(RIZODA_FLDLIMIT);
  if (FDef.BlobBlockSize < 64) Fail(RIZODA_BLOBLIMIT);

  FFields = FDef.Fields;
  const TMoment now = CurrentMoment();
  // Ordinary fields are packed from rec::kFirstField, each as one flag byte plus PhysSize. An
  // auto-increment field is placed at the RowId slot and takes no room here. For example, a 4-byte
  // field at F moves the next field to F+5.
  std::uint16_t offset = rec::kFirstField;
  for (std::size_t i = 0; i < FFields.size(); ++i) {
    CheckField(i, now);
    TFieldDescView d(FFields[i].data());
    if (d.IsAutoIncrement()) {
      d.SetOffset(rec::kRowId);
    } else {
      d.SetOffset(offset);
      offset = static_cast<std::uint16_t>(offset + d.PhysSize() + 1);
    }
    FShapes.push_back(TFieldShape::Of(d));
  }

  // The index count is checked before any single index. The primary's no_primary result is not
  // used here.
  if (FDef.SecondaryIndexes.size() > kMaxSecondaryIndexes) Fail(RIZODA_INDEXLIMIT);
  bool no_primary = false;
  out.PrimaryIndex = CheckIndex(FDef.PrimaryIndex, true, no_primary);
  std::vector<std::string> names;
  for (const TIndexDescBytes& source : FDef.SecondaryIndexes) {
    TIndexDescBytes copy = source;
    TIndexDescView view(copy.data());
    // Secondary names are compared trimmed and upper-cased, so "ix" and " IX" clash. The name is
    // stored trimmed with its case kept.
    std::string name = platform::UpperCaseAscii(Trim(view.IndexName()));
    if (!GoodFirstCharacter(name)) Fail(RIZODA_INVALIDINDEXNAME, {}, view.IndexName());
    if (std::find(names.begin(), names.end(), name) != names.end()) {
      Fail(RIZODA_INDEXEXISTS, {}, view.IndexName());
    }
    names.push_back(name);
    view.SetIndexName(Trim(view.IndexName()));
    bool unused = false;
    out.SecondaryIndexes.push_back(CheckIndex(copy, false, unused));
  }
  if (FDef.TextIndex) {
    TIndexDescBytes text = *FDef.TextIndex;
    CheckTextIndex(text);
    out.TextIndex = text;
  }
  out.Fields = FFields;
}

// The name is trimmed and cut to kFieldNameCapacity before any check, so names that differ only
// past the capacity clash. A duplicate name fails as an invalid field name, a duplicate field
// number as an invalid type.
void TDefinitionCheck::CheckField(std::size_t i, const TMoment& now) {
  TFieldDescView d(FFields[i].data());
  std::string name = Trim(d.Name());
  if (name.size() > kFieldNameCapacity) name.resize(kFieldNameCapacity);
  d.SetName(name);
  if (!GoodFirstCharacter(name)) Fail(RIZODA_INVALIDFIELDNAME, name);
  for (std::size_t j = 0; j < i; ++j) {
    if (SameName(TFieldDescView(FFields[j].data()).Name(), name)) {
      Fail(RIZODA_INVALIDFIELDNAME, name);
    }
  }
  for (std::size_t j = 0; j < i; ++j) {
    if (TFieldDescView(FFields[j].data()).FieldNo() == d.FieldNo()) {
      Fail(RIZODA_INVALIDFLDTYPE, name);
    }
  }
  const std::uint8_t type = d.Type();
  if (type == 0) Fail(RIZODA_INVALIDFLDTYPE, name);
  // Only string and byte types keep a declared size, and only BCD keeps a scale. Any other type
  // has both set to 0.
  if (type == kTypeString || type == kTypeBytes || type == kTypeVarBytes) {
    if (d.Size() < 1 || d.Size() > kMaxDeclaredSize) Fail(RIZODA_INVALIDFLDTYPE, name);
  } else {
    d.SetSize(0);
  }
  if (type != kTypeBCD) d.SetScale(0);
  d.SetPhysSize(PhysicalSize(type, d.Size()));
  d.SetPhysScale(d.Scale());
  // Default, minimum and maximum must each parse as a value of the field. The parsed bytes are
  // thrown away.
  std::array<std::uint8_t, 256> value{};
  for (std::string_view text : {d.Default(), d.Minimum(), d.Maximum()}) {
    if (text.empty()) continue;
    if (FieldTextToValue(TConstFieldDescView(d), text, now, value.data()) !=
        TFieldTextResult::kValue) {
      Fail(RIZODA_INVALIDVCHKSTRUCT, name);
    }
  }
  // A computed flag is refused only after all the other checks have passed.
  if (d.Computed()) Fail(RIZODA_INVALIDFLDTYPE, name);
}

// Key fields, key size and the stored settings of one index; `no_primary`
// tells that slot 0 ends up without fields.
TIndexDescBytes TDefinitionCheck::CheckIndex(const TIndexDescBytes& source, bool primary,
                                             bool& no_primary) {
  // Works on a copy. For the primary index the name is cleared and the index is made unique.
  TIndexDescBytes copy = source;
  TIndexDescView view(copy.data());
  std::string name(primary ? std::string() : std::string(view.IndexName()));
  if (primary) {
    view.SetIndexName("");
    view.SetUnique(true);
  }
  // For a primary index that may be absent, an unknown field ends the key instead of failing. An
  // empty key then gives an empty descriptor.
  const bool tolerant = primary && FDef.AllowNoPrimaryIndex;
  int count = 0;
  bool ended = false;
  std::size_t key_size = 0;
  // Key fields end at the first 0, and a field number after that gap is refused. Each field adds
  // its key width plus one flag byte, so widths 4 and 10 make 16.
  for (int i = 0; i < kMaxKeyFields; ++i) {
    const std::uint16_t number = view.KeyField(i);
    if (number == 0) {
      ended = true;
      continue;
    }
    if (ended) Fail(RIZODA_INVALIDIDXDESC, {}, name);
    const TFieldShape* field = FindField(number);
    if (field == nullptr) {
      if (tolerant) break;
      Fail(RIZODA_INVALIDIDXDESC, {}, name);
    }
    if (field->IsBlob()) Fail(RIZODA_SEARCHCOLREQD, field->Name, name);
    key_size += field->KeyWidth() + 1u;
    ++count;
  }
  // Slots after the counted fields are cleared, including any left behind by a tolerant stop.
  for (int i = count; i < kMaxKeyFields; ++i) view.SetKeyField(i, 0);
  if (key_size > static_cast<std::size_t>(kMaxKeyFieldBytes)) Fail(RIZODA_INVALIDKEY, {}, name);
  if (key_size == 0) {
    if (!tolerant) Fail(RIZODA_INVALIDKEY, {}, name);
    no_primary = true;
    return TIndexDescBytes{};
  }
  // A non-unique index gets the RowId suffix after the size limit was checked, so the limit covers
  // only the field bytes.
  if (!view.Unique()) key_size += kRowIdSuffixSize;
  view.SetKeyFieldCount(static_cast<std::uint8_t>(count));
  view.SetKeySize(static_cast<std::uint16_t>(key_size));
  // The page references are cleared, so none of the caller's page numbers survive into the new
  // index.
  view.SetRootPage(0);
  view.SetFreePage(0);
  view.SetParamPage(0);
  return copy;
}

// Unlike CheckIndex, the text index stops at the first 0 without checking for gaps. Each field
// must be a string or a memo, and the key size is always kSysTextKeySize.
void TDefinitionCheck::CheckTextIndex(TIndexDescBytes& text) {
  TIndexDescView view(text.data());
  int count = 0;
  for (int i = 0; i < kMaxKeyFields; ++i) {
    const std::uint16_t number = view.KeyField(i);
    if (number == 0) break;
    const TFieldShape* field = FindField(number);
    if (field == nullptr) Fail(RIZODA_INVALIDIDXDESC, {}, kSysTextName);
    if (field->Type != kTypeString && !field->IsMemo()) {
      Fail(RIZODA_SEARCHCOLREQD, field->Name, kSysTextName);
    }
    ++count;
  }
  view.SetKeyFieldCount(static_cast<std::uint8_t>(count));
  view.SetKeySize(kSysTextKeySize);
}

}  // namespace

// The cursor must be closed, exclusive and writable.
void TDataCursor::CreateTable(const TTableCreateDefinition& definition) {
  RequireClosed();
  if (!FExclusive) Raise(RIZODA_NEEDEXCLACCESS);
  if (FReadOnly) Raise(RIZODA_OSEACCES);

  TTableDefinition table_definition;
  // Every definition is checked before any file is made.
  TDefinitionCheck(definition, FTableName, FDirectory.Path()).Run(table_definition);
  TDataHeaderInit& header = table_definition.Header;
  header.LocaleID = definition.LocaleID;
  header.SortID = definition.SortID;
  header.UserMajorVersion = definition.UserMajorVersion;
  header.UserMinorVersion = definition.UserMinorVersion;
  header.Encrypted = definition.Encrypted;
  // The password is stored trimmed, and as empty when the table is not encrypted.
  header.Password = definition.Encrypted ? Trim(definition.Password) : std::string();
  header.Description = definition.Description;
  header.BlobBlockSize = definition.BlobBlockSize;

  // Existence first: a table that is there is reported as there, also when
  // this program has it open (the directory would refuse that with 11013).
  if (!definition.Overwrite && FDirectory.TableExists(FTableName, FInMemory)) {
    RaiseTableError(RIZODA_TABLEEXISTS, TableFileStem(FTableName));
  }
  TDataTable& table =
      FDirectory.CreateTable(FTableName, FInMemory, table_definition, definition.Overwrite);
  // The cursor is pointed at the new table and counted as open, so that CloseCursor writes its
  // headers.
  FTable = &table;
  FOpen = true;
  // A failure while setting the text parameters is kept, not thrown at once, so the close still
  // runs. Dirty is cleared, so those parameters are not written.
  std::exception_ptr failure;
  try {
    FLocale = {definition.LocaleID, definition.SortID};
    TTextIndexParams params(FLocale);
    if (definition.StopWords) {
      params.StopWords.Clear();
      for (const std::string& word : *definition.StopWords) params.StopWords.Add(word);
    }
    // An empty character set keeps the locale's default.
    if (definition.SpaceChars != TCharSet()) params.SpaceChars = definition.SpaceChars;
    if (definition.IncludeChars != TCharSet()) params.IncludeChars = definition.IncludeChars;
    FTextParams = std::move(params);
    FTextParamsLoaded = true;
    FTextParamsDirty = true;
  } catch (...) {
    failure = std::current_exception();
    FTextParamsDirty = false;
  }
  try {
    CloseCursor(false);
  } catch (...) {
    // The close writes the new table's headers. When that fails the files
    // hold no usable header (no table program could open them) and no
    // record: they are removed, as a creation that fails earlier removes
    // what it made, so that the table can simply be created again.
    try {
      FDirectory.DeleteTable(FTableName, FInMemory);
    } catch (...) {  // the write error is the one to report
    }
    throw;
  }
  // The table now exists and is closed, but the text-parameter error is still reported.
  if (failure) std::rethrow_exception(failure);
}

}  // namespace rizoda
