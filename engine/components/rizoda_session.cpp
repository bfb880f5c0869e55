/*
 * Holds the process-wide session state: one recursive mutex for engine calls, the currently
 * selected engine session, the password dialog, and the lazily built session list with its default
 * session and automatic-name numbers. A session becomes active by taking either the engine's
 * shared session (the default session) or a TDataSession of its own, and then copying its stored
 * settings into it. EnterLock and LeaveLock count nested entries per session; only the outermost
 * entry locks or unlocks the shared mutex, and each entry selects the session's engine session as
 * current. Databases are reference-counted through AcquireDatabase and ReleaseDatabase; on
 * deactivation, temporary ones that the session owns are deleted and the rest are disconnected,
 * last first.
 */
#include "engine/components/rizoda_session.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/database_error.h"
#include "dataset/text_utils.h"
#include "base/engine_error.h"
#include "engine/components/component_messages.h"
#include "engine/components/rizoda_database.h"

namespace rizoda {

using dataset::DatabaseError;

namespace {

// The critical section every engine call of every session runs under.
std::recursive_mutex& SessionCriticalSection() {
  // Function-local statics are built on first use, so each exists before any caller needs it,
  // whatever the static initialization order.
  static std::recursive_mutex section;
  return section;
}

TDataSession*& SelectedEngineSession() {
  static TDataSession* selected = nullptr;
  return selected;
}

TPasswordDialog& PasswordDialogSlot() {
  static TPasswordDialog dialog;
  return dialog;
}

constexpr const char* kDefaultSessionName = "Default";

}  // namespace

void SetPasswordDialog(TPasswordDialog dialog) {
  PasswordDialogSlot() = std::move(dialog);
}

TDataSession* CurrentEngineSession() {
  std::lock_guard<std::recursive_mutex> lock(SessionCriticalSection());
  if (SelectedEngineSession()) return SelectedEngineSession();
  // No session selected: fall back to the shared engine session if the engine is running, else
  // nullptr.
  return EngineStarted() ? &EngineSession() : nullptr;
}

// ---- The session list ---------------------------------------------------------------

std::atomic<TRIZODASessionList*> gSessionList{nullptr};

// The list from inside: while "Default" is being made, Sessions() must not
// be entered again.
TRIZODASessionList& List() {
  TRIZODASessionList* list = gSessionList.load();
  // Inside the call_once below, gSessionList is already stored before the default session's
  // constructor calls List(). List therefore never reenters Sessions(), which would block on the
  // same once_flag.
  return list ? *list : Sessions();
}

TRIZODASessionList& Sessions() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The engine's shared session and its mutex are made first, so they are
    // destroyed after the list frees its sessions at exit.
    (void)EngineStarted();
    gSessionList.store(new TRIZODASessionList);
    // The constructor adds this session through List().Add; being first, it becomes FDefault.
    // FreeAllSessions later deletes it.
    auto* session = new TRIZODASession(nullptr);  // the first: the default session
    session->SetName(kDefaultSessionName);
    session->SetSessionName(kDefaultSessionName);
    // Built after EngineStarted's statics, so it is destroyed before them at exit and frees the
    // sessions while the engine still exists.
    static struct TFinaliser {
      ~TFinaliser() { gSessionList.load()->FreeAllSessions(); }
    } finaliser;
  });
  return *gSessionList.load();
}

TRIZODASessionList::~TRIZODASessionList() = default;

void TRIZODASessionList::Add(TRIZODASession* session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Whichever session is added while FDefault is null becomes the default, including the first one
  // added after the default was removed.
  if (!FDefault) {
    FDefault = session;
    session->FDefault = true;
  }
  FList.push_back(session);
}

void TRIZODASessionList::Remove(TRIZODASession* session) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  std::erase(FList, session);
  if (FDefault == session) FDefault = nullptr;
}

TRIZODASession* TRIZODASessionList::FindSession(std::string_view name) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // An empty name returns the default, which may be nullptr after the default has been removed.
  if (name.empty()) return FDefault;
  for (TRIZODASession* s : FList)
    if (dataset::SameText(s->SessionName(), name)) return s;
  return nullptr;
}

TRIZODASession& TRIZODASessionList::GetSession(std::string_view name) const {
  TRIZODASession* s = FindSession(name);
  if (!s) DatabaseError(FormatMessage(msg::kInvalidSessionName, name));
  return *s;
}

int TRIZODASessionList::Count() const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  return static_cast<int>(FList.size());
}

TRIZODASession* TRIZODASessionList::Sessions(int index) const {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // at() throws std::out_of_range for a bad index.
  return FList.at(static_cast<std::size_t>(index));
}

void TRIZODASessionList::FreeAllSessions() {
  for (;;) {
    TRIZODASession* last = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(FLock);
      if (FList.empty()) return;
      // The last session is taken under the lock but deleted outside it; its destructor removes it
      // through Remove, so the loop shrinks FList until it is empty.
      last = FList.back();
    }
    delete last;  // leaves the list in its destructor
  }
}

int TRIZODASessionList::TakeAutoNumber() {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Returns the lowest free slot: with [taken, free, taken], 1 is returned; when none is free, a
  // new slot is appended.
  for (std::size_t i = 0; i < FAutoNumbers.size(); ++i)
    if (!FAutoNumbers[i]) {
      FAutoNumbers[i] = true;
      return static_cast<int>(i);
    }
  FAutoNumbers.push_back(true);
  return static_cast<int>(FAutoNumbers.size() - 1);
}

void TRIZODASessionList::FreeAutoNumber(int number) {
  std::lock_guard<std::recursive_mutex> lock(FLock);
  // Negative or unknown numbers are ignored, so freeing -1 is harmless.
  if (number >= 0 && static_cast<std::size_t>(number) < FAutoNumbers.size())
    FAutoNumbers[static_cast<std::size_t>(number)] = false;
}

// ---- The session ----------------------------------------------------------------------

TRIZODASession::TRIZODASession(dataset::TComponent* owner) : dataset::TComponent(owner) {
  if (owner) {
    for (int i = 0; i < owner->ComponentCount(); ++i) {
      auto* other = dynamic_cast<TRIZODASession*>(owner->Components(i));
      // Only an auto-named sibling blocks construction; other sessions on the same owner are
      // allowed.
      if (other && other != this && other->AutoSessionName())
        DatabaseError(msg::kAutoSessionExists);
    }
  }
  // "Default" is made while the list is being made and registers directly.
  List().Add(this);
}

TRIZODASession::~TRIZODASession() {
  SetDestroying();
  try {
    // Errors are lost here; teardown continues regardless.
    Deactivate();
  } catch (...) {
  }
  // Databases linked from elsewhere forget this session; owned ones go with
  // the components.
  for (TRIZODADatabase* db : std::vector<TRIZODADatabase*>(FDatabases))
    if (db->Owner() != this) db->LinkSession(nullptr);
  DestroyComponents();
  // The number is returned before leaving the list, so a later session can reuse it.
  if (FAutoNumber >= 0) List().FreeAutoNumber(FAutoNumber);
  List().Remove(this);
}

void TRIZODASession::CheckInactive() const {
  if (Active()) DatabaseError(msg::kSessionActive);
}

template <typename F>
void TRIZODASession::ChangeSetting(F&& change) {
  // Inactive: only the stored value changes. Active: under the session lock, the value is stored
  // and all settings are copied to the engine session at once.
  if (!Active()) {
    change();
    return;
  }
  TSessionLock lock(*this);
  change();
  ApplySettings();
}

void TRIZODASession::SetActive(bool active) {
  if (FLoading) {
    // While loading, the request is only remembered; Loaded applies a remembered true.
    FStreamedActive = active;
    return;
  }
  if (active == Active()) return;
  if (active)
    Activate();
  else
    Deactivate();
}

void TRIZODASession::Loaded() {
  FLoading = false;
  if (FStreamedActive) SetActive(true);
}

void TRIZODASession::Activate() {
  // OnStartup runs before the name check and before the mutex is taken. It may activate the
  // session itself, which the check below catches.
  if (OnStartup) OnStartup(*this);
  if (FSessionName.empty()) DatabaseError(msg::kSessionNameMissing);
  // A non-default session activates the default one first.
  if (!FDefault) List().DefaultSession().SetActive(true);
  std::lock_guard<std::recursive_mutex> lock(SessionCriticalSection());
  if (Active()) return;  // OnStartup may have activated it
  try {
    if (FDefault) {
      StartEngine();
      FEngineSession = &rizoda::EngineSession();
    } else {
      FOwnEngineSession = std::make_unique<TDataSession>();
      FEngineSession = FOwnEngineSession.get();
    }
    ApplySettings();
    SelectedEngineSession() = FEngineSession;
  } catch (...) {
    try {
      Deactivate();
    } catch (...) {
    }
    throw;
  }
}

void TRIZODASession::ApplySettings() {
  if (!FEngineSession) return;
  FEngineSession->SetPrivateDir(FPrivateDir);
  TSessionSettings& s = FEngineSession->Settings();
  s.StrictChangeDetection = FSettings.StrictChangeDetection;
  s.ForceBufferFlush = FSettings.ForceBufferFlush;
  s.LockRetryCount = FSettings.LockRetryCount;
  s.LockWaitTime = FSettings.LockWaitTime;
  s.LockProtocol = FSettings.LockProtocol;
  s.ProgressSteps = FSettings.ProgressSteps;
  // The five buffer limits: records (bytes, count), index pages, BLOB blocks
  // (bytes, count).
  s.DataBufferBytes = 16384;
  s.DataBufferRecords = 8192;
  s.IndexBufferBytes = 16384;
  s.BlobBufferBytes = 32768;
  s.BlobBufferBlocks = 8192;
}

void TRIZODASession::Deactivate() {
  std::lock_guard<std::recursive_mutex> lock(SessionCriticalSection());
  // Selecting this engine session first keeps the database disconnects below in it.
  if (FEngineSession) SelectedEngineSession() = FEngineSession;
  std::exception_ptr first;
  // Last first; freeing a temporary database removes it from the list.
  const std::vector<TRIZODADatabase*> databases(FDatabases.rbegin(), FDatabases.rend());
  for (TRIZODADatabase* db : databases) {
    // Skips databases that are no longer listed, such as ones removed by an earlier deletion in
    // this loop.
    if (std::find(FDatabases.begin(), FDatabases.end(), db) == FDatabases.end()) continue;
    try {
      if (db->Temporary() && !db->Destroying() && db->Owner() == this)
        delete db;
      else
        db->Disconnect();
    } catch (...) {
      if (!first) first = std::current_exception();
      // Only the first error is kept. The failed database's directory pointer, borrowed flag and
      // reference count are cleared so it holds nothing from the engine session released below,
      // and the loop goes on to the remaining databases.
      db->FDirectory = nullptr;  // the engine session below frees it
      db->FBorrowed = false;
      db->FRefCount = 0;
    }
  }
  if (FEngineSession) {
    if (SelectedEngineSession() == FEngineSession) SelectedEngineSession() = nullptr;
    FEngineSession = nullptr;
    if (FDefault) {
      // The default session stops the shared engine. Any other session frees its own engine
      // session and reselects the default's engine session if the default is active.
      StopEngine();
    } else {
      FOwnEngineSession.reset();
      if (TRIZODASession* def = List().FindSession({}); def && def->Active())
        SelectedEngineSession() = def->EngineSession();
    }
  }
  // The error is raised only after full teardown, so the session is inactive even then.
  if (first) std::rethrow_exception(first);
}

// ---- The session lock -------------------------------------------------------------------

void TRIZODASession::EnterLock() {
  // Only the outermost entry takes the shared mutex; nested entries just count.
  if (FLockCount > 0) {
    ++FLockCount;
  } else {
    SessionCriticalSection().lock();
    ++FLockCount;
  }
  try {
    if (Active())
      SelectedEngineSession() = FEngineSession;
    else
      SetActive(true);
  } catch (...) {
    // Undoes this entry so the count and the mutex stay balanced when activation fails.
    LeaveLock();
    throw;
  }
}

void TRIZODASession::LeaveLock() {
  // A surplus LeaveLock is ignored rather than unlocking a mutex this session does not hold.
  if (FLockCount <= 0) return;
  if (--FLockCount == 0) SessionCriticalSection().unlock();
}

// ---- Names --------------------------------------------------------------------------------

void TRIZODASession::SetSessionName(const std::string& name) {
  // This check comes before the equality test, so even reassigning the same name raises while the
  // session is auto-named; ApplyAutoName passes by setting FAutoRenaming.
  if (FAutoSessionName && !FAutoRenaming) DatabaseError(msg::kAutoSessionActive);
  if (name == FSessionName) return;
  CheckInactive();
  // The empty name skips the duplicate check; Activate later refuses it.
  if (!name.empty()) {
    TRIZODASession* other = List().FindSession(name);
    if (other && other != this) DatabaseError(FormatMessage(msg::kDuplicateSessionName, name));
  }
  FSessionName = name;
}

void TRIZODASession::SetAutoSessionName(bool value) {
  if (value == FAutoSessionName) return;
  if (value) {
    CheckInactive();
    if (Owner()) {
      for (int i = 0; i < Owner()->ComponentCount(); ++i) {
        auto* other = dynamic_cast<TRIZODASession*>(Owner()->Components(i));
        // Any other session on the owner blocks this, whether auto-named or not.
        if (other && other != this) DatabaseError(msg::kAutoSessionExclusive);
      }
    }
    FAutoSessionName = true;
    ApplyAutoName();
  } else {
    FAutoSessionName = false;
    // Turning it off keeps the current name and only frees the number.
    if (FAutoNumber >= 0) List().FreeAutoNumber(FAutoNumber);
    FAutoNumber = -1;
  }
}

void TRIZODASession::ApplyAutoName() {
  if (FAutoNumber < 0) FAutoNumber = List().TakeAutoNumber();
  FAutoRenaming = true;
  try {
    // The number is reused across renames. For a component named "S" holding number 0, the name is
    // "S_1".
    SetSessionName(Name() + "_" + std::to_string(FAutoNumber + 1));
  } catch (...) {
    // The flag is reset even on failure, so outside renames stay blocked.
    FAutoRenaming = false;
    throw;
  }
  FAutoRenaming = false;
  SwitchOwnerComponents();
}

void TRIZODASession::SwitchOwnerComponents() {
  if (!Owner()) return;
  for (int i = 0; i < Owner()->ComponentCount(); ++i) {
    auto* named = dynamic_cast<TSessionNamedComponent*>(Owner()->Components(i));
    if (named && named->SessionName() != FSessionName) named->SetSessionName(FSessionName);
  }
}

void TRIZODASession::SetName(const std::string& name) {
  dataset::TComponent::SetName(name);
  // The base rename comes first, so the new automatic name uses the new component name.
  if (FAutoSessionName) ApplyAutoName();
}

// ---- Settings -------------------------------------------------------------------------------

void TRIZODASession::SetForceBufferFlush(bool value) {
  if (value == FSettings.ForceBufferFlush) return;
  ChangeSetting([&] { FSettings.ForceBufferFlush = value; });
}

void TRIZODASession::SetStrictChangeDetection(bool value) {
  if (value == FSettings.StrictChangeDetection) return;
  ChangeSetting([&] { FSettings.StrictChangeDetection = value; });
}

void TRIZODASession::SetLockRetryCount(std::uint8_t value) {
  if (value == FSettings.LockRetryCount) return;
  ChangeSetting([&] { FSettings.LockRetryCount = value; });
}

// The engine keeps the wait in 16 signed bits: a larger value would wrap
// negative and not wait at all.
void TRIZODASession::SetLockWaitTime(std::uint16_t value) {
  // For example, 40000 is refused and the setting is kept, while 32767 is accepted.
  if (value > kMaxLockWaitTime) {
    DatabaseError(FormatMessage(msg::kInvalidLockWaitTime, std::to_string(value)));
  }
  if (value == LockWaitTime()) return;
  ChangeSetting([&] { FSettings.LockWaitTime = static_cast<std::int16_t>(value); });
}

void TRIZODASession::SetLockProtocol(TLockProtocol value) {
  if (value == FSettings.LockProtocol) return;
  ChangeSetting([&] { FSettings.LockProtocol = value; });
}

void TRIZODASession::SetProgressSteps(std::uint16_t value) {
  // A value above 100 is dropped silently: 150 leaves the setting as it was.
  if (value > 100 || value == ProgressSteps()) return;
  ChangeSetting([&] { FSettings.ProgressSteps = static_cast<std::int16_t>(value); });
}

void TRIZODASession::SetPrivateDir(const std::string& value) {
  if (value == FPrivateDir) return;
  ChangeSetting([&] { FPrivateDir = value; });
}

void TRIZODASession::SetSessionType(TSessionType value) {
  if (value == FSessionType) return;
  CheckInactive();
  FSessionType = value;
}

void TRIZODASession::SetRemoteType(TRemoteType value) {
  if (value == FRemoteType) return;
  CheckInactive();
  FRemoteType = value;
}

// Expands to setters that ignore an unchanged value, raise while active, and are never passed to
// the engine.
#define KVL_REMOTE_SETTER(Method, Member, Type) \
  void TRIZODASession::Method(Type value) {     \
    if (value == Member) return;                \
    CheckInactive();                            \
    Member = value;                             \
  }
KVL_REMOTE_SETTER(SetRemoteHost, FRemoteHost, const std::string&)
KVL_REMOTE_SETTER(SetRemoteAddress, FRemoteAddress, const std::string&)
KVL_REMOTE_SETTER(SetRemotePort, FRemotePort, std::int32_t)
KVL_REMOTE_SETTER(SetRemoteService, FRemoteService, const std::string&)
KVL_REMOTE_SETTER(SetRemoteTrace, FRemoteTrace, bool)
KVL_REMOTE_SETTER(SetRemoteUser, FRemoteUser, const std::string&)
KVL_REMOTE_SETTER(SetRemotePassword, FRemotePassword, const std::string&)
#undef KVL_REMOTE_SETTER

// ---- Databases -------------------------------------------------------------------------------

void TRIZODASession::AddDatabase(TRIZODADatabase* database) {
  // Duplicate registrations are ignored.
  if (std::find(FDatabases.begin(), FDatabases.end(), database) == FDatabases.end())
    FDatabases.push_back(database);
}

void TRIZODASession::RemoveDatabase(TRIZODADatabase* database) {
  std::erase(FDatabases, database);
}

TRIZODADatabase* TRIZODASession::FindDatabaseByName(std::string_view name,
                                                    dataset::TComponent* owner) const {
  // The first pass matches shared-handle databases of this owner by exact name; the second accepts
  // any listed database by SameDatabaseName but skips unnamed non-temporary ones.
  for (TRIZODADatabase* db : FDatabases)
    if (db->HandleShared() && db->Owner() == owner && db->DatabaseName() == name) return db;
  for (TRIZODADatabase* db : FDatabases) {
    if (!SameDatabaseName(db->DatabaseName(), name)) continue;
    if (db->DatabaseName().empty() && !db->Temporary()) continue;
    return db;
  }
  return nullptr;
}

TRIZODADatabase& TRIZODASession::AcquireDatabase(const std::string& name,
                                                 dataset::TComponent* owner) {
  // The lock activates the session if it is inactive.
  TSessionLock lock(*this);
  TRIZODADatabase* db = FindDatabaseByName(name, owner);
  std::unique_ptr<TRIZODADatabase> made;
  if (!db) {
    made = std::make_unique<TRIZODADatabase>(this);
    made->FTemporary = true;
    made->SetDatabaseName(name);
    // "Memory", in any ASCII case, gets no directory.
    if (!dataset::SameText(name, "Memory")) made->SetDirectory(name);
    made->SetKeepConnection(FKeepConnections);
    db = made.get();
  }
  // The count goes up only after a successful Connect; if Connect raises, `made` deletes the new
  // database.
  db->Connect();  // a made database that fails is freed by `made`
  made.release();
  ++db->FRefCount;
  return *db;
}

void TRIZODASession::ReleaseDatabase(TRIZODADatabase& database) {
  // The count never drops below 0. A database still referenced, or one that keeps its connection,
  // stays as it is.
  if (database.FRefCount > 0) --database.FRefCount;
  if (database.FRefCount > 0 || database.KeepConnection()) return;
  if (database.Temporary()) {
    // A temporary database already being destroyed or disconnecting is not deleted again.
    if (!database.Destroying() && !database.FDisconnecting) delete &database;
  } else {
    database.Disconnect();
  }
}

// ---- Table passwords ---------------------------------------------------------------------------

void TRIZODASession::AddTablePassword(const std::string& password) {
  TSessionLock lock(*this);
  // The lock activates the session first, so FEngineSession is set here; if activation fails, the
  // lock raises before this line.
  FEngineSession->AddPassword(password);
}

void TRIZODASession::RemoveTablePassword(const std::string& password) {
  TSessionLock lock(*this);
  FEngineSession->RemovePassword(password);
}

void TRIZODASession::ClearTablePasswords() {
  TSessionLock lock(*this);
  FEngineSession->RemoveAllPasswords();
}

bool TRIZODASession::AskPassword() {
  // OnPassword takes precedence over the installed dialog; with neither, the answer is false.
  if (OnPassword) {
    bool continue_ = false;
    OnPassword(*this, continue_);
    return continue_;
  }
  if (PasswordDialogSlot()) return PasswordDialogSlot()(*this);
  return false;
}

}  // namespace rizoda
