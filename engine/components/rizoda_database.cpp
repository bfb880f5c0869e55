/*
 * Keeps a database component linked to one session and, while connected, to an engine directory.
 * The name, directory, remote name, handle sharing and session setters refuse changes on an open
 * database. During loading they only store values, and Loaded then applies a remembered Connected
 * value. Connect resolves and activates the session and checks the name is unique there. It then
 * borrows the directory of a connected handle-shared database of the same name, or opens its own
 * under the session lock. Disconnect closes users, then borrowers, then the directory, and
 * rethrows the first error once every step has run.
 */
#include "engine/components/rizoda_database.h"

#include <algorithm>

#include "base/database_error.h"
#include "dataset/text_utils.h"
#include "base/engine_error.h"
#include "engine/components/component_messages.h"
#include "platform/cp932.h"

namespace rizoda {

using dataset::DatabaseError;

bool IsPathName(std::string_view name) {
  // FindSingleByte looks for '/' as a character of its own in CP932 text, so the trailing byte of
  // a double-byte character with the same value does not make a name a path.
  return platform::FindSingleByte(name, '/') != std::string_view::npos;
}

bool SameDatabaseName(std::string_view a, std::string_view b) {
  // Example: "Sales" and "SALES" are one database through SameText, while "/data/Sales" and
  // "/data/SALES" differ, because a path on either side switches to byte comparison.
  if (IsPathName(a) || IsPathName(b)) return a == b;
  return dataset::SameText(a, b);
}

TRIZODADatabase::TRIZODADatabase(dataset::TComponent* owner) : dataset::TComponent(owner) {
  // A session owner also supplies its name. Any other owner leaves FSessionName empty and links
  // the default session.
  auto* session = dynamic_cast<TRIZODASession*>(owner);
  if (session) FSessionName = session->SessionName();
  LinkSession(session ? session : &Sessions().DefaultSession());
}

TRIZODADatabase::~TRIZODADatabase() {
  // Marked first because CheckNameUnique skips destroying databases, so a database on its way out
  // is not deleted a second time.
  SetDestroying();
  try {
    Disconnect();
  } catch (...) {
  }
  // Iterates over a copy, since DatabaseFreed may call RemoveUser and shrink FUsers during the
  // loop.
  for (TRIZODADatabaseUser* user : std::vector<TRIZODADatabaseUser*>(FUsers))
    user->DatabaseFreed(*this);
  FUsers.clear();
  LinkSession(nullptr);
}

void TRIZODADatabase::LinkSession(TRIZODASession* session) {
  if (session == FSession) return;
  if (FSession) FSession->RemoveDatabase(this);
  FSession = session;
  if (FSession) FSession->AddDatabase(this);
}

void TRIZODADatabase::CheckDisconnected() const {
  if (Connected()) DatabaseError(msg::kDatabaseOpen);
}

void TRIZODADatabase::SetConnected(bool connected) {
  // While loading, the value is only remembered; Loaded connects once loading ends, so Connect
  // sees the final name and session.
  if (FLoading) {
    FStreamedConnected = connected;
    return;
  }
  connected ? Connect() : Disconnect();
}

void TRIZODADatabase::Loaded() {
  FLoading = false;
  if (FStreamedConnected) Connect();
}

// Another database of the session with `name`: an unused temporary one
// gives way, any other refuses the name, unless both share handles.
void TRIZODADatabase::CheckNameUnique(const std::string& name) {
  if (!FSession || name.empty()) return;
  // Iterates over a copy, because deleting a temporary database runs its destructor, which removes
  // it from FDatabases.
  for (TRIZODADatabase* other : std::vector<TRIZODADatabase*>(FSession->FDatabases)) {
    if (other == this || !SameDatabaseName(other->DatabaseName(), name)) continue;
    // Two handle-shared databases may carry one name: the later one to connect borrows the other's
    // directory.
    if (FHandleShared && other->HandleShared()) continue;
    if (other->Temporary() && other->RefCount() == 0 && other->UserCount() == 0 &&
        !other->Destroying()) {
      delete other;
      continue;
    }
    DatabaseError(FormatMessage(msg::kDuplicateDatabaseName, name));
  }
}

void TRIZODADatabase::SetDatabaseName(const std::string& name) {
  // Loading stores the name without the open, path and uniqueness checks.
  if (FLoading) {
    FDatabaseName = name;
    return;
  }
  if (name == FDatabaseName) return;
  CheckDisconnected();
  // Only a temporary database may be named by a directory path.
  if (!FTemporary && IsPathName(name))
    DatabaseError(FormatMessage(msg::kInvalidDatabaseName, name));
  CheckNameUnique(name);
  FDatabaseName = name;
}

void TRIZODADatabase::SetDirectory(const std::string& directory) {
  if (directory == FDirectoryName) return;
  CheckDisconnected();
  FDirectoryName = directory;
}

void TRIZODADatabase::SetRemoteDatabase(const std::string& name) {
  std::string value = name;
  while (!value.empty() && value.front() == '/') value.erase(0, 1);
  while (!value.empty() && value.back() == '/') value.pop_back();
  if (value == FRemoteDatabase) return;
  CheckDisconnected();
  FRemoteDatabase = value;
}

void TRIZODADatabase::SetHandleShared(bool value) {
  if (value == FHandleShared) return;
  CheckDisconnected();
  FHandleShared = value;
}

void TRIZODADatabase::SetKeepConnection(bool value) {
  if (value == FKeepConnection) return;
  FKeepConnection = value;
  // Switching off disconnects only a connected database with no references; switching on does not
  // connect.
  if (!value && FRefCount == 0 && Connected()) Disconnect();
}

void TRIZODADatabase::SetSessionName(const std::string& name) {
  if (FLoading) {
    FSessionName = name;
    // FindSession may give nullptr, which leaves the database unlinked until Connect looks the
    // session up again.
    LinkSession(Sessions().FindSession(name));
    return;
  }
  // With no session linked, the same name still goes through, so a session that now exists under
  // that name gets linked.
  if (name == FSessionName && FSession) return;
  CheckDisconnected();
  FSessionName = name;
  LinkSession(Sessions().FindSession(name));
}

void TRIZODADatabase::Connect() {
  if (Connected()) return;
  // BeforeConnect runs before the name check, so a handler can still set the database name.
  if (BeforeConnect) BeforeConnect(*this);
  if (FDatabaseName.empty() && !FTemporary) DatabaseError(msg::kDatabaseNameMissing);
  TRIZODASession* session = FSession;
  if (!session || !dataset::SameText(session->SessionName(), FSessionName)) {
    session = &Sessions().GetSession(FSessionName);
    LinkSession(session);
  }
  // Checked again because another database may have taken the name since it was set; this can also
  // free an unused temporary database of that name.
  CheckNameUnique(FDatabaseName);
  session->SetActive(true);

  if (FHandleShared) {
    // Borrowing copies the other database's directory pointer and returns early, without the
    // session lock or the DatabaseConnected notice.
    for (TRIZODADatabase* other : session->FDatabases) {
      if (other != this && other->Connected() && other->HandleShared() &&
          SameDatabaseName(other->DatabaseName(), FDatabaseName)) {
        FDirectory = other->FDirectory;
        FBorrowed = true;
        return;
      }
    }
  }
  TSessionLock lock(*session);
  // A path name is not passed to the engine: the engine name is then empty and FDirectoryName
  // alone locates the files.
  const std::string engine_name = IsPathName(FDatabaseName) ? std::string() : FDatabaseName;
  FDirectory = &session->EngineSession()->OpenDirectory(engine_name, FDirectoryName);
  FBorrowed = false;
  session->DatabaseConnected(*this);
}

void TRIZODADatabase::Disconnect() {
  // FDisconnecting stops reentry, for instance from a user whose close calls Disconnect on this
  // database again.
  if (!Connected() || FDisconnecting) return;
  FDisconnecting = true;
  struct TReset {
    bool& Flag;
    ~TReset() { Flag = false; }
  } reset{FDisconnecting};
  if (FSession) FSession->DatabaseDisconnected(*this);
  std::exception_ptr first;
  // Last first; a closing table leaves the list, and may take others along.
  std::vector<TRIZODADatabaseUser*> closed;
  // Each pass rescans FUsers from the back and takes the last user not yet asked. Example: with
  // users A, B, C, closing C removes C and B, so the next pass finds A. The closed list keeps any
  // user from being asked twice.
  for (;;) {
    TRIZODADatabaseUser* next = nullptr;
    for (auto it = FUsers.rbegin(); it != FUsers.rend() && !next; ++it)
      if (std::find(closed.begin(), closed.end(), *it) == closed.end()) next = *it;
    if (!next) break;
    closed.push_back(next);
    try {
      next->CloseForDatabase();
    } catch (...) {
      // Only the first failure is kept; the remaining users, the borrowers and the directory are
      // still closed before it is rethrown.
      if (!first) first = std::current_exception();
    }
  }
  // A database that borrowed this directory cannot keep it once it is
  // released: those disconnect first.
  if (!FBorrowed && FSession) {
    for (TRIZODADatabase* other : std::vector<TRIZODADatabase*>(FSession->FDatabases)) {
      if (other != this && other->FBorrowed && other->FDirectory == FDirectory) {
        try {
          other->Disconnect();
        } catch (...) {
          if (!first) first = std::current_exception();
        }
      }
    }
  }
  // The fields are cleared before the engine call, so the database counts as disconnected even
  // when CloseDirectory fails.
  TDataDirectory* directory = FDirectory;
  const bool borrowed = FBorrowed;
  FDirectory = nullptr;
  FBorrowed = false;
  FRefCount = 0;
  // A borrowed directory belongs to the lender, so only an owned one is closed here.
  if (!borrowed && FSession && FSession->EngineSession()) {
    try {
      TSessionLock lock(*FSession);
      FSession->EngineSession()->CloseDirectory(*directory);
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void TRIZODADatabase::StartTransaction() {
  if (!Connected()) DatabaseError(msg::kDatabaseClosed);
  if (InTransaction()) DatabaseError(FormatMessage(msg::kDatabaseInTransaction, FDatabaseName));
  TSessionLock lock(*FSession);
  FDirectory->StartTransaction();
}

void TRIZODADatabase::Commit() {
  // No separate connected check is needed: InTransaction is false without a directory.
  if (!InTransaction()) DatabaseError(FormatMessage(msg::kDatabaseNoTransaction, FDatabaseName));
  TSessionLock lock(*FSession);
  FDirectory->Commit();
}

void TRIZODADatabase::Rollback() {
  if (!InTransaction()) DatabaseError(FormatMessage(msg::kDatabaseNoTransaction, FDatabaseName));
  TSessionLock lock(*FSession);
  FDirectory->Rollback();
}

void TRIZODADatabase::AddUser(TRIZODADatabaseUser* user) {
  // Adding a user twice keeps one entry, so Disconnect asks it once; RemoveUser erases every entry
  // of it.
  if (std::find(FUsers.begin(), FUsers.end(), user) == FUsers.end()) FUsers.push_back(user);
}

void TRIZODADatabase::RemoveUser(TRIZODADatabaseUser* user) {
  std::erase(FUsers, user);
}

}  // namespace rizoda
