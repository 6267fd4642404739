// The starter site in a real browser: `tamblo install`, `tamblo compile` and
// `tamblo watch` in a fresh folder, the pages loaded in headless Chromium, and
// every local address the pages and the stylesheet refer to fetched from the
// development server. A screenshot of the home page is left in the build folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <chrono>
#include <cstdlib>
#include <string>

#include "e2e/devtools.h"
#include "server/client.h"
#include "support/process.h"
#include "support/support.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WaitFor;
namespace fs = std::filesystem;

std::string chromiumBinary() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (testsupport::Exists(p)) return p;
  return "";
}

// Runs headless Chromium with the extra arguments on url and returns what it
// printed; fails the test when it does not finish in time.
std::string runChromium(const std::vector<std::string>& extra, const std::string& url) {
  TempDir profile;
  std::vector<std::string> argv = {chromiumBinary(), "--headless", "--no-sandbox", "--disable-gpu",
                                   "--disable-quic", "--no-first-run", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
                                   "--user-data-dir=" + profile.path()};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(url);
  testsupport::Process p;
  std::string out = profile / "stdout.txt";
  EXPECT_TRUE(p.Start(argv, profile.path(), out, profile / "stderr.txt"));
  bool ended = WaitFor([&] { return !p.Running(); }, 90s);
  EXPECT_TRUE(ended) << "chromium did not finish: " << ReadFile(profile / "stderr.txt");
  p.Kill();
  return ReadFile(out);
}

// The local addresses among a page's href and src attributes, as absolute
// paths: those on the site's own address, absolute paths and relative ones.
std::set<std::string> localRefs(const std::string& html, const std::string& base, const std::string& pageDir) {
  std::set<std::string> refs;
  static const std::regex tag(R"(<[a-zA-Z][^>]*>)");
  static const std::regex attr(R"re(\b(?:href|src)\s*=\s*"([^"]*)")re");
  for (auto t = std::sregex_iterator(html.begin(), html.end(), tag); t != std::sregex_iterator(); ++t) {
    std::string text = t->str();
    for (auto a = std::sregex_iterator(text.begin(), text.end(), attr); a != std::sregex_iterator(); ++a)
      refs.insert((*a)[1].str());
  }
  std::set<std::string> local;
  for (std::string r : refs) {
    r = r.substr(0, r.find_first_of("#?"));
    if (r.empty()) continue;
    if (r.rfind(base, 0) == 0) {
      local.insert("/" + r.substr(base.size()));
    } else if (r.rfind("//", 0) == 0 || r.find("://") != std::string::npos || r.rfind("data:", 0) == 0 ||
               r.rfind("mailto:", 0) == 0 || r.rfind("javascript:", 0) == 0) {
      continue;
    } else if (r[0] == '/') {
      local.insert(r);
    } else {
      local.insert(pageDir + r);
    }
  }
  return local;
}

std::set<std::string> cssRefs(const std::string& css, const std::string& cssDir) {
  std::set<std::string> local;
  static const std::regex url(R"re(url\(\s*(?:"([^"]*)"|'([^']*)'|([^)\s]*))\s*\))re");
  for (auto m = std::sregex_iterator(css.begin(), css.end(), url); m != std::sregex_iterator(); ++m) {
    std::string r = (*m)[1].matched ? (*m)[1].str() : (*m)[2].matched ? (*m)[2].str() : (*m)[3].str();
    r = r.substr(0, r.find_first_of("#?"));
    if (r.empty() || r.rfind("data:", 0) == 0 || r.find("://") != std::string::npos) continue;
    local.insert(r[0] == '/' ? r : cssDir + r);
  }
  return local;
}

// A path with "." and ".." segments resolved.
std::string cleanPath(const std::string& p) {
  return fs::path(p).lexically_normal().generic_string();
}

TEST(Browser, StarterSiteRendersAndEveryLocalReferenceLoads) {
  if (chromiumBinary().empty()) GTEST_SKIP() << "chromium is not installed (scripts/packages.txt lists it)";
  TempDir ws;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);

  // The starter configuration, on a free port, with the site's address on it.
  int port = testsupport::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  nlohmann::json cfg = nlohmann::json::parse(ReadFile(ws / "config.json"), nullptr, false);
  ASSERT_FALSE(cfg.is_discarded()) << ReadFile(ws / "config.json");
  cfg["parser"]["port_number"] = std::to_string(port);
  cfg["globals"]["url"] = base;
  std::ofstream(ws / "config.json") << cfg.dump(2);

  ASSERT_EQ(testsupport::RunTamblo({"compile"}, ws.path()).status, 0);
  ASSERT_TRUE(testsupport::Exists(ws / "dist/index.html")) << ReadFile(ws / "logs/error_logs.log");

  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "watch-out.txt", ws / "watch-err.txt"));
  ASSERT_TRUE(WaitFor(
      [&] {
        auto r = testhttp::Get(port, "/");
        return r && r.status == 200;
      },
      20s))
      << "the development server did not answer on port " << port << ": " << ReadFile(ws / "watch-err.txt");

  // The rendered pages.
  std::string home = runChromium({"--dump-dom"}, base);
  EXPECT_NE(home.find("<title>My Website</title>"), std::string::npos) << home;
  EXPECT_TRUE(std::regex_search(home, std::regex(R"(<a [^>]*class="btn[" ][^>]*>\s*My Link)"))) << home;
  EXPECT_NE(home.find("Hello World"), std::string::npos);

  std::string custom = runChromium({"--dump-dom"}, base + "custom.html");
  EXPECT_NE(custom.find("<title>Custom Title</title>"), std::string::npos) << custom;
  EXPECT_TRUE(std::regex_search(custom, std::regex(R"(<nav [^>]*id="sidebar")"))) << custom;
  EXPECT_NE(custom.find("Sidebar 1"), std::string::npos);
  EXPECT_NE(custom.find("custom-class"), std::string::npos);

  // The screenshot, kept as an artifact beside the binaries.
  std::string shot = (fs::path(TAMBLO_BINARY).parent_path() / "starter-screenshot.png").string();
  fs::remove(shot);
  runChromium({"--screenshot=" + shot, "--window-size=1280,900", "--hide-scrollbars"}, base);
  std::error_code ec;
  EXPECT_GT(fs::file_size(shot, ec), 1000u) << "no screenshot at " << shot;

  // Every local address the pages and the stylesheet refer to.
  std::set<std::string> paths;
  for (const char* page : {"/", "/custom.html", "/404.html"}) {
    auto r = testhttp::Get(port, page);
    ASSERT_TRUE(r && r.status == 200) << page;
    for (const auto& p : localRefs(r.body, base, "/")) paths.insert(cleanPath(p));
  }
  ASSERT_TRUE(paths.count("/css/styles.css")) << "the stylesheet is not linked";
  auto css = testhttp::Get(port, "/css/styles.css");
  ASSERT_TRUE(css && css.status == 200);
  std::set<std::string> fromCss = cssRefs(css.body, "/css/");
  for (const auto& p : fromCss) paths.insert(cleanPath(p));
  int fonts = 0;
  for (const auto& p : paths) {
    SCOPED_TRACE(p);
    auto r = testhttp::Get(port, p);
    ASSERT_TRUE(r) << "no answer";
    if (r.status == 301 || r.status == 302) {
      // "/index.html" is sent to "./": follow it as a browser does, once.
      std::string to = r.Header("Location");
      if (to.rfind(base, 0) == 0) to = "/" + to.substr(base.size());
      if (to.empty() || to[0] != '/') to = cleanPath(p.substr(0, p.rfind('/') + 1) + to);
      SCOPED_TRACE("redirected to " + to);
      r = testhttp::Get(port, to);
      ASSERT_TRUE(r) << "no answer";
    }
    EXPECT_EQ(r.status, 200);
    std::string ext = fs::path(p).extension().string();
    if (ext == ".ttf" || ext == ".woff" || ext == ".woff2" || ext == ".otf") {
      ++fonts;
      EXPECT_NE(r.Header("Content-Type").find("font"), std::string::npos) << r.Header("Content-Type");
    }
  }
  EXPECT_EQ(fonts, 2) << "the stylesheet should load the upright and the italic font";

  watch.Kill();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  size_t at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Live reload in a real browser: the starter site under `tamblo watch`, in one
// tab that is never told to reload. A page edit shows in it, a stylesheet
// edit restyles it in place, and a rebuild's warnings show in an overlay until
// a clean rebuild. The time from saving the page to its new text on screen is
// recorded as save_to_repaint_ms (bench/repaint_latency.sh reads it).
TEST(Browser, LiveReload) {
  if (devtools::Binary().empty()) GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
  TempDir ws;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);
  int port = 0;
  nlohmann::json cfg = devtools::ServeOnFreePort(ws.path(), port);
  ASSERT_TRUE(cfg.is_object());
  EXPECT_EQ(cfg["watch"]["live_reload"], true) << "the starter site turns live reload on";
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, ws.path()).status, 0);

  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "watch-out.txt", ws / "watch-err.txt"));
  ASSERT_TRUE(WaitFor([&] { return testhttp::Get(port, "/").status == 200; }, 20s))
      << ReadFile(ws / "watch-err.txt");
  auto log = [&] { return ReadFile(ws / "logs/error_logs.log"); };

  devtools::Browser b;
  util::Status err = b.Start();
  ASSERT_TRUE(err.ok()) << err.Text();
  nlohmann::json r;
  ASSERT_TRUE(b.Call("Page.navigate", {{"url", base}}, r).ok());
  ASSERT_TRUE(b.WaitTrue("document.readyState === 'complete' && document.body.innerText.includes('Hello World')", 30s))
      << b.Log();

  const std::string page = ReadFile(ws / "pages/index.html");
  auto save = [&](const std::string& rel, const std::string& text) { testsupport::WriteFile(ws.path(), rel, text); };

  // A page edit: the new text, in the same tab, with no reload asked for.
  auto saved = std::chrono::steady_clock::now();
  save("pages/index.html", replaced(page, "Hello World", "Hello Live Reload"));
  EXPECT_TRUE(b.WaitTrue("document.body.innerText.includes('Hello Live Reload')", 30s)) << log();
  RecordProperty("save_to_repaint_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                            std::chrono::steady_clock::now() - saved)
                                                            .count()));

  // A stylesheet edit: the new style, and the page's own state survives.
  nlohmann::json v;
  ASSERT_TRUE(b.Eval("window.tamblo_marker = 'kept'", v).ok());
  std::string css = ReadFile(ws / "includes/css/styles.css");
  save("includes/css/styles.css", css + "\nbody { outline: 3px solid rgb(1, 2, 3); }\n");
  EXPECT_TRUE(b.WaitTrue("getComputedStyle(document.body).outlineColor === 'rgb(1, 2, 3)'", 30s)) << log();
  EXPECT_TRUE(b.WaitTrue("window.tamblo_marker === 'kept'", 1s)) << "the page was reloaded";

  // A page that calls a missing widget: the overlay names it.
  save("pages/index.html", replaced(page, "Hello World", "Hello [NOSUCHWIDGET]x[/NOSUCHWIDGET]"));
  EXPECT_TRUE(b.WaitTrue("!!document.getElementById('tamblo-live-reload') && "
                         "document.getElementById('tamblo-live-reload').innerText.includes('nosuchwidget')",
                         30s))
      << log();

  // Fixed: the overlay goes.
  save("pages/index.html", replaced(page, "Hello World", "Hello Fixed"));
  EXPECT_TRUE(b.WaitTrue("document.body.innerText.includes('Hello Fixed') && "
                         "!document.getElementById('tamblo-live-reload')",
                         30s))
      << log();
  watch.Kill();
}

// Milliseconds since the epoch, the clock the page's timings use.
double epochMs() {
  return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A page edit under the starter settings updates the open page in place:
// scrolled far down, with a field focused and typed into and a script's
// variable set, the tab shows the new text and keeps all of that. A change to
// a script in the page's head still reloads it. The times from the save to
// the new text, and its parts, are recorded for bench/repaint_latency.sh;
// TAMBLO_REPAINT_PAGES adds that many pages to the site (incremental rebuilds
// keep the edit's cost the same).
TEST(Browser, PageEditUpdatesInPlace) {
  if (devtools::Binary().empty()) GTEST_SKIP() << "headless Chromium is not installed (Debian package chromium)";
  TempDir ws;
  ASSERT_EQ(testsupport::RunTamblo({"install"}, ws.path()).status, 0);
  int port = testsupport::FreePort();
  std::string base = "http://127.0.0.1:" + std::to_string(port) + "/";
  nlohmann::json cfg = nlohmann::json::parse(ReadFile(ws / "config.json"), nullptr, false);
  ASSERT_TRUE(cfg.is_object());
  cfg["parser"]["port_number"] = std::to_string(port);
  cfg["watch"]["host"] = "127.0.0.1";
  std::ofstream(ws / "config.json") << cfg.dump(2);

  std::string paragraphs;
  for (int i = 0; i < 300; ++i) paragraphs += "<p>Paragraph " + std::to_string(i) + " of a long page.</p>\n";
  auto longPage = [&](const std::string& ending) {
    return "[CONTENT]\n<input id=\"name\">\n" + paragraphs + "<p id=\"end\">" + ending + "</p>\n[/CONTENT]\n";
  };
  testsupport::WriteFile(ws.path(), "pages/long.html", longPage("Old ending"));
  if (const char* n = std::getenv("TAMBLO_REPAINT_PAGES")) {
    for (int i = 0; i < std::atoi(n); ++i) {
      testsupport::WriteFile(ws.path(), "pages/filler/" + std::to_string(i) + ".html",
                             "[CONTENT]<p>Filler " + std::to_string(i) + "</p>[/CONTENT]\n");
    }
  }
  ASSERT_EQ(testsupport::RunTamblo({"compile"}, ws.path()).status, 0);

  testsupport::Process watch;
  ASSERT_TRUE(watch.Start({TAMBLO_BINARY, "watch"}, ws.path(), ws / "watch-out.txt", ws / "watch-err.txt"));
  ASSERT_TRUE(WaitFor([&] { return testhttp::Get(port, "/long.html").status == 200; }, 60s))
      << ReadFile(ws / "watch-err.txt");
  // The site served is the compiled one: the edit is timed after the build
  // that watch starts with, not behind it.
  ASSERT_TRUE(WaitFor([&] { return ReadFile(ws / "watch-out.txt").find("Built the site in ") != std::string::npos; },
                      120s))
      << ReadFile(ws / "watch-out.txt") << ReadFile(ws / "watch-err.txt");
  auto log = [&] { return ReadFile(ws / "logs/error_logs.log"); };

  devtools::Browser b;
  util::Status err = b.Start();
  ASSERT_TRUE(err.ok()) << err.Text();
  nlohmann::json r;
  ASSERT_TRUE(b.Call("Emulation.setDeviceMetricsOverride",
                      {{"width", 1000}, {"height", 700}, {"deviceScaleFactor", 1}, {"mobile", false}}, r).ok());
  ASSERT_TRUE(b.Call("Page.navigate", {{"url", base + "long.html"}}, r).ok());
  ASSERT_TRUE(b.WaitTrue("document.readyState === 'complete' && document.body.innerText.includes('Old ending')", 30s))
      << b.Log();
  ASSERT_TRUE(b.WaitTrue("!!window.morphdom", 10s)) << "the morphing library did not load";

  nlohmann::json v;
  ASSERT_TRUE(b.Eval("window.tamblo_marker = 'kept';"
                      "var f = document.getElementById('name'); f.focus({preventScroll: true}); f.value = 'typed';"
                      "window.scrollTo({top: 3000, behavior: 'instant'}); [window.scrollY, document.documentElement.scrollHeight, innerHeight]",
                      v).ok());
  ASSERT_GT(v[0].get<double>(), 1000) << "the page did not scroll: " << v.dump();
  double scrolled = v[0].get<double>();

  double saved = epochMs();
  testsupport::WriteFile(ws.path(), "pages/long.html", longPage("New ending"));
  ASSERT_TRUE(b.WaitTrue("document.body.innerText.includes('New ending')", 30s)) << log();
  double shown = epochMs();
  EXPECT_TRUE(b.WaitTrue("window.tamblo_marker === 'kept'", 1s)) << "the page was reloaded";
  ASSERT_TRUE(b.Eval("[window.scrollY, document.activeElement.id, document.getElementById('name').value,"
                      " window.__tamblo.event, window.__tamblo.fetched, window.__tamblo.morphed]",
                      v).ok());
  EXPECT_NEAR(v[0].get<double>(), scrolled, 2.0) << "the scroll position moved";
  EXPECT_EQ(v[1], "name") << "the focus moved";
  EXPECT_EQ(v[2], "typed") << "the typed text was lost";
  auto ms = [](double d) { return static_cast<int>(d + 0.5); };
  RecordProperty("save_to_repaint_ms", ms(shown - saved));
  RecordProperty("save_to_event_ms", ms(v[3].get<double>() - saved));
  RecordProperty("event_to_fetched_ms", ms(v[4].get<double>() - v[3].get<double>()));
  RecordProperty("fetched_to_morphed_ms", ms(v[5].get<double>() - v[4].get<double>()));

  // A new script in the head cannot be morphed in: the page reloads.
  std::string tmpl = ReadFile(ws / "templates/base.tmpl");
  ASSERT_NE(tmpl.find("</head>"), std::string::npos);
  testsupport::WriteFile(ws.path(), "templates/base.tmpl",
                         replaced(tmpl, "</head>", "<script>window.head_script = 1;</script></head>"));
  EXPECT_TRUE(b.WaitTrue("window.head_script === 1 && window.tamblo_marker === undefined", 30s)) << log();
  watch.Kill();
}

}  // namespace
