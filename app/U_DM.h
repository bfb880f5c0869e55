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
// and before the check form, and lives until the program ends. The engine's
// private directory is made and kept here at creation; session "BBB" takes it
// over when it starts. GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kvlchk {

inline constexpr int kTableNameCount = 21;

extern std::string WorkDir;
extern std::string AppId;
extern std::array<std::string, kTableNameCount> TableNames;
extern std::int32_t TableNameLast;

// The engine's private directory, where it keeps its temporary files:
// "<temp>/$$/kvl/" (platform::TempDir()), with the trailing separator.
std::string EnginePrivateDir();

class TDM {
 public:
  // Creates the module's components from their declarations, then runs
  // DataModuleCreate.
  TDM();
  TDM(const TDM&) = delete;
  TDM& operator=(const TDM&) = delete;

  // Creation handler: creates the private directory (failures are not
  // reported), stores it for session "BBB", and fills TableNames and
  // TableNameLast.
  void DataModuleCreate();

  // Session "BBB"'s private directory as stored by DataModuleCreate; empty
  // before.
  const std::string& PrivateDir() const { return FSessionBBBPrivateDir; }

 private:
  std::string FSessionBBBPrivateDir;
};

}  // namespace kvlchk
