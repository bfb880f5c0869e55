#include "app/VersionUp.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/directories.h"
#include "tests/support/scoped_env.h"

namespace kvlchk {
namespace {

TEST(UpdateBaseUrl, TheEnvironmentReplacesTheBuiltInAddress) {
  struct Case {
    std::optional<std::string> env;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, kDefaultUpdateBaseUrl},
      {"", kDefaultUpdateBaseUrl},
      {"http://127.0.0.1:8080/kvl", "http://127.0.0.1:8080/kvl/"},
      {"https://mirror.example/kvl/", "https://mirror.example/kvl/"},
  };
  for (const Case& c : cases) {
    kvltest::ScopedEnv env("KVLCHK_UPDATE_URL", c.env);
    EXPECT_EQ(UpdateBaseUrl(), c.base) << c.env.value_or("(unset)");
    EXPECT_EQ(TVersionUp().BaseUrl, c.base);
  }
  EXPECT_EQ(std::string(kDefaultUpdateBaseUrl).rfind("https://", 0), 0u);
}

TEST(TVersionUp, NamesTheUpdaterBesideTheProgramAndPassesTheProgramsAddress) {
  kvltest::ScopedEnv env("KVLCHK_UPDATE_URL", "http://h/kvl/");
  TVersionUp v;
  EXPECT_EQ(v.ProgramDir, platform::ExeDir());
  EXPECT_EQ(v.UpdaterUrl(), "http://h/kvl/dload.exe");
  EXPECT_EQ(v.Target(), platform::ExeDir() + "dload.exe");
  EXPECT_EQ(v.Params(), "\"http://h/kvl/KVLchk.exe\" \"\"");
}

TEST(TVersionUp, AnUnknownProgramDirectoryDownloadsNothing) {
  TVersionUp v;
  v.BaseUrl = "http://127.0.0.1:1/";
  v.ProgramDir.clear();
  EXPECT_EQ(v.DownloadAndStart(), TVersionUpResult::kDownloadFailed);
}

}  // namespace
}  // namespace kvlchk
