/*
 * Tests the download and header helpers against a local THttpServer that serves canned responses
 * by path and logs each request. UrlDownloadToFile must write the complete body under exactly the
 * named file and follow redirects. On any failure it must leave no partial file and no changed
 * earlier file. UrlLastModified must turn the Last-Modified header of a HEAD request into UTC
 * seconds, or give nothing. Each test writes into a TempDir and checks the directory listing
 * afterwards as well as the result.
 */
#include "platform/http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/cp932.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"

namespace platform {
namespace {

using kvltest::ReadFileBytes;
using kvltest::TempDir;
using kvltest::THttpServer;

// Everything in `dir`, by name.
std::vector<std::string> Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.push_back(e.path().filename().string());
  }
  // Sorting makes the result independent of the order of directory_iterator, which is unspecified,
  // so it can be compared with a fixed vector.
  std::sort(names.begin(), names.end());
  return names;
}

// 200000 bytes from (i*7)&0xFF; because 7 is odd, each run of 256 covers all byte values, zero and
// line ends included. A text-mode or truncating write therefore shows up as a mismatch.
std::string BinaryBody() {
  std::string body;
  for (int i = 0; i < 200000; ++i) body += static_cast<char>((i * 7) & 0xFF);
  return body;
}

TEST(UrlDownloadToFile, StoresTheWholeBodyUnderTheTargetNameOnly) {
  THttpServer server;
  const std::string body = BinaryBody();
  server.Set("/dload.exe", {.body = body});
  TempDir tmp;
  // The name is passed in CP932 but read back and listed through its UTF-8 form, so the function
  // must convert the name before it creates the file.
  const std::string target = Utf8ToCp932(tmp.File("更新.exe"));
  ASSERT_TRUE(UrlDownloadToFile(server.BaseUrl() + "dload.exe", target));
  const std::string stored = ReadFileBytes(tmp.File("更新.exe"));
  // Compared with == rather than EXPECT_EQ so that a failure prints only the two sizes, not 200000
  // bytes.
  EXPECT_TRUE(stored == body) << stored.size() << " bytes stored of " << body.size();
  // Only the target may remain: no temporary or partial file may be left beside it.
  EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{"更新.exe"});
}

TEST(UrlDownloadToFile, FollowsRedirectsAndReplacesAnEarlierFile) {
  THttpServer server;
  server.Set("/old", {.status = 302, .location = "/new"});
  server.Set("/new", {.body = "new updater"});
  TempDir tmp;
  kvltest::WriteFileBytes(tmp.File("dload.exe"), "old updater");
  ASSERT_TRUE(UrlDownloadToFile(server.BaseUrl() + "old", tmp.File("dload.exe")));
  EXPECT_EQ(ReadFileBytes(tmp.File("dload.exe")), "new updater");
  // The request log shows that the 302 was followed by a second GET, so the body came from /new.
  EXPECT_EQ(server.Requests(), (std::vector<std::string>{"GET /old", "GET /new"}));
}

TEST(UrlDownloadToFile, AFailureLeavesNoPartialFileAndKeepsTheEarlierOne) {
  auto server = std::make_unique<THttpServer>();
  const std::string base = server->BaseUrl();
  server->Set("/cut", {.body = BinaryBody(), .cut_after = 5000});
  server->Set("/error", {.status = 500, .body = "server error page"});
  server->Set("/ftp", {.status = 302, .location = "ftp://127.0.0.1/x"});
  struct Case {
    std::string what;
    std::string url;
  };
  const Case cases[] = {
      {"missing file", base + "nothing-here"},
      {"server error", base + "error"},
      {"broken transfer", base + "cut"},
      {"redirect to another protocol", base + "ftp"},
      {"not an http address", "file:///etc/hostname"},
      {"no address", ""},
  };
  TempDir tmp;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs twice: once with no file at the target, and once over an existing file whose
    // content must survive unchanged.
    EXPECT_FALSE(UrlDownloadToFile(c.url, tmp.File("new.exe")));
    kvltest::WriteFileBytes(tmp.File("dload.exe"), "old updater");
    EXPECT_FALSE(UrlDownloadToFile(c.url, tmp.File("dload.exe")));
    EXPECT_TRUE(ReadFileBytes(tmp.File("dload.exe")) == "old updater")
        << "the earlier file was replaced";
    EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{"dload.exe"});
  }
  // Nobody listening any more.
  server.reset();
  EXPECT_FALSE(UrlDownloadToFile(base + "cut", tmp.File("new.exe")));
  EXPECT_EQ(Listing(tmp.path()), std::vector<std::string>{"dload.exe"});
}

TEST(UrlDownloadToFile, AnUnusableTargetFails) {
  THttpServer server;
  server.Set("/dload.exe", {.body = "updater"});
  TempDir tmp;
  const std::string url = server.BaseUrl() + "dload.exe";
  kvltest::WriteFileBytes(tmp.File("file"), "x");
  std::filesystem::create_directory(tmp.File("dir.exe"));
  // A missing parent directory, a parent that is a regular file, a target that is a directory, the
  // temp directory itself and an empty name must all fail. The listings below show that nothing
  // was created.
  EXPECT_FALSE(UrlDownloadToFile(url, tmp.File("missing/dload.exe")));
  EXPECT_FALSE(UrlDownloadToFile(url, tmp.File("file/dload.exe")));
  EXPECT_FALSE(UrlDownloadToFile(url, tmp.File("dir.exe")));
  EXPECT_FALSE(UrlDownloadToFile(url, tmp.dir()));
  EXPECT_FALSE(UrlDownloadToFile(url, ""));
  EXPECT_EQ(Listing(tmp.path()), (std::vector<std::string>{"dir.exe", "file"}));
  EXPECT_TRUE(Listing(tmp.File("dir.exe")).empty());
}

TEST(UrlLastModified, ReadsTheServersTimeAsUtcSeconds) {
  THttpServer server;
  server.Set("/Book.DAT", {.body = "x", .last_modified = "Wed, 21 Oct 2015 07:28:00 GMT"});
  server.Set("/nodate", {.body = "x"});
  // 1445412480 is the header's moment in seconds since the epoch, with no local-zone shift
  // applied.
  EXPECT_EQ(UrlLastModified(server.BaseUrl() + "Book.DAT"),
            std::optional<std::int64_t>(1445412480));
  // Only headers are fetched, so the last request must be a HEAD rather than a GET.
  EXPECT_EQ(server.Requests().back(), "HEAD /Book.DAT");
  // A response without the header, a 404 and a non-HTTP scheme each give nullopt, never zero.
  EXPECT_EQ(UrlLastModified(server.BaseUrl() + "nodate"), std::nullopt);
  EXPECT_EQ(UrlLastModified(server.BaseUrl() + "missing"), std::nullopt);
  EXPECT_EQ(UrlLastModified("file:///etc/hostname"), std::nullopt);
}

}  // namespace
}  // namespace platform
