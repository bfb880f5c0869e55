// `TRIZODADatabase`: a named handle on one directory of table files (or on
// the in-memory store, name "Memory") inside a session. Table components
// name it, or name a directory path that the session turns into a
// temporary database (TRIZODASession::AcquireDatabase).
//
// Ownership. A connected database owns an entry on its engine directory
// (`TDataDirectory`, counted by the engine session) unless it borrows the
// directory of another connected database of the same name (HandleShared).
// A temporary database is owned by its session and freed when no table uses
// it and it does not keep its connection, or when the session deactivates.
// Table components register as users (TRIZODADatabaseUser) while they hold
// the database; disconnecting closes them, last first.
//
// States: disconnected <-> connected (Connect / Disconnect; Connected :=).
// A failed connection leaves the database disconnected. Used from its
// session's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/component.h"
#include "engine/components/rizoda_session.h"
#include "engine/table/data_directory.h"

namespace rizoda {

class TRIZODADatabase;

// A table component holding a database: closed when the database
// disconnects, told when the database goes away.
class TRIZODADatabaseUser {
 public:
  virtual ~TRIZODADatabaseUser() = default;
  // Close the dataset (the database disconnects).
  virtual void CloseForDatabase() = 0;
  // The database is being destroyed: forget it.
  virtual void DatabaseFreed(TRIZODADatabase& database) = 0;
};

using TDatabaseNotifyEvent = std::function<void(TRIZODADatabase&)>;

class TRIZODADatabase : public dataset::TComponent, public TSessionNamedComponent {
 public:
  // Links to `owner` when it is a session, else to the default session.
  explicit TRIZODADatabase(dataset::TComponent* owner = nullptr);
  // Disconnects (errors are lost) and leaves its session.
  ~TRIZODADatabase() override;
  const char* ClassName() const override { return "TRIZODADatabase"; }

  const char* EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(std::string_view) {}

  // ---- Connection -----------------------------------------------------------
  bool Connected() const { return FDirectory != nullptr; }
  void SetConnected(bool connected);
  // BeforeConnect; "Database name is missing." (unless temporary); the
  // session linked and activated ("Session name %s is not valid."); the name
  // checked unique in the session; the engine directory opened or borrowed.
  void Connect();
  // Closes every table using the database (last first), then every database
  // that borrows this one's directory, then releases the directory.
  void Disconnect();
  // The engine directory while connected, else nullptr.
  TDataDirectory* Directory() const { return FDirectory; }

  // ---- Properties -------------------------------------------------------------
  const std::string& DatabaseName() const { return FDatabaseName; }
  // "Cannot perform this operation on an open database." while connected;
  // "Database name %s is not valid." for a path in a non-temporary database;
  // "Database name %s already exists." for a name another database has
  // (an unused temporary one of that name is freed instead).
  void SetDatabaseName(const std::string& name);
  const std::string& DirectoryName() const { return FDirectoryName; }
  void SetDirectory(const std::string& directory);
  const std::string& RemoteDatabase() const { return FRemoteDatabase; }
  void SetRemoteDatabase(const std::string& name);
  bool HandleShared() const { return FHandleShared; }
  void SetHandleShared(bool value);
  bool KeepConnection() const { return FKeepConnection; }
  // Off on an unused database disconnects it.
  void SetKeepConnection(bool value);
  const std::string& SessionName() const override { return FSessionName; }
  // Requires a disconnected database; re-links to the named session.
  void SetSessionName(const std::string& name) override;

  bool Temporary() const { return FTemporary; }
  bool HandleBorrowed() const { return FBorrowed; }
  int RefCount() const { return FRefCount; }
  // The session linked now (nullptr when SessionName names none).
  TRIZODASession* Session() const { return FSession; }

  TDatabaseNotifyEvent BeforeConnect;

  // ---- Transactions (over every open table of the directory) -------------------
  bool InTransaction() const { return FDirectory && FDirectory->InTransaction(); }
  void StartTransaction();
  void Commit();
  void Rollback();

  // ---- Users --------------------------------------------------------------------------
  void AddUser(TRIZODADatabaseUser* user);
  void RemoveUser(TRIZODADatabaseUser* user);
  int UserCount() const { return static_cast<int>(FUsers.size()); }

  // ---- Loading from a declaration ------------------------------------------------------
  void BeginLoading() { FLoading = true; }
  // Applies a Connected value remembered while loading.
  void Loaded();

 private:
  friend class TRIZODASession;

  void CheckDisconnected() const;
  void LinkSession(TRIZODASession* session);
  void CheckNameUnique(const std::string& name);

  std::string FDatabaseName;
  std::string FDirectoryName;
  std::string FRemoteDatabase;
  std::string FSessionName;
  bool FHandleShared = false;
  bool FKeepConnection = true;
  bool FTemporary = false;
  bool FBorrowed = false;
  bool FLoading = false;
  bool FStreamedConnected = false;
  bool FDisconnecting = false;
  int FRefCount = 0;
  TRIZODASession* FSession = nullptr;
  TDataDirectory* FDirectory = nullptr;
  std::vector<TRIZODADatabaseUser*> FUsers;
};

// True when `name` is a path rather than a name: it holds the path
// separator (judged character by character in CP932).
bool IsPathName(std::string_view name);

// Whether two database names name the same database: names compare without
// regard to case; a path (a temporary database named by its directory)
// compares as the file system compares names, byte for byte, so that
// directories that differ only in case stay two databases.
bool SameDatabaseName(std::string_view a, std::string_view b);

}  // namespace rizoda
