// The component layer's own messages, raised as plain dataset errors
// (dataset::EDatabaseError) without an engine code.
#pragma once

#include <string>
#include <string_view>

namespace rizoda {

// Texts are CP932 and may carry one "%s" (see FormatMessage).
namespace msg {
extern const char* const kNoSqlStatement;         // "No SQL statement available"
extern const char* const kNoParameterValue;       // "No value for parameter '%s'"
extern const char* const kNotEditing;             // "Table is not in edit or insert mode."
extern const char* const kFieldReadOnly;          // "Field %s cannot be modified."
extern const char* const kNotIndexField;          // "Field %s is not in the current index."
extern const char* const kCircularDataLink;       // "Circular data links are not allowed."
extern const char* const kFieldIndexOutOfRange;   // "Field index out of range."
extern const char* const kIndexFieldMissing;      // "Cannot access index field %s."
extern const char* const kDatabaseInTransaction;  // "Database %s already has an active ..."
extern const char* const kDatabaseNoTransaction;  // "Database %s has no active transaction."
extern const char* const kNoTableName;            // "Missing table name."
extern const char* const kDuplicateDatabaseName;  // "Database name %s already exists."
extern const char* const kDuplicateSessionName;   // "Session name %s already exists."
extern const char* const kInvalidSessionName;     // "Session name %s is not valid."
extern const char* const kDatabaseNameMissing;    // "Database name is missing."
extern const char* const kInvalidDatabaseName;    // "Database name %s is not valid."
extern const char* const kSessionNameMissing;     // "Session name is missing."
extern const char* const kDatabaseOpen;           // "... on an open database."
extern const char* const kDatabaseClosed;         // "... on a closed database."
extern const char* const kSessionActive;          // "... on an active session."
extern const char* const kAutoSessionActive;      // "... on the active auto-session."
extern const char* const kAutoSessionExclusive;   // "The active auto-session can be ..."
extern const char* const kAutoSessionExists;      // "This auto-session already exists."
extern const char* const kTableHandleError;       // "Error creating table handle."
extern const char* const kQueryEngineMissing;     // "Query %s cannot be run: ..."
extern const char* const kParamNotFound;          // "Parameter '%s' not found."
extern const char* const kInvalidLockWaitTime;    // "Lock wait time %s is not valid: ..."
}  // namespace msg

// Fills the first "%s" of `pattern` with `arg` (a component message has at
// most one placeholder).
std::string FormatMessage(std::string_view pattern, std::string_view arg);

}  // namespace rizoda
