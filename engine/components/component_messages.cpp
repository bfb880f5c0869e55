/*
 * Defines the component layer's message texts, declared in the header, and a formatter that fills
 * their single placeholder. The texts are constant C strings with static storage. Callers pass
 * them as the pattern to FormatMessage, or raise them directly when they carry no "%s".
 */
#include "engine/components/component_messages.h"

namespace rizoda {

namespace msg {
const char* const kNoSqlStatement = "No SQL statement available";
const char* const kNoParameterValue = "No value for parameter '%s'";
const char* const kNotEditing = "Table is not in edit or insert mode.";
const char* const kFieldReadOnly = "Field %s cannot be modified.";
const char* const kNotIndexField = "Field %s is not in the current index.";
const char* const kCircularDataLink = "Circular data links are not allowed.";
const char* const kFieldIndexOutOfRange = "Field index out of range.";
const char* const kIndexFieldMissing = "Cannot access index field %s.";
const char* const kDatabaseInTransaction = "Database %s already has an active transaction.";
const char* const kDatabaseNoTransaction = "Database %s has no active transaction.";
const char* const kNoTableName = "Missing table name.";
const char* const kDuplicateDatabaseName = "Database name %s already exists.";
const char* const kDuplicateSessionName = "Session name %s already exists.";
const char* const kInvalidSessionName = "Session name %s is not valid.";
const char* const kDatabaseNameMissing = "Database name is missing.";
const char* const kInvalidDatabaseName = "Database name %s is not valid.";
const char* const kSessionNameMissing = "Session name is missing.";
const char* const kDatabaseOpen = "Cannot perform this operation on an open database.";
const char* const kDatabaseClosed = "Cannot perform this operation on a closed database.";
const char* const kSessionActive = "Cannot perform this operation on an active session.";
const char* const kAutoSessionActive = "Cannot perform this operation on the active auto-session.";
const char* const kAutoSessionExclusive = "The active auto-session can be the only active session.";
const char* const kAutoSessionExists = "This auto-session already exists.";
const char* const kTableHandleError = "Error creating table handle.";
const char* const kQueryEngineMissing =
    "Query %s cannot be run: this build has no SQL query engine.";
const char* const kParamNotFound = "Parameter '%s' not found.";
// The range 0 to 32767 is only text here; the check that enforces it lives wherever this message
// is raised.
const char* const kInvalidLockWaitTime =
    "Lock wait time %s is not valid: it must be 0 to 32767 milliseconds.";
}  // namespace msg

// Unlike dataset::Format, this formatter does not treat "%%" as an escape and fills one
// placeholder only.
std::string FormatMessage(std::string_view pattern, std::string_view arg) {
  std::string out(pattern);
  std::size_t p = out.find("%s");
  // Only the first "%s" is replaced, and a pattern without one comes back unchanged. The search
  // happens once, before the replacement, so a "%s" inside `arg` stays literal: pattern "Field %s
  // cannot be modified." with arg "X%s" gives "Field X%s cannot be modified.".
  if (p != std::string::npos) out.replace(p, 2, arg);
  return out;
}

}  // namespace rizoda
