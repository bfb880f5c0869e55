// Session and database components: the session list and "Default",
// activation, the session lock, automatic names, settings, temporary
// databases, database names, handle sharing and transactions.
#include "engine/components/rizoda_session.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/database_error.h"
#include "base/engine_error.h"
#include "engine/components/rizoda_database.h"
#include "platform/directories.h"
#include "tests/engine/components/component_test.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace rizoda;
using dataset::TComponent;
using kvltest::ErrorOf;

// A session named `name` owned by the test, gone with it.
std::unique_ptr<TRIZODASession> MakeSession(const std::string& name) {
  // Creating a session adds it to the global list, and destroying it removes it, so the name is
  // free again once the test ends.
  auto s = std::make_unique<TRIZODASession>();
  s->SetSessionName(name);
  return s;
}

// Name lookups ignore case, and the empty name finds the default session. FindSession returns
// nullptr when no session has the name, while GetSession throws.
TEST(SessionList, DefaultSessionExistsAndIsFoundByEmptyName) {
  TRIZODASession& def = Sessions().DefaultSession();
  EXPECT_EQ(def.SessionName(), "Default");
  EXPECT_EQ(def.Name(), "Default");
  EXPECT_TRUE(def.IsDefault());
  EXPECT_EQ(Sessions().FindSession(""), &def);
  EXPECT_EQ(Sessions().FindSession("dEFAULT"), &def);
  EXPECT_EQ(Sessions().FindSession("nope"), nullptr);
  EXPECT_EQ(ErrorOf([] { Sessions().GetSession("nope"); }), "Session name nope is not valid.");
  EXPECT_STREQ(def.EngineVersion(), "3.30");
}

// The count rises by one only while the object is alive and falls back when it leaves the block.
TEST(SessionList, NewSessionsRegisterAndLeave) {
  const int before = Sessions().Count();
  {
    auto s = MakeSession("ListA");
    EXPECT_EQ(Sessions().Count(), before + 1);
    EXPECT_EQ(Sessions().FindSession("lista"), s.get());
    EXPECT_FALSE(s->IsDefault());
  }
  EXPECT_EQ(Sessions().Count(), before);
  EXPECT_EQ(Sessions().FindSession("ListA"), nullptr);
}

TEST(Session, ActivatingAnotherSessionActivatesDefaultFirst) {
  // The default session is switched off first, so activating s has to start it again.
  Sessions().DefaultSession().SetActive(false);
  auto s = MakeSession("ActA");
  std::vector<std::string> order;
  Sessions().DefaultSession().OnStartup = [&](TRIZODASession&) { order.push_back("Default"); };
  s->OnStartup = [&](TRIZODASession&) { order.push_back("ActA"); };
  s->SetActive(true);
  // The default session is global and outlives this test, so its handler must be cleared before
  // the captured order vector goes out of scope.
  Sessions().DefaultSession().OnStartup = nullptr;
  EXPECT_TRUE(Sessions().DefaultSession().Active());
  EXPECT_TRUE(s->Active());
  // OnStartup of the session runs first, then the default session is started.
  EXPECT_EQ(order, (std::vector<std::string>{"ActA", "Default"}));
  // Each session has its own engine session, and the default session uses the engine's global one.
  // Activating s makes its engine session current. Deactivating s makes the default's current
  // again.
  EXPECT_NE(s->EngineSession(), Sessions().DefaultSession().EngineSession());
  EXPECT_EQ(Sessions().DefaultSession().EngineSession(), &rizoda::EngineSession());
  EXPECT_EQ(CurrentEngineSession(), s->EngineSession());
  s->SetActive(false);
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(CurrentEngineSession(), Sessions().DefaultSession().EngineSession());
}

// Both a missing name and an OnStartup that throws leave the session inactive. The startup
// exception reaches the caller unchanged.
TEST(Session, ActivationErrorsLeaveItInactive) {
  TRIZODASession unnamed;
  EXPECT_EQ(ErrorOf([&] { unnamed.SetActive(true); }), "Session name is missing.");
  EXPECT_FALSE(unnamed.Active());

  auto s = MakeSession("ActB");
  s->OnStartup = [](TRIZODASession&) { throw dataset::EDatabaseError("startup refused"); };
  EXPECT_EQ(ErrorOf([&] { s->SetActive(true); }), "startup refused");
  EXPECT_FALSE(s->Active());
}

TEST(Session, SettingsReachTheEngineSessionAndProgressStepsAbove100AreIgnored) {
  auto s = MakeSession("SetA");
  // The defaults are retry count 15, wait time 100, pessimistic locking, 20 progress steps and
  // kept connections.
  EXPECT_EQ(s->LockRetryCount(), 15);
  EXPECT_EQ(s->LockWaitTime(), 100);
  EXPECT_EQ(s->LockProtocol(), lpPessimistic);
  EXPECT_EQ(s->ProgressSteps(), 20);
  EXPECT_TRUE(s->KeepConnections());
  // A value of 101 is dropped and 20 stays, while 100 is taken.
  s->SetProgressSteps(101);
  EXPECT_EQ(s->ProgressSteps(), 20);
  s->SetProgressSteps(100);
  EXPECT_EQ(s->ProgressSteps(), 100);
  s->SetLockRetryCount(3);
  kvltest::TempDir tmp;
  s->SetPrivateDir(tmp.path());
  s->SetActive(true);
  // e refers to the engine session's live settings. The values set before activation were copied
  // in at activation, and changes made while active appear there at once. The buffer sizes are
  // defaults that this test never sets.
  const TSessionSettings& e = s->EngineSession()->Settings();
  EXPECT_EQ(e.LockRetryCount, 3);
  EXPECT_EQ(e.ProgressSteps, 100);
  EXPECT_EQ(s->EngineSession()->PrivateDir(), tmp.dir());
  // While active a change goes through at once.
  s->SetLockWaitTime(7);
  s->SetStrictChangeDetection(true);
  s->SetForceBufferFlush(true);
  s->SetLockProtocol(lpOptimistic);
  EXPECT_EQ(e.LockWaitTime, 7);
  EXPECT_TRUE(e.StrictChangeDetection);
  EXPECT_TRUE(e.ForceBufferFlush);
  EXPECT_EQ(e.LockProtocol, lpOptimistic);
  EXPECT_EQ(e.DataBufferBytes, 16384);
  EXPECT_EQ(e.BlobBufferBytes, 32768);
}

TEST(Session, NamesAndRemoteSettingsNeedAnInactiveSession) {
  auto a = MakeSession("NameA");
  auto b = MakeSession("NameB");
  // Session names clash regardless of case.
  EXPECT_EQ(ErrorOf([&] { b->SetSessionName("namea"); }), "Session name namea already exists.");
  EXPECT_EQ(a->RemoteAddress(), "127.0.0.1");
  EXPECT_EQ(a->RemotePort(), 12005);
  a->SetActive(true);
  const std::string active = "Cannot perform this operation on an active session.";
  // While active, the name, remote port, session type and auto-naming all refuse change with the
  // same message.
  EXPECT_EQ(ErrorOf([&] { a->SetSessionName("Other"); }), active);
  EXPECT_EQ(ErrorOf([&] { a->SetRemotePort(1); }), active);
  EXPECT_EQ(ErrorOf([&] { a->SetSessionType(stRemote); }), active);
  EXPECT_EQ(ErrorOf([&] { a->SetAutoSessionName(true); }), active);
}

TEST(Session, AutomaticNamesTakeTheLowestFreeNumberAndSwitchTheOwnersComponents) {
  TComponent owner;
  auto* s = new TRIZODASession(&owner);
  s->SetName("RIZODASession1");
  auto* db = new TRIZODADatabase(&owner);
  db->SetSessionName("Default");
  // The auto name is the component name plus "_" and the lowest free number, here 1. The database
  // with the same owner is moved from "Default" to the auto-session.
  s->SetAutoSessionName(true);
  EXPECT_EQ(s->SessionName(), "RIZODASession1_1");
  EXPECT_EQ(db->SessionName(), "RIZODASession1_1");
  EXPECT_EQ(db->Session(), s);
  EXPECT_EQ(ErrorOf([&] { s->SetSessionName("X"); }),
            "Cannot perform this operation on the active auto-session.");
  // A second session in an owner that already has an auto-session is refused when it is
  // constructed.
  EXPECT_EQ(ErrorOf([&] { new TRIZODASession(&owner); }), "This auto-session already exists.");

  TComponent owner2;
  auto* s2 = new TRIZODASession(&owner2);
  s2->SetName("Other");
  s2->SetAutoSessionName(true);
  // Number 1 is taken, so the next auto-session gets 2.
  EXPECT_EQ(s2->SessionName(), "Other_2");
  // Renaming the component renames its auto-session and keeps the number.
  s->SetName("Renamed");
  EXPECT_EQ(s->SessionName(), "Renamed_1");
  s->SetAutoSessionName(false);  // frees number 0
  TComponent owner3;
  auto* s3 = new TRIZODASession(&owner3);
  s3->SetName("Third");
  s3->SetAutoSessionName(true);
  // s gave up its number when auto-naming was switched off, so s3 gets the lowest free number, 1.
  EXPECT_EQ(s3->SessionName(), "Third_1");

  TComponent owner4;
  new TRIZODASession(&owner4);
  auto* s4b = new TRIZODASession(&owner4);
  s4b->SetName("Two");
  // When its owner already holds another session, a session cannot become an auto-session.
  EXPECT_EQ(ErrorOf([&] { s4b->SetAutoSessionName(true); }),
            "The active auto-session can be the only active session.");
}

TEST(Session, NestedLockEntriesSelectTheSessionAndActivateIt) {
  auto s = MakeSession("LockA");
  {
    // A lock activates the session and makes its engine session current. A second lock on the same
    // thread nests inside the first.
    TSessionLock outer(*s);
    EXPECT_TRUE(s->Active());
    EXPECT_EQ(CurrentEngineSession(), s->EngineSession());
    TSessionLock inner(*s);
    EXPECT_EQ(CurrentEngineSession(), s->EngineSession());
  }
  // A failed activation does not keep the critical section.
  TRIZODASession unnamed;
  EXPECT_EQ(ErrorOf([&] { TSessionLock lock(unnamed); }), "Session name is missing.");
  // The other thread can take a lock on s and finish before join only if the failed lock above
  // gave the critical section back.
  std::thread other([&] { TSessionLock lock(*s); });
  other.join();
}

TEST(Database, APathAsDatabaseNameGivesOneSharedTemporaryDatabase) {
  kvltest::TempDir tmp;
  auto s = MakeSession("TmpA");
  TComponent form;
  // A path as the name gives a temporary database that the session owns. The second acquire
  // returns the same object and raises its count to 2. Acquiring also activates the session.
  TRIZODADatabase& a = s->AcquireDatabase(tmp.path(), &form);
  TRIZODADatabase& b = s->AcquireDatabase(tmp.path(), &form);
  EXPECT_EQ(&a, &b);
  EXPECT_TRUE(a.Temporary());
  EXPECT_TRUE(a.Connected());
  EXPECT_EQ(a.RefCount(), 2);
  EXPECT_EQ(a.Owner(), s.get());
  EXPECT_EQ(a.Directory()->Path(), tmp.dir());
  EXPECT_TRUE(s->Active());
  s->ReleaseDatabase(a);
  s->ReleaseDatabase(a);
  // The count stops at 0. With KeepConnections on by default, the database stays connected until
  // the session deactivates and removes it.
  s->ReleaseDatabase(a);  // never below 0
  EXPECT_EQ(a.RefCount(), 0);
  EXPECT_TRUE(a.Connected());  // KeepConnections keeps it
  s->SetActive(false);
  EXPECT_EQ(s->DatabaseCount(), 0);  // the temporary database went with the session
}

TEST(Database, EmptyNameUsesTheEngineSessionsDefaultDirectory) {
  auto s = MakeSession("TmpB");
  TRIZODADatabase& db = s->AcquireDatabase("", nullptr);
  EXPECT_TRUE(db.Temporary());
  EXPECT_EQ(db.Directory()->Path(), s->EngineSession()->DefaultDir());
  std::string cwd = platform::GetCurrentDir();
  // The engine's directory path ends with '/', so the working directory gets one added before the
  // compare.
  if (cwd.back() != '/') cwd += '/';
  EXPECT_EQ(db.Directory()->Path(), cwd);
  s->ReleaseDatabase(db);
}

TEST(Database, MemoryNameGivesTheInMemoryStore) {
  auto s = MakeSession("TmpC");
  // The name "memory" gives the in-memory store, which has an empty directory name.
  TRIZODADatabase& db = s->AcquireDatabase("memory", nullptr);
  EXPECT_TRUE(db.Directory()->InMemory());
  EXPECT_EQ(db.DirectoryName(), "");
  s->ReleaseDatabase(db);
}

TEST(Database, WithoutKeepConnectionsTheLastReleaseFreesTheTemporaryDatabase) {
  kvltest::TempDir tmp;
  auto s = MakeSession("TmpD");
  s->SetKeepConnections(false);
  TRIZODADatabase* first = &s->AcquireDatabase(tmp.path(), nullptr);
  EXPECT_FALSE(first->KeepConnection());
  // With KeepConnections off, the last release removes the temporary database. A new acquire of
  // the same path builds a fresh, connected one.
  s->ReleaseDatabase(*first);
  EXPECT_EQ(s->FindDatabaseByName(tmp.path(), nullptr), nullptr);
  EXPECT_EQ(s->DatabaseCount(), 0);
  TRIZODADatabase& again = s->AcquireDatabase(tmp.path(), nullptr);
  EXPECT_TRUE(again.Connected());
  s->ReleaseDatabase(again);
  EXPECT_EQ(s->DatabaseCount(), 0);
}

TEST(Database, AFailedConnectionFreesTheTemporaryDatabase) {
  auto s = MakeSession("TmpE");
  s->OnStartup = [](TRIZODASession&) { throw dataset::EDatabaseError("no start"); };
  // When the session fails to start during an acquire, the error comes out unchanged and no
  // temporary database is left behind.
  EXPECT_EQ(ErrorOf([&] { s->AcquireDatabase("/nowhere", nullptr); }), "no start");
  EXPECT_EQ(s->DatabaseCount(), 0);
}

TEST(Database, NameRules) {
  auto s = MakeSession("NamesA");
  TComponent dm;
  auto* db = new TRIZODADatabase(&dm);
  db->SetSessionName("NamesA");
  EXPECT_EQ(db->Session(), s.get());
  // A path is no name for a database component.
  EXPECT_EQ(ErrorOf([&] { db->SetDatabaseName("/home/lib/Book 0411"); }),
            "Database name /home/lib/Book 0411 is not valid.");
  EXPECT_EQ(ErrorOf([&] { db->Connect(); }), "Database name is missing.");
  db->SetDatabaseName("AAA");
  auto* other = new TRIZODADatabase(&dm);
  other->SetSessionName("NamesA");
  // Database names clash regardless of case.
  EXPECT_EQ(ErrorOf([&] { other->SetDatabaseName("aaa"); }), "Database name aaa already exists.");
  // An unused temporary database of the name gives way.
  kvltest::TempDir tmp;
  // A temporary "WWW" that is released and disconnected gives way, so the component can take the
  // name. Lookups by that name then return the component.
  TRIZODADatabase& temp = s->AcquireDatabase("WWW", nullptr);
  s->ReleaseDatabase(temp);
  temp.Disconnect();
  other->SetDatabaseName("WWW");
  EXPECT_EQ(s->FindDatabaseByName("www", nullptr), other);
  other->SetDirectory(tmp.path());
  other->Connect();
  // The directory and the name are both fixed while the database is connected.
  EXPECT_EQ(ErrorOf([&] { other->SetDirectory("/x"); }),
            "Cannot perform this operation on an open database.");
  EXPECT_EQ(ErrorOf([&] { other->SetDatabaseName("Z"); }),
            "Cannot perform this operation on an open database.");
  // A component database is found by its name and only disconnected when
  // the session deactivates.
  EXPECT_EQ(&s->AcquireDatabase("www", &dm), other);
  // Deactivating the session disconnects the component but keeps it registered by name.
  s->SetActive(false);
  EXPECT_FALSE(other->Connected());
  EXPECT_EQ(s->FindDatabaseByName("WWW", nullptr), other);
}

TEST(Database, UnknownSessionName) {
  TRIZODADatabase db;
  db.SetDatabaseName("X");
  db.SetSessionName("NoSuchSession");
  // No session has that name, so Session() is null, Connect fails and the database stays
  // disconnected.
  EXPECT_EQ(db.Session(), nullptr);
  EXPECT_EQ(ErrorOf([&] { db.Connect(); }), "Session name NoSuchSession is not valid.");
  EXPECT_FALSE(db.Connected());
}

TEST(Database, KeepConnectionOffOnAnUnusedDatabaseDisconnects) {
  kvltest::TempDir tmp;
  auto s = MakeSession("KeepA");
  TRIZODADatabase db(s.get());
  db.SetDatabaseName("K");
  db.SetDirectory(tmp.path());
  db.SetConnected(true);
  EXPECT_TRUE(db.Connected());
  // Switching KeepConnection off on a connected database that nothing uses disconnects it
  // immediately.
  db.SetKeepConnection(false);
  EXPECT_FALSE(db.Connected());
}

TEST(Database, SharedHandlesBorrowAndTheLenderTakesBorrowersAlong) {
  kvltest::TempDir tmp;
  auto s = MakeSession("ShareA");
  TComponent f1, f2;
  auto* a = new TRIZODADatabase(&f1);
  auto* b = new TRIZODADatabase(&f2);
  // Both components use the name S under different owners, with shared handles on.
  for (TRIZODADatabase* db : {a, b}) {
    db->SetSessionName("ShareA");
    db->SetHandleShared(true);
    db->SetDatabaseName("S");
    db->SetDirectory(tmp.path());
  }
  // a connects first and lends its directory; b then borrows it, so the engine opens only one
  // directory.
  a->Connect();
  b->Connect();
  EXPECT_FALSE(a->HandleBorrowed());
  EXPECT_TRUE(b->HandleBorrowed());
  EXPECT_EQ(a->Directory(), b->Directory());
  EXPECT_EQ(s->FindDatabaseByName("S", &f2), b);
  EXPECT_EQ(s->EngineSession()->DirectoryCount(), 1u);
  // The borrower cannot outlive the lender's directory.
  a->Disconnect();
  EXPECT_FALSE(b->Connected());
  EXPECT_EQ(s->EngineSession()->DirectoryCount(), 0u);
}

TEST(Database, Transactions) {
  kvltest::TempDir tmp;
  auto s = MakeSession("TrA");
  TRIZODADatabase db(s.get());
  db.SetDatabaseName("T");
  db.SetDirectory(tmp.path());
  // Starting a transaction needs a connected database, and Commit and Rollback need an active
  // transaction. A second StartTransaction is refused, and Commit or Rollback ends the
  // transaction.
  EXPECT_EQ(ErrorOf([&] { db.StartTransaction(); }),
            "Cannot perform this operation on a closed database.");
  EXPECT_EQ(ErrorOf([&] { db.Commit(); }), "Database T has no active transaction.");
  db.Connect();
  db.StartTransaction();
  EXPECT_TRUE(db.InTransaction());
  EXPECT_EQ(ErrorOf([&] { db.StartTransaction(); }),
            "Database T already has an active transaction.");
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ(ErrorOf([&] { db.Rollback(); }), "Database T has no active transaction.");
  db.StartTransaction();
  db.Rollback();
  EXPECT_FALSE(db.InTransaction());
}

TEST(Session, TablePasswordsReachTheEngineSessionAndTheCallbackAnswers) {
  auto s = MakeSession("PwA");
  // Passwords pass straight through to the engine session, and ClearTablePasswords empties its
  // list.
  s->AddTablePassword("secret");
  EXPECT_TRUE(s->EngineSession()->PasswordKnown("secret"));
  s->RemoveTablePassword("secret");
  EXPECT_FALSE(s->EngineSession()->PasswordKnown("secret"));
  s->AddTablePassword("a");
  s->ClearTablePasswords();
  EXPECT_TRUE(s->EngineSession()->Passwords().empty());

  EXPECT_FALSE(s->AskPassword());  // no handler, no dialog
  int dialogs = 0;
  // The password dialog is global. It is called when the session has no handler, and its result
  // becomes AskPassword's result.
  SetPasswordDialog([&](TRIZODASession& asked) {
    ++dialogs;
    asked.AddTablePassword("fromdialog");
    return true;
  });
  EXPECT_TRUE(s->AskPassword());
  EXPECT_EQ(dialogs, 1);
  bool handler_saw = true;
  // The handler is called with go set to false, and its answer is returned without the dialog
  // being shown.
  s->OnPassword = [&](TRIZODASession&, bool& go) {
    handler_saw = go;
    go = false;
  };
  EXPECT_FALSE(s->AskPassword());
  EXPECT_FALSE(handler_saw);  // asked with continue = false
  EXPECT_EQ(dialogs, 1);      // the handler replaces the dialog
  // The global dialog is cleared so that later tests do not call into this test's captures.
  SetPasswordDialog(nullptr);
}

TEST(Session, ActiveWhileLoadingIsAppliedAfterwards) {
  auto s = MakeSession("LoadA");
  // A SetActive made between BeginLoading and Loaded is held back and applied by Loaded.
  s->BeginLoading();
  s->SetActive(true);
  EXPECT_FALSE(s->Active());
  s->Loaded();
  EXPECT_TRUE(s->Active());
}

}  // namespace
