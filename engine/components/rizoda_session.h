// Session components: `TRIZODASession`, the unit in which the table engine
// works (lock settings, private directory, table passwords, databases), the
// process-wide `TRIZODASessionList` with its "Default" session, and the
// session lock that serialises every engine call of the process.
//
// Ownership. A session owns its engine session (`TDataSession`) while active:
// the "Default" session uses the engine's shared session (StartEngine), every
// other session a `TDataSession` of its own. A session owns the temporary
// databases it creates on demand (AcquireDatabase); database components
// declared elsewhere only link to it. The session list owns "Default" and
// frees it (and any session still listed) at program exit, last first.
//
// The session lock. One recursive critical section is shared by all
// sessions; a session counts its own nested entries, so only the outermost
// entry and exit touch the critical section. Entering selects the session's
// engine session as CurrentEngineSession (activating the session first when
// needed). TSessionLock holds an entry for a scope.
//
// States:
//
//            SetActive(true), AcquireDatabase, a session lock
//   inactive ------------------------------------------------> active
//      ^      (OnStartup, "Default" first, engine session made)   |
//      +---------------- SetActive(false), destruction -----------+
//            (databases closed last first: temporary ones freed)
//
// Each session is used by one thread at a time; the list has its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/component.h"
#include "engine/table/data_session.h"
#include "engine/storage/session_settings.h"

namespace rizoda {

class TRIZODADatabase;
class TRIZODASession;

enum TSessionType : std::uint8_t { stLocal, stRemote };
enum TRemoteType : std::uint8_t { rtLAN, rtInternet };

// The engine version every component reports.
inline constexpr const char* kEngineVersion = "3.30";

using TSessionNotifyEvent = std::function<void(TRIZODASession&)>;
// `continue_` starts false; the handler sets it to true when it added the
// password the engine is to retry with.
using TPasswordEvent = std::function<void(TRIZODASession&, bool& continue_)>;
using TRemoteLoginEvent =
    std::function<void(TRIZODASession&, std::string& user, std::string& password)>;
using TRemoteTraceEvent = std::function<void(TRIZODASession&, const std::string& text)>;

// The standard password dialog, installed by the application (the dialog
// needs the GUI). Answers true when the user supplied a password. Without
// one installed, a session without OnPassword answers false.
using TPasswordDialog = std::function<bool(TRIZODASession&)>;
void SetPasswordDialog(TPasswordDialog dialog);

// Components that name a session (databases and table components): an
// automatically named session switches those of its owner to its name.
class TSessionNamedComponent {
 public:
  virtual ~TSessionNamedComponent() = default;
  virtual const std::string& SessionName() const = 0;
  virtual void SetSessionName(const std::string& name) = 0;
};

// The engine session the next engine call works in: the one selected by the
// last session lock, else the engine's shared session (nullptr when the
// engine is not started).
TDataSession* CurrentEngineSession();

class TRIZODASessionList {
 public:
  TRIZODASessionList(const TRIZODASessionList&) = delete;
  TRIZODASessionList& operator=(const TRIZODASessionList&) = delete;

  // The session named `name` (ASCII case ignored), the default session for
  // an empty name, nullptr when there is none.
  TRIZODASession* FindSession(std::string_view name) const;
  // As FindSession; raises "Session name %s is not valid." when not found.
  TRIZODASession& GetSession(std::string_view name) const;
  TRIZODASession& DefaultSession() const { return *FDefault; }
  int Count() const;
  TRIZODASession* Sessions(int index) const;

  // Frees every session, last first (program exit; tests).
  void FreeAllSessions();

 private:
  friend class TRIZODASession;
  friend TRIZODASessionList& Sessions();
  TRIZODASessionList() = default;
  ~TRIZODASessionList();

  void Add(TRIZODASession* session);
  void Remove(TRIZODASession* session);
  // The lowest free automatic-name number, marked taken.
  int TakeAutoNumber();
  void FreeAutoNumber(int number);

  mutable std::recursive_mutex FLock;
  std::vector<TRIZODASession*> FList;
  std::vector<bool> FAutoNumbers;
  TRIZODASession* FDefault = nullptr;
};

// The process's session list, made (with its "Default" session) on first use.
TRIZODASessionList& Sessions();

class TRIZODASession : public dataset::TComponent {
 public:
  // Registers the session in the list (the first one is the default).
  // Raises "This auto-session already exists." when `owner` has a session
  // with AutoSessionName on.
  explicit TRIZODASession(dataset::TComponent* owner = nullptr);
  // Deactivates (errors are lost), frees the databases it owns and leaves the
  // list.
  ~TRIZODASession() override;
  const char* ClassName() const override { return "TRIZODASession"; }

  const char* EngineVersion() const { return kEngineVersion; }
  void SetEngineVersion(std::string_view) {}

  // ---- Activation -----------------------------------------------------------
  bool Active() const { return FEngineSession != nullptr; }
  // Activation: OnStartup, "Session name is missing.", "Default" first, the
  // engine session made and configured; a failure leaves the session
  // inactive. Deactivation: databases closed last first (temporary ones
  // freed), the engine session freed. While loading, only remembered.
  void SetActive(bool active);
  bool IsDefault() const { return FDefault; }
  // The engine session while active, else nullptr.
  TDataSession* EngineSession() const { return FEngineSession; }

  // ---- Names ------------------------------------------------------------------
  const std::string& SessionName() const { return FSessionName; }
  // "Cannot perform this operation on the active auto-session." with
  // AutoSessionName on; "... on an active session." while active; "Session
  // name %s already exists." for a name another session has.
  void SetSessionName(const std::string& name);
  bool AutoSessionName() const { return FAutoSessionName; }
  // On: requires an inactive session and no other session on the owner;
  // names the session "<component name>_<n>" and switches the owner's
  // databases and datasets to it. Off: frees the number.
  void SetAutoSessionName(bool value);
  // Renaming the component renames an automatically named session.
  void SetName(const std::string& name) override;

  // ---- Settings (passed to the engine session) --------------------------------
  bool ForceBufferFlush() const { return FSettings.ForceBufferFlush; }
  void SetForceBufferFlush(bool value);
  bool StrictChangeDetection() const { return FSettings.StrictChangeDetection; }
  void SetStrictChangeDetection(bool value);
  std::uint8_t LockRetryCount() const { return FSettings.LockRetryCount; }
  void SetLockRetryCount(std::uint8_t value);
  std::uint16_t LockWaitTime() const { return static_cast<std::uint16_t>(FSettings.LockWaitTime); }
  // Milliseconds between record-lock attempts, 0 to kMaxLockWaitTime (the
  // engine's 16-bit signed setting); a larger value is refused ("Lock wait
  // time %s is not valid: ...") and the setting stays.
  static constexpr std::uint16_t kMaxLockWaitTime = 32767;
  void SetLockWaitTime(std::uint16_t value);
  TLockProtocol LockProtocol() const { return FSettings.LockProtocol; }
  void SetLockProtocol(TLockProtocol value);
  std::uint16_t ProgressSteps() const {
    return static_cast<std::uint16_t>(FSettings.ProgressSteps);
  }
  // Values above 100 are ignored.
  void SetProgressSteps(std::uint16_t value);
  const std::string& PrivateDir() const { return FPrivateDir; }
  void SetPrivateDir(const std::string& value);
  bool KeepConnections() const { return FKeepConnections; }
  void SetKeepConnections(bool value) { FKeepConnections = value; }

  // ---- Remote settings (stored only; need an inactive session) -----------------
  TSessionType SessionType() const { return FSessionType; }
  void SetSessionType(TSessionType value);
  TRemoteType RemoteType() const { return FRemoteType; }
  void SetRemoteType(TRemoteType value);
  const std::string& RemoteHost() const { return FRemoteHost; }
  void SetRemoteHost(const std::string& value);
  const std::string& RemoteAddress() const { return FRemoteAddress; }
  void SetRemoteAddress(const std::string& value);
  std::int32_t RemotePort() const { return FRemotePort; }
  void SetRemotePort(std::int32_t value);
  const std::string& RemoteService() const { return FRemoteService; }
  void SetRemoteService(const std::string& value);
  bool RemoteTrace() const { return FRemoteTrace; }
  void SetRemoteTrace(bool value);
  const std::string& RemoteUser() const { return FRemoteUser; }
  void SetRemoteUser(const std::string& value);
  const std::string& RemotePassword() const { return FRemotePassword; }
  void SetRemotePassword(const std::string& value);

  // ---- Events ---------------------------------------------------------------------
  TPasswordEvent OnPassword;
  TSessionNotifyEvent OnStartup;
  TRemoteLoginEvent OnRemoteLogin;
  TRemoteTraceEvent OnRemoteTrace;

  // ---- Databases ------------------------------------------------------------------
  // The database of that name, connected, its reference count + 1: an
  // existing one (FindDatabaseByName) or a temporary one made for the name
  // (its directory is the name unless the name is "Memory"). A temporary
  // database that fails to connect is freed and the error passed on.
  TRIZODADatabase& AcquireDatabase(const std::string& name, dataset::TComponent* owner);
  // Reference count - 1 (not below 0); at 0 a database that does not keep
  // its connection is freed (temporary) or disconnected.
  void ReleaseDatabase(TRIZODADatabase& database);
  // A database with HandleShared on owned by `owner` and named `name`, else
  // any of the session named `name` (ASCII case ignored; an empty name
  // matches temporary databases only); nullptr when none.
  TRIZODADatabase* FindDatabaseByName(std::string_view name, dataset::TComponent* owner) const;
  int DatabaseCount() const { return static_cast<int>(FDatabases.size()); }
  TRIZODADatabase* Databases(int index) const {
    return FDatabases.at(static_cast<std::size_t>(index));
  }

  // ---- Table passwords (under the session lock, in the engine session) -----------
  void AddTablePassword(const std::string& password);
  void RemoveTablePassword(const std::string& password);
  void ClearTablePasswords();
  // The engine met a table whose password the session does not know: asks
  // OnPassword, or else the password dialog. True to retry.
  bool AskPassword();

  // ---- Loading from a declaration ---------------------------------------------------
  // Between BeginLoading and Loaded, Active := true is only remembered.
  void BeginLoading() { FLoading = true; }
  void Loaded();
  bool Loading() const { return FLoading; }

  // ---- The session lock ---------------------------------------------------------------
  // Enters (nested entries counted) and selects the engine session,
  // activating the session when needed; a failed activation leaves the lock.
  void EnterLock();
  void LeaveLock();

 private:
  friend class TRIZODADatabase;
  friend class TRIZODASessionList;

  void Activate();
  void Deactivate();
  void ApplySettings();
  void CheckInactive() const;
  void ApplyAutoName();
  void SwitchOwnerComponents();
  // A setting changed: store it, and pass it on at once while active.
  template <typename F>
  void ChangeSetting(F&& change);

  // Database list bookkeeping (TRIZODADatabase calls these).
  void AddDatabase(TRIZODADatabase* database);
  void RemoveDatabase(TRIZODADatabase* database);
  void DatabaseConnected(TRIZODADatabase&) {}
  void DatabaseDisconnected(TRIZODADatabase&) {}

  std::string FSessionName;
  TSessionSettings FSettings;
  std::string FPrivateDir;
  bool FKeepConnections = true;
  bool FAutoSessionName = false;
  bool FAutoRenaming = false;
  int FAutoNumber = -1;
  bool FDefault = false;
  bool FLoading = false;
  bool FStreamedActive = false;
  int FLockCount = 0;

  TSessionType FSessionType = stLocal;
  TRemoteType FRemoteType = rtLAN;
  std::string FRemoteHost;
  std::string FRemoteAddress = "127.0.0.1";
  std::int32_t FRemotePort = 12005;
  std::string FRemoteService;
  bool FRemoteTrace = false;
  std::string FRemoteUser;
  std::string FRemotePassword;

  TDataSession* FEngineSession = nullptr;
  std::unique_ptr<TDataSession> FOwnEngineSession;
  std::vector<TRIZODADatabase*> FDatabases;
};

// Holds one entry of a session's lock for a scope.
class TSessionLock {
 public:
  explicit TSessionLock(TRIZODASession& session) : FSession(session) { FSession.EnterLock(); }
  ~TSessionLock() { FSession.LeaveLock(); }
  TSessionLock(const TSessionLock&) = delete;
  TSessionLock& operator=(const TSessionLock&) = delete;

 private:
  TRIZODASession& FSession;
};

}  // namespace rizoda
