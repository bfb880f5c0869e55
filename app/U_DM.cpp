#include "app/U_DM.h"

#include "app/Mylib.h"
#include "platform/directories.h"

namespace kvlchk {

std::string WorkDir;
std::string AppId;
std::array<std::string, kTableNameCount> TableNames;
std::int32_t TableNameLast = 0;

std::string EnginePrivateDir() {
  return platform::TempDir() + "$$/kvl/";
}

TDM::TDM() {
  DataModuleCreate();
}

void TDM::DataModuleCreate() {
  const std::string private_dir = EnginePrivateDir();
  // Levels that exist already or cannot be made are no reason to stop: the
  // engine reports a missing private directory when it needs one.
  MakeDirPath(private_dir);
  FSessionBBBPrivateDir = private_dir;

  static const char* const kLibraryTables[] = {"Book", "HKN",    "kashibo", "name",
                                               "NDC",  "UKEIRE", "ZAIGEN",  "WK01"};
  for (int i = 0; i < 8; ++i) TableNames[i] = kLibraryTables[i];
  TableNameLast = 7;
}

}  // namespace kvlchk
