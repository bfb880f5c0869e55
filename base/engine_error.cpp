/*
 * Keeps a table of engine error codes, sorted by code, giving each code's constant name, its
 * message template and the kinds of context that fill that template. It also keeps one
 * process-wide store with the context of the error raised last. RaiseEngineError resets that
 * store, fills it while holding a recursive mutex, and throws ERIZODAEngineError. That exception's
 * constructor copies the store and builds its message through EngineErrorText while the same lock
 * is still held. EngineErrorText finds the code by binary search and puts the context texts into
 * the template's "%s" placeholders in order; the remaining functions read the table or take a
 * locked copy of the store.
 */
#include "base/engine_error.h"

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/cp932.h"

namespace rizoda {
namespace {

// Where a placeholder of a message takes its text from.
enum class Ctx : std::uint8_t { kTable, kField, kIndex, kDatabase, kServer, kUser, kText, kOs };

// One row of the table. args has room for three context kinds, but only the first arg_count are
// used, and they fill the "%s" placeholders of message in order.
struct ErrorEntry {
  std::uint16_t code;
  const char* constant;
  const char* message;
  Ctx args[3];
  int arg_count;
};

// #name turns the constant token into its own spelling, so constant holds text such as
// "RIZODA_EOF". E0's empty braces leave all three args value-initialized, with arg_count 0.
#define E0(code, name, text) \
  { code, #name, text, {}, 0 }
#define E1(code, name, text, a) \
  { code, #name, text, {Ctx::a}, 1 }
#define E2(code, name, text, a, b) \
  { code, #name, text, {Ctx::a, Ctx::b}, 2 }
#define E3(code, name, text, a, b, c) \
  { code, #name, text, {Ctx::a, Ctx::b, Ctx::c}, 3 }

// Sorted by code.
constexpr ErrorEntry kErrors[] = {
    E1(8705, RIZODA_BOF, "Beginning of table '%s' unexpectedly encountered", kTable),
    E1(8706, RIZODA_EOF, "End of table '%s' unexpectedly encountered", kTable),
    E1(8708, RIZODA_KEYORRECDELETED,
       "Record has been changed or deleted by another user, session, or table cursor in the "
       "table '%s'",
       kTable),
    E1(8709, RIZODA_NOCURRREC, "No current record in the table '%s'", kTable),
    E1(8710, RIZODA_RECNOTFOUND, "Record not found in the table '%s'", kTable),
    E1(8711, RIZODA_ENDOFBLOB, "End of blob data in the table '%s' reached prematurely", kTable),
    E1(8961, RIZODA_HEADERCORRUPT, "Header information corrupt in the table '%s'", kTable),
    E1(8962, RIZODA_FILECORRUPT, "Data record buffers corrupt in the table '%s'", kTable),
    E1(8963, RIZODA_MEMOCORRUPT, "BLOB block buffers corrupt in the table '%s'", kTable),
    E1(8965, RIZODA_INDEXCORRUPT, "Index page buffers corrupt in the table '%s'", kTable),
    E1(9217, RIZODA_READERR, "Error reading from the table '%s'", kTable),
    E1(9218, RIZODA_WRITEERR, "Error writing to the table '%s'", kTable),
    E1(9220, RIZODA_FILEDELETEFAIL, "Cannot delete the table '%s'", kTable),
    E1(9221, RIZODA_FILENOACCESS, "Error accessing header information for the table '%s'", kTable),
    E1(9477, RIZODA_RECTOOBIG, "Maximum record size exceeded in the table '%s'", kTable),
    E1(9479, RIZODA_TABLEFULL, "The table '%s' is full and cannot contain any more data", kTable),
    E1(9482, RIZODA_INTERNALLIMIT, "Too many filters defined for the table '%s'", kTable),
    E1(9487, RIZODA_INDEXLIMIT,
       "Maximum or minimum limits on number of indexes or fields in an index exceeded in the "
       "table '%s'",
       kTable),
    E1(9492, RIZODA_FLDLIMIT,
       "Maximum or minimum limits on number of fields, auto-increment field value, or field size "
       "exceeded in the table '%s'",
       kTable),
    E1(9494, RIZODA_OPENBLOBLIMIT, "Too many blobs opened in the table '%s'", kTable),
    E1(9498, RIZODA_BLOBLIMIT,
       "Too many blob fields or invalid blob block size specified for the table '%s'", kTable),
    E2(9729, RIZODA_KEYVIOL, "Duplicate key found in the index '%s' of the table '%s'", kIndex,
       kTable),
    E2(9730, RIZODA_MINVALERR,
       "The value for the field '%s' in the table '%s' is below the minimum allowable value",
       kField, kTable),
    E2(9731, RIZODA_MAXVALERR,
       "The value for the field '%s' in the table '%s' is above the maximum allowable value",
       kField, kTable),
    E2(9732, RIZODA_REQDERR, "A value must be provided for the field '%s' in the table '%s'",
       kField, kTable),
    E2(9985, RIZODA_OUTOFRANGE, "Invalid field number or name '%s' specified for the table '%s'",
       kField, kTable),
    E1(9993, RIZODA_PRIMARYKEYREDEFINE,
       "A primary index is already defined for the table '%s' and cannot be added again", kTable),
    E1(9998, RIZODA_INVALIDBLOBOFFSET, "Invalid blob offset into the table '%s' specified", kTable),
    E2(10000, RIZODA_INVALIDFLDTYPE,
       "Invalid field definition specified for the field '%s' in the table '%s'", kField, kTable),
    E2(10006, RIZODA_INVALIDVCHKSTRUCT,
       "Invalid default, min or max validity check, or expression specified for the field '%s' in "
       "the table '%s'",
       kField, kTable),
    E1(10010, RIZODA_INDEXNAMEREQUIRED,
       "The secondary index name is missing or not specified for the table '%s'", kTable),
    E1(10015, RIZODA_INVALIDPASSWORD, "Password provided for the table '%s' is invalid", kTable),
    E2(10022, RIZODA_INVALIDINDEXNAME,
       "Invalid secondary index name '%s' specified for the table '%s'", kIndex, kTable),
    E3(10023, RIZODA_INVALIDIDXDESC,
       "Invalid field number '%s' specified in the index '%s' for the table '%s'", kField, kIndex,
       kTable),
    E2(10026, RIZODA_INVALIDKEY, "Invalid key size specified in the index '%s' for the table '%s'",
       kIndex, kTable),
    E2(10027, RIZODA_INDEXEXISTS, "The secondary index '%s' already exists for the table '%s'",
       kIndex, kTable),
    E1(10029, RIZODA_INVALIDBLOBLEN, "Invalid blob length in the table '%s'", kTable),
    E1(10030, RIZODA_INVALIDBLOBHANDLE, "Invalid blob handle for the table '%s' specified", kTable),
    E1(10031, RIZODA_TABLEOPEN, "The table '%s' is already in use", kTable),
    E2(10038, RIZODA_INVALIDFIELDNAME,
       "Invalid or duplicate field name '%s' specified for the table '%s'", kField, kTable),
    E1(10050, RIZODA_NOSUCHFILTER, "Invalid filter handle specified for the table '%s'", kTable),
    E2(10051, RIZODA_INVALIDFILTER, "Filter error for the table '%s' - %s", kTable, kText),
    E1(10055, RIZODA_INVALIDINDEXDELETE, "The primary index cannot be removed from the table '%s'",
       kTable),
    E1(10241, RIZODA_LOCKED, "The table '%s' is already locked by another user", kTable),
    E1(10242, RIZODA_UNLOCKFAILED, "Cannot unlock table or record in the table '%s'", kTable),
    E1(10249, RIZODA_LOCKTIMEOUT, "General lock failure with the table '%s'", kTable),
    E1(10253, RIZODA_NEEDEXCLACCESS, "The table '%s' must be opened exclusively", kTable),
    E1(10258, RIZODA_RECLOCKFAILED, "Record in the table '%s' is in use by another user", kTable),
    E1(10498, RIZODA_NOTSUFFTABLERIGHTS,
       "Insufficient rights to the table '%s', a password is required", kTable),
    E2(10753, RIZODA_NOTABLOB, "Invalid blob field '%s' specified for the table '%s'", kField,
       kTable),
    E0(10758, RIZODA_NOTINITIALIZED, "The database engine is not initialized"),
    E1(11010, RIZODA_OSENOENT, "Table '%s' does not exist", kTable),
    E1(11012, RIZODA_OSEMFILE,
       "Too many operating system files open while attempting to open the table '%s'", kTable),
    E1(11013, RIZODA_OSEACCES, "Access denied to table '%s'", kTable),
    E1(11014, RIZODA_OSEBADF, "Invalid operating system file handle for the table '%s'", kTable),
    E0(11016, RIZODA_OSENOMEM,
       "There is insufficient operating system memory available for the current operation"),
    E1(11017, RIZODA_OSEINVMEM, "Invalid length for the in-memory table '%s'", kTable),
    E1(11023, RIZODA_OSENODEV,
       "Access denied to logical operating system device for the table '%s'", kTable),
    E1(11025, RIZODA_OSENOTSAM, "The table '%s' has been moved", kTable),
    E2(11047, RIZODA_OSUNKNOWN, "An unknown operating system error %s occurred with the table '%s'",
       kOs, kTable),
    E1(11276, RIZODA_REMOTECOMMLOST, "The connection to the database server at '%s' has been lost",
       kServer),
    E2(11279, RIZODA_REMOTEUNKNOWN,
       "An unknown error ('%s') occurred with the connection to the database server at '%s', "
       "please check the server log",
       kText, kServer),
    E1(11280, RIZODA_REMOTECONNECT,
       "A connection to the database server at '%s' cannot be established", kServer),
    E1(11281, RIZODA_REMOTENOLOGIN,
       "A connection to the database server at '%s' cannot be established, the server is not "
       "accepting new logins",
       kServer),
    E1(11282, RIZODA_REMOTEMAXCONNECT,
       "A connection to the database server at '%s' cannot be established, the maximum number of "
       "connections has been reached",
       kServer),
    E1(11283, RIZODA_REMOTEADDRESSBLOCK,
       "A connection to the database server at '%s' cannot be established, the client address is "
       "blocked",
       kServer),
    E1(11285, RIZODA_REMOTECALLBACKERR,
       "A server callback error occurred for the database server at '%s'", kServer),
    E1(11286, RIZODA_REMOTEVERSION,
       "A call to the database server at '%s' failed, the client engine version does not match "
       "the server",
       kServer),
    E1(11287, RIZODA_REMOTEINVLOGIN,
       "A connection to the database server at '%s' cannot be established, the login information "
       "provided is invalid",
       kServer),
    E3(11288, RIZODA_REMOTENOTAUTH,
       "The user '%s' is not authorized to perform this operation with the database '%s' on the "
       "database server at '%s'",
       kUser, kDatabase, kServer),
    E2(11289, RIZODA_REMOTENOTADMIN,
       "The user '%s' is not authorized to perform administration functions on the database "
       "server at '%s'",
       kUser, kServer),
    E0(11290, RIZODA_REMOTEINVUSER, "The user name is either invalid or blank"),
    E2(11291, RIZODA_REMOTENOUSER, "The user '%s' does not exist on the database server at '%s'",
       kUser, kServer),
    E2(11292, RIZODA_REMOTEDUPUSER, "The user '%s' already exists on the database server at '%s'",
       kUser, kServer),
    E0(11293, RIZODA_REMOTEINVDB, "The database name or directory is either invalid or blank"),
    E2(11294, RIZODA_REMOTENODB, "The database '%s' does not exist on the database server at '%s'",
       kDatabase, kServer),
    E2(11295, RIZODA_REMOTEDUPDB, "The database '%s' already exists on the database server at '%s'",
       kDatabase, kServer),
    E0(11296, RIZODA_REMOTEINVDBUSER, "The database user name is either invalid or blank"),
    E3(11297, RIZODA_REMOTENODBUSER,
       "The database user '%s' does not exist for the database '%s' on the database server at "
       "'%s'",
       kUser, kDatabase, kServer),
    E3(11298, RIZODA_REMOTEDUPDBUSER,
       "The database user '%s' already exists for the database '%s' on the database server at "
       "'%s'",
       kUser, kDatabase, kServer),
    E1(11299, RIZODA_REMOTEINVREQUEST,
       "An invalid or unknown request was made to the database server at '%s'", kServer),
    E2(11300, RIZODA_IMPORTERROR, "An error occurred during the import into the table '%s' - %s",
       kTable, kText),
    E2(11301, RIZODA_EXPORTERROR, "An error occurred during the export from the table '%s' - %s",
       kTable, kText),
    E1(11949, RIZODA_SQLPARSE, "SQL error - %s", kText),
    E1(12035, RIZODA_OLDVERSION, "The table '%s' is not the correct version", kTable),
    E3(12292, RIZODA_SEARCHCOLREQD,
       "Invalid field '%s' specified for the index '%s' in the table '%s'", kField, kIndex, kTable),
    E1(13060, RIZODA_TABLEEXISTS, "The table '%s' already exists", kTable),
    E0(15001, RIZODA_COMPRESS, "Error compressing data"),
    E0(15002, RIZODA_UNCOMPRESS, "Error uncompressing data"),
    E1(15878, RIZODA_CANNOTLOADLDDRV,
       "The language driver for the table '%s' is not available or installed", kTable),
};

#undef E0
#undef E1
#undef E2
#undef E3

// Binary search over kErrors, which works only because the rows are in ascending code order; a row
// placed out of order could be missed.
const ErrorEntry* FindEntry(std::uint16_t code) {
  auto it = std::lower_bound(std::begin(kErrors), std::end(kErrors), code,
                             [](const ErrorEntry& e, std::uint16_t c) { return e.code < c; });
  // lower_bound returns the first row whose code is not below the one searched for, so the code
  // must still be compared. For 8707 it stops at the 8708 row and the result is nullptr; for any
  // code above 15878 it reaches end.
  return (it != std::end(kErrors) && it->code == code) ? it : nullptr;
}

// Byte limits applied through Cut: each context text stored by RaiseEngineError is cut to
// kMaxContextText, and each formatted message to kMaxMessageText.
constexpr std::size_t kMaxContextText = 255;
constexpr std::size_t kMaxMessageText = 254;

// The single store behind LastErrorContext: the code, the system codes and the seven texts of the
// error raised last. Every field is zero or empty until the first RaiseEngineError, and every read
// and write goes through ContextLock.
struct TContextStore {
  std::uint16_t code = 0;
  std::int32_t os_code = 0;
  std::int32_t socket_code = 0;
  // Owned strings, each at most kMaxContextText bytes once RaiseEngineError has stored it.
  std::string server, user, database, table, field, index, text;

  // Maps a placeholder kind to the text that fills it. kText and kOs both fall through to text;
  // FormatEntry handles kOs itself, so for it the fall-through matters only for kText.
  const std::string& Get(Ctx c) const {
    switch (c) {
      case Ctx::kTable:
        return table;
      case Ctx::kField:
        return field;
      case Ctx::kIndex:
        return index;
      case Ctx::kDatabase:
        return database;
      case Ctx::kServer:
        return server;
      case Ctx::kUser:
        return user;
      case Ctx::kText:
      case Ctx::kOs:
        break;
    }
    return text;
  }
};

// The context is shared by all threads; the recursive mutex lets the exception
// constructor (which runs under the lock in RaiseEngineError) read it again.
std::recursive_mutex& ContextLock() {
  // A function-local static is built on first call, thread-safely under C++11 rules, so the lock
  // exists before any error is raised whatever the order of static initialisation across files.
  static std::recursive_mutex lock;
  return lock;
}

TContextStore& Context() {
  // Built on first use in the same way, starting with code 0 and empty texts.
  static TContextStore context;
  return context;
}

// At most `limit` bytes of `s`, never ending on the first byte of a
// double-byte character (half a character would turn the message's tail into
// garbage).
std::string Cut(std::string_view s, std::size_t limit) {
  // A text within the limit is returned whole; only longer ones are cut.
  if (s.size() <= limit) return std::string(s);
  std::size_t n = limit;
  // If the last byte that would be kept is classed as a lead byte, its partner would fall past the
  // limit, so the cut moves one byte earlier. With limit 254 and a lead byte at index 253, 253
  // bytes are kept. A limit of 0 skips the check and gives an empty string.
  if (n > 0 && platform::ByteKindAt(s, n - 1) == platform::ByteKind::kLead) --n;
  return std::string(s.substr(0, n));
}

// Copies the template byte by byte and replaces each "%s" with the text of the next context kind
// in args order; a '%' not followed by 's' is copied as it is. For RIZODA_KEYVIOL with index "PK"
// and table "Books" the result is "Duplicate key found in the index 'PK' of the table 'Books'".
std::string FormatEntry(const ErrorEntry& entry, const TContextStore& ctx) {
  std::string out;
  std::string_view pattern = entry.message;
  int arg = 0;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      // Once arg_count kinds are used up, any further "%s" gets no text and is dropped.
      if (arg < entry.arg_count) {
        Ctx c = entry.args[arg++];
        // A kOs placeholder shows os_code as a decimal number rather than a context text.
        out += c == Ctx::kOs ? std::to_string(ctx.os_code) : ctx.Get(c);
      }
      // Skips the 's' so it is not copied after the substituted text.
      ++i;
    } else {
      out += pattern[i];
    }
  }
  // The cut applies to the whole filled message, so long context texts can push the template's
  // tail past the limit.
  return Cut(out, kMaxMessageText);
}

}  // namespace

// The base is built with an empty message and gets the final one from SetMessage at the end. All
// copies are taken under ContextLock, so a concurrent RaiseEngineError cannot replace the store
// halfway through.
ERIZODAEngineError::ERIZODAEngineError(std::uint16_t code)
    : dataset::EDatabaseError(std::string()), EngineCode(code), OsCode(0), SocketCode(0) {
  std::lock_guard guard(ContextLock());
  const TContextStore& ctx = Context();
  // EngineErrorText takes ContextLock again on this thread, which the recursive mutex allows. It
  // formats from the same store the fields below copy.
  std::string text = EngineErrorText(code);
  ContextServer = ctx.server;
  ContextUser = ctx.user;
  ContextDatabase = ctx.database;
  ContextTable = ctx.table;
  ContextField = ctx.field;
  ContextIndex = ctx.index;
  ContextText = ctx.text;
  OsCode = ctx.os_code;
  SocketCode = ctx.socket_code;
  // For RIZODA_EOF on table "Books" the message is "RIZODA Engine Error # 8706 End of table
  // 'Books' unexpectedly encountered".
  SetMessage("RIZODA Engine Error # " + std::to_string(code) + " " + text);
}

void RaiseEngineError(std::uint16_t code, const EngineErrorContext& context) {
  // errno is read first, before the lock and the string copies below can run and change it. A
  // negative os_code in the context selects errno; zero or a positive value is kept as given.
  int os_code = context.os_code >= 0 ? context.os_code : errno;
  std::lock_guard guard(ContextLock());
  TContextStore& ctx = Context();
  // Resetting the whole store keeps the texts of the previous error from surviving into this one
  // when the new context leaves them empty.
  ctx = TContextStore{};
  ctx.code = code;
  ctx.os_code = os_code;
  ctx.socket_code = context.socket_code;
  // Each view is copied into an owned string here, so the caller's buffers need not outlive the
  // call.
  ctx.server = Cut(context.server, kMaxContextText);
  ctx.user = Cut(context.user, kMaxContextText);
  ctx.text = Cut(context.text, kMaxContextText);
  ctx.index = Cut(context.index, kMaxContextText);
  ctx.field = Cut(context.field, kMaxContextText);
  ctx.table = Cut(context.table, kMaxContextText);
  ctx.database = Cut(context.database, kMaxContextText);
  // The exception is constructed within the throw expression while guard still holds the lock, so
  // it copies exactly the store just written. The lock is released as the stack unwinds.
  throw ERIZODAEngineError(code);
}

// The code is looked up before locking because kErrors is constant. An unknown code returns the
// fixed text without touching the store.
std::string EngineErrorText(std::uint16_t code) {
  const ErrorEntry* entry = FindEntry(code);
  if (entry == nullptr) return "An unknown error occurred";
  std::lock_guard guard(ContextLock());
  return FormatEntry(*entry, Context());
}

// The names are string literals, so the returned view stays valid for the whole program; an
// unknown code gives an empty view.
std::string_view EngineErrorConstantName(std::uint16_t code) {
  const ErrorEntry* entry = FindEntry(code);
  return entry != nullptr ? entry->constant : std::string_view();
}

// Copies the codes in table order, which is ascending.
std::vector<std::uint16_t> EngineErrorCodes() {
  std::vector<std::uint16_t> codes;
  codes.reserve(std::size(kErrors));
  for (const ErrorEntry& e : kErrors) codes.push_back(e.code);
  return codes;
}

// The view points at the unfilled template, placeholders included, and is empty for an unknown
// code.
std::string_view EngineErrorTemplate(std::uint16_t code) {
  const ErrorEntry* entry = FindEntry(code);
  return entry != nullptr ? entry->message : std::string_view();
}

// Any exception that is not an ERIZODAEngineError, including other EDatabaseError types, maps to
// RIZODA_OSUNKNOWN.
std::uint16_t EngineCodeOf(const std::exception& e) noexcept {
  if (auto* engine = dynamic_cast<const ERIZODAEngineError*>(&e)) return engine->EngineCode;
  return RIZODA_OSUNKNOWN;
}

std::uint16_t EngineCodeOf(const std::exception_ptr& e) noexcept {
  // Rethrowing is the way to learn the stored exception's type. A null pointer is never rethrown
  // and falls to RIZODA_OSUNKNOWN, and the catch-all keeps any other exception from escaping this
  // noexcept function.
  try {
    if (e) std::rethrow_exception(e);
  } catch (const ERIZODAEngineError& engine) {
    return engine.EngineCode;
  } catch (...) {
  }
  return RIZODA_OSUNKNOWN;
}

std::uint16_t LastErrorCode() {
  // Reads under the lock so it never sees a code from a store being rewritten; the result is 0
  // until the first RaiseEngineError.
  std::lock_guard guard(ContextLock());
  return Context().code;
}

TLastErrorContext LastErrorContext() {
  // Copies every member while the lock is held, so the code and the texts all come from the same
  // error. The braces follow TLastErrorContext's member order, which differs from the store's
  // declaration order: server, user, database, table, field, index, text.
  std::lock_guard guard(ContextLock());
  const auto& ctx = Context();
  return TLastErrorContext{ctx.code,     ctx.os_code, ctx.socket_code, ctx.server, ctx.user,
                           ctx.database, ctx.table,   ctx.field,       ctx.index,  ctx.text};
}

}  // namespace rizoda
