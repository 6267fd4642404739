// `tamblo watch` with the "watch" section of config.json, as a newcomer runs
// it: the real binary builds at start, says where it serves and what each
// rebuild did, fails loudly at start, follows config.json, and gives editors'
// save sequences one rebuild each.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
using testsupport::WriteFile;
namespace fs = std::filesystem;

// Counts matches that do not overlap, as the search resumes after the whole match: "aaaa" holds
// "aa" twice, not three times. what must not be empty, or the search would stay where it is.
int countOf(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Gives the text of a config.json. watch and defaults are pasted in as they are, so both must be
// JSON values, while the port is written as a quoted string: config(8081, "{}") gives
// "port_number": "8081" and the title "One".
std::string config(int port, const std::string& watch, const std::string& defaults = R"({"title": "One"})") {
  return R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) + R"("}, "defaults": )" + defaults +
         R"(, "watch": )" + watch + "}";
}

// Each test has its own workspace and port. The binary runs as a separate process, so tests see it
// only through HTTP and the files it writes. proc is declared after td and so is destroyed before
// it.
class WatchSection : public ::testing::Test {
 protected:
  void SetUp() override {
    port = testsupport::FreePort();
    testsupport::WriteTree(td.path(), {
        {"config.json", config(port, R"({"host": "127.0.0.1", "quiet_ms": 100})")},
        {"templates/base.tmpl", "<html><title>[TITLE]</title><body>[CONTENT]</body></html>"},
        {"pages/index.html", "[CONTENT]version one[/CONTENT]"},
        {"pages/about.html", "[CONTENT]about[/CONTENT]"},
    });
  }
  // Reads the file afresh at each call, so a poll sees what the process has added since.
  std::string out() const { return ReadFile(td / "out.txt"); }
  std::string err() const { return ReadFile(td / "err.txt"); }
  std::string log() const { return ReadFile(td / "logs/error_logs.log"); }
  // The first build prints "Built", not "Rebuilt", so it is not counted: the count starts at 0
  // after start().
  int rebuilds() const { return countOf(out(), "Rebuilt "); }
  // Returns once the first build is reported. out.txt must not still hold that line from an
  // earlier process, or the wait would end at once. A failed ASSERT leaves only this helper, not
  // the test that called it.
  void start(std::vector<std::string> argv = {TAMBLO_BINARY, "watch"}) {
    ASSERT_TRUE(proc.Start(argv, td.path(), td / "out.txt", td / "err.txt"));
    ASSERT_TRUE(WaitFor([&] { return out().find("Built the site in ") != std::string::npos; }, 60s))
        << out() << err() << log();
  }
  // The page's body over HTTP, or the status when it is not 200.
  std::string page(const std::string& path) {
    testhttp::Response r = testhttp::Get(port, path);
    return r.status == 200 ? r.body : "status " + std::to_string(r.status) + " " + r.error;
  }
  // Asks again until the body holds text, for up to 20 s. For a status other than 200, page()
  // gives a "status ..." line, which simply counts as not yet.
  bool served(const std::string& path, const std::string& text) {
    return WaitFor([&] { return page(path).find(text) != std::string::npos; }, 20s);
  }

  TempDir td;
  int port = 0;
  testsupport::Process proc;
};

TEST_F(WatchSection, FirstRunFromInstallServesTheStarterSiteWithoutASave) {
  // The fixture's files go first, so that what is served comes from the files install writes.
  for (const char* made : {"config.json", "pages", "templates"}) fs::remove_all(td / made);
  ASSERT_EQ(testsupport::RunTamblo({"install"}, td.path()).status, 0);
  std::string starter = ReadFile(td / "config.json");
  ASSERT_NE(starter.find("\"host\": \"127.0.0.1\""), std::string::npos) << starter;
  size_t at = starter.find("\"8080\"");
  ASSERT_NE(at, std::string::npos);
  // The six characters replaced are 8080 and its two quotes, so the port stays a JSON string.
  WriteFile(td.path(), "config.json", starter.replace(at, 6, "\"" + std::to_string(port) + "\""));
  // Without dist/, the pages asked for below can only come from the build that watch does at
  // start.
  fs::remove_all(td / "dist");

  start();
  // All that is printed before the build line must match exactly, which also fixes the order:
  // address, folders, then the build.
  EXPECT_EQ(out().substr(0, out().find("Built")),
            "Serving dist/ at http://127.0.0.1:" + std::to_string(port) +
                "/\nWatching pages/, templates/, widgets/, includes/ \xE2\x80\x94 press Ctrl+C to stop\n");
  EXPECT_NE(page("/").find("<title>My Website</title>"), std::string::npos) << page("/");
  EXPECT_EQ(testhttp::Get(port, "/css/styles.css").status, 200);
  EXPECT_EQ(err(), "");
}

TEST_F(WatchSection, AnAddressThatCannotBeUsedEndsWithStatusOne) {
  // A port taken by another program.
  int taken = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // addr was zeroed, so the port asked for is 0 and the kernel picks a free one; getsockname tells
  // which. The socket keeps listening through the loop, so the first case finds its port in use.
  ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(taken, 1), 0);
  ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string busy = std::to_string(ntohs(addr.sin_port));
  struct Case {
    std::string port;
    std::string said;
  };
  const Case cases[] = {
      {busy, "Unable to start web server on 127.0.0.1:" + busy + ": bind: Address already in use"},
      {"99999", "port_number \"99999\" is not a number from 1 to 65535"},
      {"0", "port_number \"0\" is not a number from 1 to 65535"},
      {"http", "port_number \"http\" is not a number from 1 to 65535"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    WriteFile(td.path(), "config.json",
              R"({"parser": {"port_number": ")" + c.port + R"("}, "watch": {"host": "127.0.0.1"}})");
    testsupport::RunOptions o;
    // A watch that kept running would hang the test. timeout ends it after 30 s and exits with
    // 124, which the check for status 1 catches.
    o.launcher = "timeout 30";
    testsupport::RunResult r = testsupport::RunTamblo({"watch"}, td.path(), o);
    EXPECT_EQ(r.status, 1);
    // The one line and nothing else: a sanitizer's report (a leak at exit)
    // keeps status 1 but adds its own.
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.out.find("Serving"), std::string::npos) << r.out;
  }
  ::close(taken);
}

TEST_F(WatchSection, ConfigEditsReloadTheSettingsAndRebuild) {
  start();
  // about.html sets no title of its own, so the one shown comes from "defaults" in config.json.
  EXPECT_NE(page("/about.html").find("<title>One</title>"), std::string::npos);

  // A default every page reads.
  WriteFile(td.path(), "config.json", config(port, R"({"host": "127.0.0.1", "quiet_ms": 100})", R"({"title": "Two"})"));
  ASSERT_TRUE(served("/about.html", "<title>Two</title>")) << out() << err();
  EXPECT_NE(page("/").find("<title>Two</title>"), std::string::npos);
  // The line follows the swap that serves the new pages: wait for it.
  EXPECT_TRUE(WaitFor([&] { return out().find("Rebuilt the site in ") != std::string::npos; }, 20s)) << out();

  // What the running process cannot change is named, and keeps serving.
  int before = rebuilds();
  WriteFile(td.path(), "config.json",
            config(port + 1, R"({"host": "127.0.0.1", "quiet_ms": 100})", R"({"title": "Three"})"));
  // page() still asks on the fixture's port, not on port + 1: the new title must arrive there
  // although the new port is not taken up.
  ASSERT_TRUE(served("/", "<title>Three</title>")) << out() << err();
  EXPECT_NE(out().find("config.json: port_number changed: restart to apply"), std::string::npos) << out();
  EXPECT_TRUE(WaitFor([&] { return rebuilds() > before; }, 20s)) << out();

  // A file that no longer decodes keeps the settings in force.
  WriteFile(td.path(), "config.json", R"({"defaults": {"title": "Four"}, "parser": {"port_number": 8080}})");
  // port_number is a bare number in this file, not a string, so it does not decode. The title
  // "Four" would show up if the file were applied in part.
  ASSERT_TRUE(WaitFor([&] { return err().find("Unable to load config.json: ") != std::string::npos; }, 20s)) << err();
  EXPECT_NE(err().find("the settings in force are kept"), std::string::npos) << err();
  // Editing the page makes it render again, so its title tells which settings are in force after
  // the bad file.
  WriteFile(td.path(), "pages/index.html", "[CONTENT]version two[/CONTENT]");
  ASSERT_TRUE(served("/", "version two")) << out() << err();
  EXPECT_NE(page("/").find("<title>Three</title>"), std::string::npos) << page("/");

  // Nor does one nested a million deep: it is refused, not followed down.
  std::string deep = R"({"defaults": {"title": "Five"}, "extra": )";
  // The brackets are never closed, so the text is also broken at its end; the message about depth
  // shows that reading stopped on the way down. A reader that called itself for each bracket could
  // run out of stack.
  for (int i = 0; i < 1000000; ++i) deep += "[";
  WriteFile(td.path(), "config.json", deep);
  ASSERT_TRUE(WaitFor([&] { return err().find("nested deeper than 512 levels") != std::string::npos; }, 20s))
      << err();
  WriteFile(td.path(), "pages/index.html", "[CONTENT]version three[/CONTENT]");
  ASSERT_TRUE(served("/", "version three")) << out() << err();
  EXPECT_NE(page("/").find("<title>Three</title>"), std::string::npos) << page("/");
}

// Under an incremental watch, a folder's template choice changed in
// config.json redoes that folder's pages, and only the page naming its own
// template keeps it.
TEST_F(WatchSection, AFoldersTemplateChoiceFollowsConfigEdits) {
  auto withTemplates = [&](const std::string& templates) {
    return R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) +
           R"("}, "watch": {"host": "127.0.0.1", "quiet_ms": 100, "incremental": true},)"
           R"( "site": {"templates": )" + templates + "}}";
  };
  // Written over the fixture's tree, whose index.html and base.tmpl stay. own.html names "note"
  // itself, while a.html gets "post" only through its folder.
  testsupport::WriteTree(td.path(), {{"config.json", withTemplates(R"({"blog/": "post"})")},
                                     {"templates/post.tmpl", "<post>[CONTENT]"},
                                     {"templates/note.tmpl", "<note>[CONTENT]"},
                                     {"pages/blog/a.html", "[CONTENT]a[/CONTENT]"},
                                     {"pages/blog/own.html", "[HEAD template=\"note\"/][CONTENT]o[/CONTENT]"}});
  start();
  EXPECT_EQ(page("/blog/a.html"), "<post>a");
  // The folder's key has no slash this time and must mean the same folder. "blog/own/" resembles
  // the path of own.html but must not reach that page.
  WriteFile(td.path(), "config.json", withTemplates(R"({"blog": "note", "blog/own/": "post"})"));
  ASSERT_TRUE(served("/blog/a.html", "<note>a")) << out() << err();
  EXPECT_EQ(page("/blog/own.html"), "<note>o");
  EXPECT_NE(page("/").find("<body>version one</body>"), std::string::npos);
  // With no choice left for the folder, a.html falls back to base.tmpl, the template that begins
  // with <html>.
  WriteFile(td.path(), "config.json", withTemplates("{}"));
  ASSERT_TRUE(served("/blog/a.html", "<html>")) << out() << err();
  EXPECT_EQ(err(), "");
}

// Each editor's save of one page, as the file system sees it.
struct EditorSave {
  const char* editor;
  // dir is the pages folder; when save returns, index.html in it holds text.
  std::function<void(const std::string& dir, const std::string& text)> save;
};

// Creates the file, or empties it in place, and writes it in two parts 2 ms apart, so one save
// raises several events well within the quiet period of 100 ms. With empty text both writes are of
// no bytes.
void writeAt(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0) << path;
  // Two writes, as editors flush large buffers.
  size_t half = text.size() / 2;
  ASSERT_EQ(::write(fd, text.data(), half), static_cast<ssize_t>(half));
  std::this_thread::sleep_for(2ms);
  ASSERT_EQ(::write(fd, text.data() + half, text.size() - half), static_cast<ssize_t>(text.size() - half));
  ::close(fd);
}

// The sequences reach the same result by different events: a new file, the same file rewritten,
// and renames. They run in this order in one folder, so what one leaves behind, such as the swap
// file, is there for the next.
const EditorSave kEditors[] = {
    {"vim: probe file, backup by rename, new file, backup removed",
     [](const std::string& dir, const std::string& text) {
       writeAt(dir + "/4913", "");
       ::unlink((dir + "/4913").c_str());
       ::rename((dir + "/index.html").c_str(), (dir + "/index.html~").c_str());
       // index.html was renamed away just before, so this creates a new file instead of writing
       // into the old one.
       writeAt(dir + "/index.html", text);
       ::chmod((dir + "/index.html").c_str(), 0644);
       writeAt(dir + "/.index.html.swp", "swap");
       ::unlink((dir + "/index.html~").c_str());
     }},
    {"VS Code: the file truncated and written in place",
     [](const std::string& dir, const std::string& text) { writeAt(dir + "/index.html", text); }},
    {"JetBrains: safe write through a temporary and an old copy",
     [](const std::string& dir, const std::string& text) {
       // The text is complete in the temporary before two renames put it in place; between them
       // there is no index.html for a moment.
       writeAt(dir + "/index.html___jb_tmp___", text);
       ::rename((dir + "/index.html").c_str(), (dir + "/index.html___jb_old___").c_str());
       ::rename((dir + "/index.html___jb_tmp___").c_str(), (dir + "/index.html").c_str());
       ::unlink((dir + "/index.html___jb_old___").c_str());
     }},
};

TEST_F(WatchSection, EditorsSaveSequencesGiveOneRebuildEach) {
  for (bool incremental : {false, true}) {
    SCOPED_TRACE(incremental ? "incremental" : "full");
    // Both rounds use the same port and workspace, so the process of the previous round has to go
    // first.
    proc.Kill();
    WriteFile(td.path(), "config.json",
              config(port, std::string(R"({"host": "127.0.0.1", "quiet_ms": 100, "incremental": )") +
                               (incremental ? "true" : "false") + "}"));
    // start() looks for the build line in this file and rebuilds() counts lines in it, so those of
    // the previous round must be cleared.
    WriteFile(td.path(), "out.txt", "");
    start();
    int n = 0;
    for (const EditorSave& e : kEditors) {
      SCOPED_TRACE(e.editor);
      // The number makes each text differ from the one before, so the page check cannot pass on an
      // older save.
      std::string text = "[CONTENT]saved by " + std::to_string(++n) + "[/CONTENT]";
      e.save(td / "pages", text);
      // Waiting for at least n lets one rebuild too many end the wait and fail in the exact check
      // below.
      ASSERT_TRUE(WaitFor([&] { return rebuilds() >= n; }, 20s)) << out();
      // Well past the quiet period: nothing more comes.
      std::this_thread::sleep_for(700ms);
      // 700 ms is seven quiet periods, so a second rebuild from the same save would have shown by
      // now.
      EXPECT_EQ(rebuilds(), n) << out();
      EXPECT_NE(page("/").find("saved by " + std::to_string(n)), std::string::npos) << page("/");
    }
  }
}

// The names end in "~" and ".tmp", which mark scratch files when a file has them; on a folder they
// must not keep its pages from being built.
TEST_F(WatchSection, FoldersNamedLikeScratchFilesAreBuiltIncrementally) {
  WriteFile(td.path(), "config.json", config(port, R"({"host": "127.0.0.1", "quiet_ms": 100, "incremental": true})"));
  start();
  WriteFile(td.path(), "pages/drafts~/x.html", "[CONTENT]draft[/CONTENT]");
  WriteFile(td.path(), "pages/release.tmp/x.html", "[CONTENT]release[/CONTENT]");
  EXPECT_TRUE(served("/drafts~/x.html", "draft")) << out();
  EXPECT_TRUE(served("/release.tmp/x.html", "release")) << out();
  // The folder exists by now, so this change is noticed only if the new folder itself is being
  // watched.
  WriteFile(td.path(), "pages/release.tmp/x.html", "[CONTENT]release two[/CONTENT]");
  EXPECT_TRUE(served("/release.tmp/x.html", "release two")) << out();
}

TEST_F(WatchSection, LeftoversOfAKilledRebuildAreRemovedAtStart) {
  WriteFile(td.path(), ".dist.staging/half.html", "cut short");
  WriteFile(td.path(), ".dist.staging.old.4242.7/index.html", "an old site");
  start();
  // start() waits only for the build line and the removal may end after it, so this polls instead
  // of checking once.
  EXPECT_TRUE(WaitFor([&] {
    return !testsupport::Exists(td / ".dist.staging") && !testsupport::Exists(td / ".dist.staging.old.4242.7");
  }, 20s));
}

// A full rebuild that cannot write its output whole leaves the site served
// before it in place, and says so.
TEST_F(WatchSection, AFailedRebuildKeepsThePreviousSite) {
  // TAMBLO_BINARY becomes $0 of the script. An ignored XFSZ stays ignored across exec, so a write
  // past the limit fails with an error instead of killing the process. exec makes the binary take
  // the shell's place, so proc still refers to it.
  start({"sh", "-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" watch", TAMBLO_BINARY});  // 32 KiB a file
  ASSERT_TRUE(served("/about.html", "about"));
  // 100,000 bytes do not fit in 32 KiB, so this one page makes the rebuild fail.
  WriteFile(td.path(), "pages/index.html", "[CONTENT]" + std::string(100000, 'x') + "[/CONTENT]");
  ASSERT_TRUE(WaitFor([&] { return err().find("Rebuild failed") != std::string::npos; }, 20s)) << out() << err();
  EXPECT_NE(page("/").find("version one"), std::string::npos);
  EXPECT_NE(page("/about.html").find("about"), std::string::npos);
  EXPECT_NE(log().find("keeps the previous site"), std::string::npos) << log();

  // The same process must recover once the page fits again, without a restart.
  WriteFile(td.path(), "pages/index.html", "[CONTENT]version two[/CONTENT]");
  EXPECT_TRUE(served("/", "version two")) << out() << err();
}

}  // namespace
