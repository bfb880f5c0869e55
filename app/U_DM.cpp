#include "app/U_DM.h"

#include "app/Mylib.h"
#include "app/RIZODAPw.h"
#include "platform/directories.h"

namespace kvlchk {

std::string WorkDir;
std::string AppId;
std::array<std::string, kTableNameCount> TableNames;
std::int32_t TableNameLast = 0;

std::string EnginePrivateDir() {
  return platform::TempDir() + "$$/kvl/";
}

namespace {

// The password dialog works on the session's passwords.
class TSessionPasswords : public TTablePasswords {
 public:
  explicit TSessionPasswords(rizoda::TRIZODASession& session) : FSession(session) {}
  void AddTablePassword(const std::string& password) override {
    FSession.AddTablePassword(password);
  }
  void RemoveTablePassword(const std::string& password) override {
    FSession.RemoveTablePassword(password);
  }
  void ClearTablePasswords() override { FSession.ClearTablePasswords(); }

 private:
  rizoda::TRIZODASession& FSession;
};

}  // namespace

TDM::TDM() {
  SetName("DM");
  rizoda::SetPasswordDialog([](rizoda::TRIZODASession& session) {
    TSessionPasswords passwords(session);
    return ShowPasswordDialog(passwords);
  });
  CreateComponents();
  DataModuleCreate();
}

TDM::~TDM() {
  // The sessions deactivate while the module still exists.
  DestroyComponents();
}

void TDM::CreateComponents() {
  using rizoda::TRIZODADatabase;
  using rizoda::TRIZODASession;
  // Both sessions are local; their remote settings are stored only.
  const auto make_session = [this](const char* name, const char* session_name) {
    auto* s = new TRIZODASession(this);
    s->SetName(name);
    s->SetSessionName(session_name);
    s->SetSessionType(rizoda::stLocal);
    s->SetLockRetryCount(15);
    s->SetLockWaitTime(100);
    s->SetLockProtocol(rizoda::lpPessimistic);
    s->SetProgressSteps(20);
    s->SetRemoteAddress("127.0.0.1");
    s->SetRemotePort(12005);
    return s;
  };
  RIZODASession1 = make_session("RIZODASession1", "BBB");
  RIZODASession1->SetRemoteType(rizoda::rtLAN);
  RIZODASession1->SetRemoteTrace(false);
  RIZODASession2 = make_session("RIZODASession2", "WBBB");

  // Neither database is ever connected by this program.
  RIZODADatabase1 = new TRIZODADatabase(this);
  RIZODADatabase1->SetName("RIZODADatabase1");
  RIZODADatabase1->SetSessionName("BBB");
  RIZODADatabase1->SetDatabaseName("AAA");
  RIZODADatabase1->SetDirectory("/Book 0411");
  RIZODADatabase2 = new TRIZODADatabase(this);
  RIZODADatabase2->SetName("RIZODADatabase2");
  RIZODADatabase2->SetSessionName("WBBB");
  RIZODADatabase2->SetDatabaseName("WWW");
}

void TDM::DataModuleCreate() {
  const std::string private_dir = EnginePrivateDir();
  // Levels that exist already or cannot be made are no reason to stop: the
  // engine reports a missing private directory when it needs one.
  MakeDirPath(private_dir);
  RIZODASession1->SetPrivateDir(private_dir);

  static const char* const kLibraryTables[] = {"Book", "HKN",    "kashibo", "name",
                                               "NDC",  "UKEIRE", "ZAIGEN",  "WK01"};
  for (int i = 0; i < 8; ++i) TableNames[i] = kLibraryTables[i];
  TableNameLast = 7;
}

}  // namespace kvlchk
