// The data module and the process-wide settings the windows share.
//
// `WorkDir` is the directory the check table lives in: the current directory
// when the main window was created, fixed for the life of the process.
// `AppId`, `TableNames` and `TableNameLast` are filled for the library
// system's shared unit; this program does not read them.
//
// TDM is the non-visual container that owns the engine sessions "BBB" and
// "WBBB", the databases "AAA" and "WWW" and the library system's table
// components. It is created once by the program entry, after the main window
// and before the check form, and lives until the program ends (one at a time:
// its sessions' names are unique in the process). Its components exist before
// DataModuleCreate runs; the engine's private directory is made there and
// given to session "BBB", which hands it to the engine when it starts.
// Destroying the module deactivates its sessions, closing every table and
// database still open in them. It also installs the table password dialog
// for sessions without an OnPassword handler. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "dataset/component.h"
#include "engine/components/rizoda_database.h"
#include "engine/components/rizoda_session.h"

namespace kvlchk {

inline constexpr int kTableNameCount = 21;

extern std::string WorkDir;
extern std::string AppId;
extern std::array<std::string, kTableNameCount> TableNames;
extern std::int32_t TableNameLast;

// The engine's private directory, where it keeps its temporary files:
// "<temp>/$$/kvl/" (platform::TempDir()), with the trailing separator.
std::string EnginePrivateDir();

class TDM : public dataset::TComponent {
 public:
  // Creates the module's components from their declarations, then runs
  // DataModuleCreate.
  TDM();
  ~TDM() override;

  // Creation handler: creates the private directory (failures are not
  // reported), stores it for session "BBB", and fills TableNames and
  // TableNameLast.
  void DataModuleCreate();

  // Session "BBB"'s private directory as stored by DataModuleCreate; empty
  // before.
  const std::string& PrivateDir() const { return RIZODASession1->PrivateDir(); }

  // Owned by the module (component ownership).
  rizoda::TRIZODASession* RIZODASession1 = nullptr;    // "BBB"
  rizoda::TRIZODASession* RIZODASession2 = nullptr;    // "WBBB"
  rizoda::TRIZODADatabase* RIZODADatabase1 = nullptr;  // "AAA"
  rizoda::TRIZODADatabase* RIZODADatabase2 = nullptr;  // "WWW"

 private:
  void CreateComponents();
};

}  // namespace kvlchk
