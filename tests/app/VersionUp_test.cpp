/*
 * Tests how the updater finds and fetches its downloader. The base address comes from
 * KVLCHK_UPDATE_URL when it is set and non-empty, and from a built-in https default otherwise; a
 * missing trailing slash is added. The downloader is named beside the program, or in the user's
 * data directory when the program runs from its installed directory. A download is made only from
 * https or a loopback host, redirects included, and a refused one leaves the existing file as it
 * was.
 */
#include "app/VersionUp.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/directories.h"
#include "tests/support/http_server.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace kvlchk {
namespace {

TEST(UpdateBaseUrl, TheEnvironmentReplacesTheBuiltInAddress) {
  struct Case {
    std::optional<std::string> env;
    std::string base;
  };
  // Unset and empty both fall back to the default; a missing slash is added and a present one is
  // kept.
  const Case cases[] = {
      {std::nullopt, kDefaultUpdateBaseUrl},
      {"", kDefaultUpdateBaseUrl},
      {"http://127.0.0.1:8080/kvl", "http://127.0.0.1:8080/kvl/"},
      {"https://mirror.example/kvl/", "https://mirror.example/kvl/"},
  };
  for (const Case& c : cases) {
    // The variable is set, or unset for nullopt, for one pass of the loop.
    kvltest::ScopedEnv env("KVLCHK_UPDATE_URL", c.env);
    EXPECT_EQ(UpdateBaseUrl(), c.base) << c.env.value_or("(unset)");
    // A new TVersionUp takes the same base when it is built.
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
  // The program's own address is the first quoted argument, followed by an empty quoted one.
  EXPECT_EQ(v.Params(), "\"http://h/kvl/KVLchk.exe\" \"\"");
}

TEST(TVersionUp, AnUnknownProgramDirectoryDownloadsNothing) {
  TVersionUp v;
  v.BaseUrl = "http://127.0.0.1:1/";
  // With no program directory the call reports a failed download.
  v.ProgramDir.clear();
  EXPECT_EQ(v.DownloadAndStart(), TVersionUpResult::kDownloadFailed);
}

TEST(UpdateUrlAllowed, HttpsOrAServerOnThisMachine) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://update.example/kvl/dload.exe", true},
      {"HTTPS://update.example/dload.exe", true},
      {"http://update.example/kvl/dload.exe", false},
      {"http://127.0.0.1:8080/kvl/dload.exe", true},
      {"http://127.0.0.1/dload.exe", true},
      {"http://LocalHost:1/dload.exe", true},
      {"http://[::1]:8080/dload.exe", true},
      {"http://127.0.0.1.example/dload.exe", false},
      {"http://localhost.example:80/dload.exe", false},
      {"http://127.0.0.1@update.example/dload.exe", false},
      {"http://user@127.0.0.1/dload.exe", false},
      {"ftp://127.0.0.1/dload.exe", false},
      {"file:///tmp/dload.exe", false},
      {"127.0.0.1/dload.exe", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(UpdateUrlAllowed(c.url), c.allowed) << c.url;
}

TEST(TVersionUp, AProgramIsNotFetchedOverPlainHttpFromElsewhere) {
  kvltest::TempDir program;
  kvltest::THttpServer server;
  kvltest::WriteFileBytes(program.File("dload.exe"), "an earlier updater");
  TVersionUp v;
  v.ProgramDir = program.dir();
  // Refused before any connection: the address is plain http to another host.
  v.BaseUrl = "http://update.example.invalid/kvl/";
  EXPECT_EQ(v.DownloadAndStart(), TVersionUpResult::kDownloadFailed);
  // A local server that redirects to plain http is not followed.
  server.Set("/kvl/dload.exe", {.status = 302, .location = server.BaseUrl() + "plain/dload.exe"});
  server.Set("/plain/dload.exe", {.body = "a program from nowhere"});
  v.BaseUrl = server.BaseUrl() + "kvl/";
  EXPECT_EQ(v.DownloadAndStart(), TVersionUpResult::kDownloadFailed);
  // Only the first request reached the server, so the redirect to plain http was not followed.
  EXPECT_EQ(server.Requests(), std::vector<std::string>{"GET /kvl/dload.exe"});
  // A refused download leaves the earlier updater file as it was.
  EXPECT_EQ(kvltest::ReadFileBytes(program.File("dload.exe")), "an earlier updater");
}

TEST(TVersionUp, AnInstalledProgramStoresTheUpdaterInTheUsersDataDirectory) {
  TProgramFiles files;
  files.ProgramDir = "/usr/bin/";
  files.InstalledDir = "/usr/bin/";
  files.DataDir = "/home/k/.local/share/kvlchk/";
  files.Writable = [](const std::string&) { return true; };
  // ProgramDir equals InstalledDir, so the target moves to DataDir and MakeProgramDir is set.
  const TVersionUp installed(files);
  EXPECT_EQ(installed.Target(), "/home/k/.local/share/kvlchk/dload.exe");
  EXPECT_TRUE(installed.MakeProgramDir);
  // A program run from elsewhere keeps the downloader beside itself.
  files.ProgramDir = "/home/k/kvl/";
  const TVersionUp copy(files);
  EXPECT_EQ(copy.Target(), "/home/k/kvl/dload.exe");
  EXPECT_FALSE(copy.MakeProgramDir);
}

}  // namespace
}  // namespace kvlchk
