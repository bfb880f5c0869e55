// Engine errors: the one exception every failure of the table engine travels
// in, and the table of engine error codes with their constant names and
// messages. It sits at the bottom of the engine, beside the dataset
// framework's exception types it derives from, so that every layer can raise
// it; the component layer's own messages are in
// engine/components/component_messages.h.
//
// An engine error carries a 16-bit code, the operating-system and socket error
// codes current when it was raised, and seven context texts. Its message is
// "RIZODA Engine Error # <code> <text>", the text being the code's message with
// its "%s" placeholders filled from the context (EngineErrorText).
//
// `LastErrorContext` is process-wide and guarded by its own mutex; the mutex is
// held from clearing the context until the exception object has copied it, so
// an exception always carries the context of its own error. Everything here is
// thread-safe.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "base/database_error.h"

namespace rizoda {

// Engine error codes. The high byte groups them: 0x22 positioning, 0x23
// corruption, 0x24 file I/O, 0x25 limits, 0x26 validation, 0x27 definitions and
// handles, 0x28 locks, 0x29 rights, 0x2A BLOB and initialisation, 0x2B
// operating-system conditions, 0x2C remote server, 0x2E SQL, 0x2F version,
// 0x30 index search, 0x33 existence, 0x3A compression, 0x3E language drivers.
enum : std::uint16_t {
  RIZODA_BOF = 8705,
  RIZODA_EOF = 8706,
  RIZODA_KEYORRECDELETED = 8708,
  RIZODA_NOCURRREC = 8709,
  RIZODA_RECNOTFOUND = 8710,
  RIZODA_ENDOFBLOB = 8711,
  RIZODA_HEADERCORRUPT = 8961,
  RIZODA_FILECORRUPT = 8962,
  RIZODA_MEMOCORRUPT = 8963,
  RIZODA_INDEXCORRUPT = 8965,
  RIZODA_READERR = 9217,
  RIZODA_WRITEERR = 9218,
  RIZODA_FILEDELETEFAIL = 9220,
  RIZODA_FILENOACCESS = 9221,
  RIZODA_RECTOOBIG = 9477,
  RIZODA_TABLEFULL = 9479,
  RIZODA_INTERNALLIMIT = 9482,
  RIZODA_INDEXLIMIT = 9487,
  RIZODA_FLDLIMIT = 9492,
  RIZODA_OPENBLOBLIMIT = 9494,
  RIZODA_BLOBLIMIT = 9498,
  RIZODA_KEYVIOL = 9729,
  RIZODA_MINVALERR = 9730,
  RIZODA_MAXVALERR = 9731,
  RIZODA_REQDERR = 9732,
  RIZODA_OUTOFRANGE = 9985,
  RIZODA_PRIMARYKEYREDEFINE = 9993,
  RIZODA_INVALIDBLOBOFFSET = 9998,
  RIZODA_INVALIDFLDTYPE = 10000,
  RIZODA_INVALIDVCHKSTRUCT = 10006,
  RIZODA_INDEXNAMEREQUIRED = 10010,
  RIZODA_INVALIDPASSWORD = 10015,
  RIZODA_INVALIDINDEXNAME = 10022,
  RIZODA_INVALIDIDXDESC = 10023,
  RIZODA_INVALIDKEY = 10026,
  RIZODA_INDEXEXISTS = 10027,
  RIZODA_INVALIDBLOBLEN = 10029,
  RIZODA_INVALIDBLOBHANDLE = 10030,
  RIZODA_TABLEOPEN = 10031,
  RIZODA_INVALIDFIELDNAME = 10038,
  RIZODA_NOSUCHFILTER = 10050,
  RIZODA_INVALIDFILTER = 10051,
  RIZODA_INVALIDINDEXDELETE = 10055,
  RIZODA_LOCKED = 10241,
  RIZODA_UNLOCKFAILED = 10242,
  RIZODA_LOCKTIMEOUT = 10249,
  RIZODA_NEEDEXCLACCESS = 10253,
  RIZODA_RECLOCKFAILED = 10258,
  RIZODA_NOTSUFFTABLERIGHTS = 10498,
  RIZODA_NOTABLOB = 10753,
  RIZODA_NOTINITIALIZED = 10758,
  RIZODA_OSENOENT = 11010,
  RIZODA_OSEMFILE = 11012,
  RIZODA_OSEACCES = 11013,
  RIZODA_OSEBADF = 11014,
  RIZODA_OSENOMEM = 11016,
  RIZODA_OSEINVMEM = 11017,
  RIZODA_OSENODEV = 11023,
  RIZODA_OSENOTSAM = 11025,
  RIZODA_OSUNKNOWN = 11047,
  RIZODA_REMOTECOMMLOST = 11276,
  RIZODA_REMOTEUNKNOWN = 11279,
  RIZODA_REMOTECONNECT = 11280,
  RIZODA_REMOTENOLOGIN = 11281,
  RIZODA_REMOTEMAXCONNECT = 11282,
  RIZODA_REMOTEADDRESSBLOCK = 11283,
  RIZODA_REMOTECALLBACKERR = 11285,
  RIZODA_REMOTEVERSION = 11286,
  RIZODA_REMOTEINVLOGIN = 11287,
  RIZODA_REMOTENOTAUTH = 11288,
  RIZODA_REMOTENOTADMIN = 11289,
  RIZODA_REMOTEINVUSER = 11290,
  RIZODA_REMOTENOUSER = 11291,
  RIZODA_REMOTEDUPUSER = 11292,
  RIZODA_REMOTEINVDB = 11293,
  RIZODA_REMOTENODB = 11294,
  RIZODA_REMOTEDUPDB = 11295,
  RIZODA_REMOTEINVDBUSER = 11296,
  RIZODA_REMOTENODBUSER = 11297,
  RIZODA_REMOTEDUPDBUSER = 11298,
  RIZODA_REMOTEINVREQUEST = 11299,
  RIZODA_IMPORTERROR = 11300,
  RIZODA_EXPORTERROR = 11301,
  RIZODA_SQLPARSE = 11949,
  RIZODA_OLDVERSION = 12035,
  RIZODA_SEARCHCOLREQD = 12292,
  RIZODA_TABLEEXISTS = 13060,
  RIZODA_COMPRESS = 15001,
  RIZODA_UNCOMPRESS = 15002,
  RIZODA_CANNOTLOADLDDRV = 15878,
};

// The context an error is raised with. Texts longer than 255 bytes are cut
// (before a double-byte character that would not fit whole).
// `os_code` < 0 means "take errno as it is now".
struct EngineErrorContext {
  std::string_view server;
  std::string_view user;
  std::string_view text;
  std::string_view index;
  std::string_view field;
  std::string_view table;
  std::string_view database;
  int os_code = -1;
  int socket_code = 0;
};

class ERIZODAEngineError : public dataset::EDatabaseError {
 public:
  // Builds the error for `code` from the current LastErrorContext. Normally
  // reached only through RaiseEngineError, which fills that context first.
  explicit ERIZODAEngineError(std::uint16_t code);

  std::uint16_t EngineCode;
  std::int32_t OsCode;
  std::int32_t SocketCode;
  std::string ContextServer;
  std::string ContextUser;
  std::string ContextDatabase;
  std::string ContextTable;
  std::string ContextField;
  std::string ContextIndex;
  std::string ContextText;
};

// The engine's only way to report a failure: stores `code` and `context` as the
// LastErrorContext and throws ERIZODAEngineError. Never returns.
[[noreturn]] void RaiseEngineError(std::uint16_t code, const EngineErrorContext& context = {});

// Shorthand for the most common case: an error about a table.
[[noreturn]] inline void RaiseTableError(std::uint16_t code, std::string_view table) {
  RaiseEngineError(code, EngineErrorContext{.table = table});
}

// The message text for `code` filled from the current LastErrorContext, at most
// 254 bytes (cut before a double-byte character that would not fit whole);
// "An unknown error occurred" for a code not in the table.
std::string EngineErrorText(std::uint16_t code);

// The constant name of a code ("RIZODA_EOF"), or empty for an unknown code.
std::string_view EngineErrorConstantName(std::uint16_t code);

// The raw message template of a code (with its %s), or empty when unknown.
std::string_view EngineErrorTemplate(std::uint16_t code);

// Every code of the table, in ascending order.
std::vector<std::uint16_t> EngineErrorCodes();

// The engine code of a caught exception: its EngineCode when it is an
// ERIZODAEngineError, RIZODA_OSUNKNOWN (11047) for any other exception.
std::uint16_t EngineCodeOf(const std::exception& e) noexcept;
std::uint16_t EngineCodeOf(const std::exception_ptr& e) noexcept;

// The code stored in LastErrorContext (0 when none was raised yet).
std::uint16_t LastErrorCode();

// A copy of the whole LastErrorContext, taken under its lock: the code, the two
// system codes and the seven context texts of the error raised last.
struct TLastErrorContext {
  std::uint16_t Code = 0;
  std::int32_t OsCode = 0;
  std::int32_t SocketCode = 0;
  std::string Server, User, Database, Table, Field, Index, Text;
};
TLastErrorContext LastErrorContext();

}  // namespace rizoda
