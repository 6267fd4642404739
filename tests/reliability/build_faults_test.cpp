// Faults around a build: files that cannot be read or written, entries that
// vanish or are the wrong kind, hostile bytes and very large inputs. In every
// case the build says what went wrong, carries on, builds the other pages and
// leaves the sources as they were.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compiler/driver/compiler.h"
#include "compiler/page/templates.h"
#include "compiler/page/widgets.h"
#include "configLoader/configloader.h"
#include "constants/constants.h"
#include "support/process.h"
#include "support/support.h"
#include "support/workspace.h"

using testsupport::ChDir;
using testsupport::LogCapture;
using testsupport::ReadFile;
using testsupport::Snapshot;
using testsupport::TempDir;
using testsupport::Count;
using testsupport::Files;
using testsupport::Has;
using testsupport::Workspace;
namespace fs = std::filesystem;

namespace {

// The sanitizer runs are several times slower: the largest inputs shrink there.
bool Sanitized() { return std::getenv("TAMBLO_SANITIZED") != nullptr; }

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

// ---------------------------------------------------------------------------
// Permission faults, through the real binary. Permission bits do not bind the
// superuser, so under root the binary runs as the unprivileged user 65534 in
// a workspace that user owns.

constexpr uid_t kNobody = 65534;

// Runs tamblo with args in cwd, as an unprivileged user when this process is
// root. Standard output and error are collected outside the workspace.
testsupport::RunResult RunUnprivileged(const std::vector<std::string>& args, const std::string& cwd) {
  TempDir io;
  testsupport::RunOptions o;
  o.io = io.path();
  if (::geteuid() == 0) {
    // The build folder may lie where that user cannot reach (below /root):
    // a copy in a folder open to everyone runs instead.
    ::chmod(io.path().c_str(), 0755);
    std::error_code ec;
    fs::copy_file(TAMBLO_BINARY, io / "tamblo", ec);
    if (!ec) o.binary = io / "tamblo";
    o.launcher = "setpriv --reuid=65534 --regid=65534 --clear-groups";
  }
  return testsupport::RunTamblo(args, cwd, o);
}

// Hands the workspace to the unprivileged user when running as root, and
// makes it reachable for that user.
void PrepareForUnprivileged(const std::string& root) {
  ::chmod(root.c_str(), 0755);
  if (::geteuid() != 0) return;
  ::lchown(root.c_str(), kNobody, kNobody);
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    ::lchown(it->path().c_str(), kNobody, kNobody);
}

struct PermissionCase {
  const char* name;
  Files files;                                        // besides the two pages, template and widget
  std::vector<std::pair<const char*, mode_t>> modes;  // applied after the files are written
  std::vector<std::string> want;                      // starts of console lines under -v
  Files out;                                          // output files and content ("<missing>": none)
  int status = 0;                                     // 1 when output could not be written
};

class PermissionFault : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(PermissionFault, ReportsAndBuildsTheRest) {
  const PermissionCase& c = GetParam();
  TempDir t;
  Files files = {{"pages/a.html", "[CONTENT]a [W/][/CONTENT]"},
                 {"pages/b.html", "[CONTENT]b[/CONTENT]"},
                 {"templates/base.tmpl", "<[CONTENT]>"},
                 {"widgets/w.tmpl", "w"}};
  for (const auto& [k, v] : c.files) files[k] = v;
  testsupport::WriteTree(t.path(), files);
  PrepareForUnprivileged(t.path());
  for (const auto& [rel, mode] : c.modes) ASSERT_EQ(::chmod((t / rel).c_str(), mode), 0) << rel;
  auto sources = Snapshot(t.path());
  sources.erase("dist");
  std::erase_if(sources, [](const auto& kv) { return kv.first.rfind("dist/", 0) == 0; });

  testsupport::RunResult r = RunUnprivileged({"-v", "compile"}, t.path());
  EXPECT_EQ(r.status, c.status) << r.err;
  auto lines = SplitLines(r.out);
  ASSERT_FALSE(lines.empty()) << r.err;
  for (const std::string& w : c.want) EXPECT_GE(Count(lines, w), 1u) << w << "\n---\n" << r.out;
  EXPECT_EQ(lines.back().rfind("INFO: Complete: Execution Time ", 0), 0u) << r.out;
  for (const auto& [rel, want] : c.out) EXPECT_EQ(ReadFile(t / rel), want) << rel;

  auto after = Snapshot(t.path());
  std::erase_if(after, [](const auto& kv) { return kv.first == "dist" || kv.first.rfind("dist/", 0) == 0 ||
                                                   kv.first == "logs" || kv.first.rfind("logs/", 0) == 0; });
  sources.erase("logs");
  EXPECT_EQ(after, sources);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PermissionFault,
    ::testing::Values(
        PermissionCase{"UnreadablePage",
                       {},
                       {{"pages/a.html", 0}},
                       {"ERROR: Failed to read: pages/a.html \xE2\x80\x94 open pages/a.html: Permission denied",
                        "INFO: Compiled: pages/b.html in "},
                       {{"dist/a.html", "<missing>"}, {"dist/b.html", "<b>"}}},
        PermissionCase{"UnlistablePagesSubfolder",
                       {{"pages/sub/c.html", "[CONTENT]c[/CONTENT]"}},
                       {{"pages/sub", 0}},
                       {"ERROR: Unable to scan pages: open pages/sub: Permission denied",
                        "ERROR: Unable to Dispatch Jobs: open pages/sub: Permission denied"},
                       {{"dist/a.html", "<a w>"}, {"dist/b.html", "<b>"}, {"dist/sub/c.html", "<missing>"}}},
        PermissionCase{"UnreadableIncludesFolder",
                       {{"includes/site.css", "css"}},
                       {{"includes", 0}},
                       {"ERROR: Unable to Copy Includes: open includes/: Permission denied"},
                       {{"dist/site.css", "<missing>"}, {"dist/a.html", "<a w>"}, {"dist/b.html", "<b>"}}},
        PermissionCase{"UnreadableIncludeFile",
                       {{"includes/a.css", "a"}, {"includes/b.css", "b"}},
                       {{"includes/a.css", 0}},
                       {"ERROR: Unable to Copy Includes: open includes/a.css: Permission denied"},
                       {{"dist/b.html", "<b>"}}},
        PermissionCase{"UnreadableBundleFile",
                       {{"config.json", R"({"site": {"bundles": true, "strict": false}})"},
                        {"pages/a.png", "a"},
                        {"pages/b.png", "b"}},
                       {{"pages/a.png", 0}},
                       {"ERROR: Unable to Copy Bundle Files: open pages/a.png: Permission denied"},
                       {{"dist/a.png", "<missing>"}, {"dist/b.png", "b"}, {"dist/b.html", "<b>"}}},
        PermissionCase{"UnwritableOutputSubfolder",
                       {{"pages/sub/c.html", "[CONTENT]c[/CONTENT]"}, {"dist/sub/old.html", "old"}},
                       {{"dist/sub", 0555}},
                       {"ERROR: Unable to Clear Dist Dir: ",
                        "ERROR: Unable to render page: open dist/sub/c.html: Permission denied"},
                       {{"dist/a.html", "<a w>"}, {"dist/b.html", "<b>"}, {"dist/sub/c.html", "<missing>"}},
                       1},
        PermissionCase{"UnreadableTemplate",
                       {},
                       {{"templates/base.tmpl", 0}},
                       {"WARN: Unable to Load Template: templates/base.tmpl", "WARN: Unable to render page: Path: b.html"},
                       {{"dist/b.html", ""}}},
        PermissionCase{"UnreadableWidgetFile",
                       {},
                       {{"widgets/w.tmpl", 0}},
                       {"WARN: Unable to locate widget [w]...",
                        "ERROR: Unable to render widget: [W] pages/a.html - line 1, char 13"},
                       {{"dist/a.html", "<a >"}, {"dist/b.html", "<b>"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The output folder that cannot be cleared: the build still ends, says so and
// fails.
TEST(PermissionFaultOutput, UnwritableOutputFolder) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"pages/a.html", "[CONTENT]a[/CONTENT]"},
                                    {"templates/base.tmpl", "<[CONTENT]>"},
                                    {"dist/old.html", "old"}});
  PrepareForUnprivileged(t.path());
  ASSERT_EQ(::chmod((t / "dist").c_str(), 0555), 0);
  testsupport::RunResult r = RunUnprivileged({"-v"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Unable to write the site: 2 output files or folders could not be written (see "
                       "logs/error_logs.log)\n"),
            std::string::npos)
      << r.err;
  auto lines = SplitLines(r.out);
  ASSERT_FALSE(lines.empty()) << r.err;
  EXPECT_EQ(Count(lines, "ERROR: Unable to Clear Dist Dir: "), 1u) << r.out;
  EXPECT_TRUE(Has(lines, "ERROR: Unable to render page: open dist/a.html: Permission denied")) << r.out;
  EXPECT_EQ(lines.back().rfind("INFO: Complete: Execution Time ", 0), 0u) << r.out;
  EXPECT_EQ(ReadFile(t / "pages/a.html"), "[CONTENT]a[/CONTENT]");
}

// The log folder or file that cannot be written at start: status 1 and the
// message on standard error, before anything is built.
struct LogCase {
  const char* name;
  Files files;
  std::vector<std::pair<const char*, mode_t>> modes;
  const char* message;
};

class LogFault : public ::testing::TestWithParam<LogCase> {};

TEST_P(LogFault, ExitsOneWithTheMessage) {
  const LogCase& c = GetParam();
  TempDir t;
  Files files = {{"pages/a.html", "[CONTENT]a[/CONTENT]"}};
  for (const auto& [k, v] : c.files) files[k] = v;
  testsupport::WriteTree(t.path(), files);
  PrepareForUnprivileged(t.path());
  for (const auto& [rel, mode] : c.modes) ASSERT_EQ(::chmod((t / rel).c_str(), mode), 0) << rel;
  testsupport::RunResult r = RunUnprivileged({"compile"}, t.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Permission denied"), std::string::npos) << r.err;
  EXPECT_FALSE(testsupport::Exists(t / "dist"));
}

INSTANTIATE_TEST_SUITE_P(Faults, LogFault,
                         ::testing::Values(LogCase{"WorkspaceNotWritable", {}, {{".", 0555}},
                                                   "Unable to create logs directory: "},
                                           LogCase{"LogFolderNotWritable", {{"logs/keep", ""}}, {{"logs", 0555}},
                                                   "Failed to open log file: "},
                                           LogCase{"LogFileReadOnly", {{"logs/error_logs.log", ""}},
                                                   {{"logs/error_logs.log", 0444}}, "Failed to open log file: "}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// In-process builds of hostile workspaces.

// A page that cannot be written whole (the file-size limit of the process
// stops it) is reported with its name, is not left cut short, the other
// pages are written, and the build fails.
TEST(WriteFault, PageCutShortIsReportedAndRemoved) {
  TempDir t;
  testsupport::WriteTree(t.path(), {{"pages/big.html", "[CONTENT]" + std::string(20000, 'x') + "[/CONTENT]"},
                                    {"pages/small.html", "[CONTENT]small[/CONTENT]"},
                                    {"templates/base.tmpl", "[CONTENT]"}});
  testsupport::RunOptions o;
  o.prelude = "trap '' XFSZ; ulimit -f 16;";  // 8 KiB
  testsupport::RunResult r = testsupport::RunTamblo({"-v", "compile"}, t.path(), o);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("ERROR: Unable to render page: write dist/big.html: File too large\n"), std::string::npos)
      << r.out;
  EXPECT_FALSE(testsupport::Exists(t / "dist/big.html"));
  EXPECT_EQ(ReadFile(t / "dist/small.html"), "small");
}

using BuildFault = Workspace;

TEST_F(BuildFault, PageThatVanishesAndTemplateThatIsAFolder) {
  // A page whose entry is listed but whose file is gone when it is read: a
  // link to nothing, refused as every link below the pages folder is.
  ASSERT_EQ(::symlink("gone.html", (dir_ / "x.html").c_str()), 0);
  testsupport::WriteTree(dir_.path(), {{"pages/keep", ""}});
  fs::rename(dir_ / "x.html", dir_ / "pages/x.html");
  auto lines = Build({{"pages/a.html", "[HEAD template=\"dir\"/][CONTENT]a[/CONTENT]"},
                      {"pages/b.html", "[CONTENT]b[/CONTENT]"},
                      {"templates/dir.tmpl/inner", "not a template"},
                      {"templates/base.tmpl", "<[CONTENT]>"}});
  EXPECT_TRUE(Has(lines, "ERROR: Failed to read: pages/x.html \xE2\x80\x94 open pages/x.html: a symbolic link, not followed"));
  EXPECT_TRUE(Has(lines, "WARN: Unable to Load Template: templates/dir.tmpl"));
  EXPECT_TRUE(Has(lines, "WARN: Unable to render page: Path: a.html"));
  EXPECT_EQ(Out("a.html"), "");
  EXPECT_EQ(Out("b.html"), "<b>");
  EXPECT_EQ(Out("x.html"), "<missing>");
  EXPECT_EQ(ReadFile(dir_ / "templates/dir.tmpl/inner"), "not a template");
}

// A named pipe would keep the build waiting for a writer and /dev/zero never
// ends: entries that are not regular files are refused when read, and a link
// (here to /dev/zero) is not followed.
TEST_F(BuildFault, PagesAndWidgetsThatAreNotRegularFiles) {
  testsupport::WriteTree(dir_.path(), {{"pages/keep", ""}, {"widgets/keep", ""}});
  ASSERT_EQ(::mkfifo((dir_ / "pages/fifo.html").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((dir_ / "widgets/w.tmpl").c_str(), 0644), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir_ / "pages/zero.html").c_str()), 0);
  auto lines = Build({{"pages/a.html", "[CONTENT]a[W/][/CONTENT]"}, {"templates/base.tmpl", "<[CONTENT]>"}});
  EXPECT_TRUE(Has(lines, "ERROR: Failed to read: pages/fifo.html \xE2\x80\x94 read pages/fifo.html: not a regular file"));
  EXPECT_TRUE(Has(lines, "ERROR: Failed to read: pages/zero.html \xE2\x80\x94 open pages/zero.html: a symbolic link, not followed"));
  EXPECT_TRUE(Has(lines, "WARN: Unable to locate widget [w]..."));
  EXPECT_EQ(Out("a.html"), "<a>");
  EXPECT_EQ(lines.back().rfind("INFO: Complete: Execution Time ", 0), 0u);
}

// Invalid UTF-8, NUL bytes and byte-order marks pass through as bytes: names
// are matched byte for byte after lower-casing, and text is copied unchanged.
struct BytesCase {
  const char* name;
  std::string page, tmpl, want;
};

class HostileBytes : public Workspace, public ::testing::WithParamInterface<BytesCase> {};

TEST_P(HostileBytes, BuildAsBytes) {
  const BytesCase& c = GetParam();
  auto lines = Build({{"pages/p.html", c.page}, {"templates/base.tmpl", c.tmpl}, {"templates/a", "wrong"},
                      {"widgets/w", "wrong"}, {"pages/q.html", "[HEAD template=\"plain\"/][CONTENT]q[/CONTENT]"},
                      {"templates/plain.tmpl", "<[CONTENT]>"}});
  EXPECT_EQ(Out("p.html"), c.want);
  EXPECT_EQ(Out("q.html"), "<q>");
  EXPECT_EQ(Count(lines, "INFO: Compiled: "), 2u);
}

using namespace std::string_literals;
INSTANTIATE_TEST_SUITE_P(
    Faults, HostileBytes,
    ::testing::Values(
        BytesCase{"BomBeforePage", "\xEF\xBB\xBF[CONTENT]a[/CONTENT]", "<[CONTENT]>", "<a>"},
        BytesCase{"BomInsideText", "[CONTENT]\xEF\xBB\xBF" "a[/CONTENT]", "<[CONTENT]>", "<\xEF\xBB\xBF" "a>"},
        BytesCase{"BomInTemplate", "[CONTENT]a[/CONTENT]", "\xEF\xBB\xBF<[CONTENT]>", "\xEF\xBB\xBF<a>"},
        BytesCase{"NulAndInvalidText", "[CONTENT]a\0b\xFF\xFE\xC3[/CONTENT]"s, "<[CONTENT]>\0\xFF"s,
                  "<a\0b\xFF\xFE\xC3>\0\xFF"s},
        BytesCase{"InvalidAttributeNames", "[HEAD t\xFFX=\"v\" a\0B=\"n\" \xEF\xBB\xBFy=\"z\"/][CONTENT]c[/CONTENT]"s,
                  "<[T\xFFx]|[A\0b]|[\xEF\xBB\xBFY]|[CONTENT]>"s, "<v|n|z|c>"},
        BytesCase{"InvalidBlockAndWidgetNames", "[C\xFF]a[/C\xFF][CONTENT]b[W\0\xFE/][/CONTENT]"s,
                  "<[c\xFF]|[CONTENT]>", "<a|b>"},
        // A NUL byte in a template or widget name must not cut its file name short.
        BytesCase{"NulInTemplateName", "[HEAD template=\"a\0b\"/][CONTENT]c[/CONTENT]"s, "<[CONTENT]>", ""},
        BytesCase{"NulInWidgetName", "[CONTENT]c[W\0X/][/CONTENT]"s, "<[CONTENT]>", "<c>"},
        BytesCase{"TruncatedSequenceAtEnd", "[CONTENT]a[/CONTENT]\xE2\x80", "<[CONTENT]>", "<a>"}),
    [](const auto& info) { return std::string(info.param.name); });

// config.json with a byte-order mark loads; invalid UTF-8 or a raw NUL is a
// decoding error that leaves the settings at their defaults.
TEST(ConfigBytes, BomLoadsInvalidBytesAreRefused) {
  struct Case {
    std::string json;
    bool ok;
    std::string site;  // Globals["site"] afterwards; "-" when absent
  };
  const Case cases[] = {
      {"\xEF\xBB\xBF{\"globals\":{\"site\":\"S\"}}", true, "S"},
      {"{\"globals\":{\"site\":\"a\\u0000b\"}}", true, "a\0b"s},
      {"{\"globals\":{\"site\":\"S\xFF\"}}", false, "-"},
      {"{\"globals\":{\"si\xC3te\":\"S\"}}", false, "-"},
      {"{\"globals\":{\"site\":\"a\0b\"}}"s, false, "-"},
      {"\0{}"s, false, "-"},
      {"\xEF\xBB\xBF", false, "-"},
      {"{\"globals\":{\"site\":\"\\ud800\"}}", false, "-"},
  };
  for (const Case& c : cases) {
    constants::ResetToDefaults();
    util::Status e = configLoader::LoadBytes(c.json);
    EXPECT_EQ(e.ok(), c.ok) << c.json << " -> " << e.Text();
    EXPECT_EQ(e.Text().empty(), c.ok) << c.json;
    auto it = constants::Globals.find("site");
    EXPECT_EQ(it == constants::Globals.end() ? "-" : it->second, c.site) << c.json;
  }
  constants::ResetToDefaults();
}

TEST_F(BuildFault, HugePage) {
  const size_t size = (Sanitized() ? 20u : 100u) << 20;
  const std::string line = "The quick brown fox jumps, 0123456789.\n";
  std::string body;
  body.reserve(size + line.size());
  while (body.size() < size) body += line;
  Build({{"pages/big.html", "[CONTENT]" + body + "[/CONTENT]"},
         {"pages/small.html", "[CONTENT]s[/CONTENT]"},
         {"templates/base.tmpl", "<[CONTENT]>"}});
  std::string out = Out("big.html");
  EXPECT_EQ(out.size(), body.size() + 2);
  EXPECT_TRUE(out == "<" + body + ">");
  EXPECT_EQ(Out("small.html"), "<s>");
}

TEST_F(BuildFault, MillionTags) {
  const int n = 1000000;
  std::string page = "[CONTENT]";
  page.reserve(n * 4 + 32);
  for (int i = 0; i < n; ++i) page += "[B/]";
  page += "[/CONTENT]";
  Build({{"pages/tags.html", page}, {"templates/base.tmpl", "<[CONTENT]>"}, {"widgets/b.tmpl", "x"}});
  EXPECT_EQ(Out("tags.html"), "<" + std::string(n, 'x') + ">");
}

TEST_F(BuildFault, FiftyThousandOpeningBracketsThenClosing) {
  const int n = 50000;
  auto lines = Build({{"pages/br.html", std::string(n, '[') + std::string(n, ']')},
                      {"pages/ok.html", "[CONTENT]ok[/CONTENT]"},
                      {"templates/base.tmpl", "<[CONTENT]>"}});
  EXPECT_EQ(Out("br.html"), "<>");
  EXPECT_EQ(Out("ok.html"), "<ok>");
  EXPECT_EQ(Count(lines, "INFO: Compiled: "), 2u);
}

std::string ManyWidgetCalls(int n) {
  std::string page = "[CONTENT]";
  for (int i = 0; i < n; ++i) page += "[W" + std::to_string(i) + "/]";
  return page + "|[/CONTENT]";
}

TEST_F(BuildFault, HundredThousandMissingWidgets) {
  const int n = 100000;
  auto lines = Build({{"pages/p.html", ManyWidgetCalls(n)}, {"templates/base.tmpl", "<[CONTENT]>"}});
  EXPECT_EQ(Count(lines, "WARN: Unable to locate widget [w"), size_t(n));
  EXPECT_EQ(Count(lines, "ERROR: Unable to render widget: [W"), size_t(n));
  EXPECT_TRUE(Has(lines, "WARN: Unable to locate widget [w99999]..."));
  EXPECT_TRUE(Has(lines, "ERROR: Unable to render widget: [W0] pages/p.html - line 1, char 11"));
  EXPECT_EQ(Out("p.html"), "<|>");
}

TEST_F(BuildFault, HundredThousandWidgetsFromGlobalsAndFiles) {
  const int n = 100000;
  std::string want = "<";
  for (int i = 0; i < n; ++i) {
    // Every tenth widget is a file, the rest globals.
    if (i % 10 == 0) testsupport::WriteFile(dir_.path(), "widgets/w" + std::to_string(i) + ".tmpl", "f");
    else constants::Globals["w" + std::to_string(i)] = "g";
    want += i % 10 == 0 ? "f" : "g";
  }
  auto lines = Build({{"pages/p.html", ManyWidgetCalls(n)}, {"templates/base.tmpl", "<[CONTENT]>"}});
  EXPECT_EQ(Count(lines, "ERROR: Unable to render widget: "), 0u);
  EXPECT_EQ(Count(lines, "WARN: Unable to locate widget "), 0u);
  EXPECT_EQ(Out("p.html"), want + "|>");
}

// ---------------------------------------------------------------------------
// Under `watch`, through the real binary.

class WatchFault : public ::testing::Test {
 protected:
  // parser and top are further members of the parser section and of the
  // whole settings, each with its leading comma.
  void Start(const std::string& parser, const std::string& top, const Files& files) {
    int port = testsupport::FreePort();
    Files all = files;
    all["config.json"] = R"({"parser": {"log_level": 5, "port_number": ")" + std::to_string(port) + R"(")" +
                         parser + "}" + top + "}";
    testsupport::WriteTree(dir_.path(), all);
    ASSERT_TRUE(proc_.Start({TAMBLO_BINARY, "watch"}, dir_.path(), dir_ / "out.txt", dir_ / "err.txt"));
    ASSERT_TRUE(testsupport::WaitFor([&] { return Log().find("Watching for changes...") != std::string::npos; },
                                     std::chrono::seconds(30)))
        << Log() << ReadFile(dir_ / "err.txt");
  }
  std::string Log() const { return ReadFile(dir_ / "logs/error_logs.log"); }
  // Saves rel with content and waits until the output file out holds want.
  bool SaveAndWait(const std::string& rel, const std::string& content, const std::string& out,
                   const std::string& want) {
    testsupport::WriteFile(dir_.path(), rel, content);
    return testsupport::WaitFor([&] { return ReadFile(dir_ / out) == want; }, std::chrono::seconds(30));
  }

  TempDir dir_;
  testsupport::Process proc_;
};

// An include the copy refused comes back with the incremental rebuild that
// sees it made a regular file, and the entries after it were there all along.
TEST_F(WatchFault, IncrementalRebuildBringsBackASkippedInclude) {
  Start("", R"(, "watch": {"incremental": true})", {{"templates/base.tmpl", "<[CONTENT]>"},
                                               {"pages/index.html", "[CONTENT]one[/CONTENT]"},
                                               {"includes/css/site.css", "body{}"},
                                               {"includes/favicon.ico", "ico"}});
  ASSERT_EQ(::mkfifo((dir_ / "includes/a.fifo").c_str(), 0644), 0);
  ASSERT_TRUE(SaveAndWait("pages/index.html", "[CONTENT]two[/CONTENT]", "dist/index.html", "<two>")) << Log();
  // The build that sees the FIFO (the first one or the next) refuses it; it
  // stays a FIFO until then.
  ASSERT_TRUE(testsupport::WaitFor(
      [&] { return Log().find("Unable to Copy Includes: CopyFS a.fifo: invalid argument") != std::string::npos; },
      std::chrono::seconds(30)))
      << Log();
  EXPECT_EQ(ReadFile(dir_ / "dist/css/site.css"), "body{}");
  EXPECT_EQ(ReadFile(dir_ / "dist/favicon.ico"), "ico");
  ::unlink((dir_ / "includes/a.fifo").c_str());
  ASSERT_TRUE(SaveAndWait("includes/a.fifo", "now a file", "dist/a.fifo", "now a file")) << Log();
  ASSERT_TRUE(SaveAndWait("pages/index.html", "[CONTENT]three[/CONTENT]", "dist/index.html", "<three>")) << Log();
  EXPECT_EQ(ReadFile(dir_ / "dist/a.fifo"), "now a file");
}

// The threads this process holds.
size_t ThreadsOf(pid_t pid) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
       !ec && it != fs::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

// A worker count far above the hardware is held to a ceiling, said once per
// build, and a three-page site starts three workers at most: the process
// keeps a few threads per hardware thread, not thousands.
TEST_F(WatchFault, WorkerCeilingBoundsTheThreads) {
  Start(R"(, "num_workers": 3000)", "", {{"templates/base.tmpl", "<[CONTENT]>"},
                                      {"pages/a.html", "[CONTENT]a[/CONTENT]"},
                                      {"pages/b.html", "[CONTENT]b[/CONTENT]"},
                                      {"pages/c.html", "[CONTENT]c[/CONTENT]"}});
  ASSERT_TRUE(SaveAndWait("pages/a.html", "[CONTENT]a2[/CONTENT]", "dist/a.html", "<a2>")) << Log();
  ASSERT_TRUE(SaveAndWait("pages/b.html", "[CONTENT]b2[/CONTENT]", "dist/b.html", "<b2>")) << Log();
  const size_t hw = std::max(1u, std::thread::hardware_concurrency());
  EXPECT_LE(ThreadsOf(proc_.pid()), 2 * hw + 16);
  std::string ceiling = std::to_string(4 * hw);
  EXPECT_NE(Log().find("Using " + ceiling + " page workers instead of 3000: at most 4 per hardware thread"),
            std::string::npos)
      << Log();
  EXPECT_NE(Log().find("Number of Workers: " + ceiling), std::string::npos) << Log();
}

}  // namespace
