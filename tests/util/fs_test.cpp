// The file-system module: folders, whole-file reads and writes, copies, and
// the walk.

#include "util/fs.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/support.h"

using testsupport::Exists;
using testsupport::ReadFile;
using testsupport::TempDir;

namespace {

// A slash goes in only when dir is non-empty and does not already end in one. An empty dir must
// give "a.html" and not "/a.html", which would name a file at the file system's root.
TEST(JoinPath, OneSlashBetween) {
  struct Case {
    const char* dir;
    const char* name;
    const char* want;
  };
  const Case cases[] = {
      {"dist", "a.html", "dist/a.html"},
      {"dist/", "a.html", "dist/a.html"},
      {"", "a.html", "a.html"},
      {"/", "etc", "/etc"},
  };
  for (const Case& c : cases) EXPECT_EQ(util::JoinPath(c.dir, c.name), c.want) << c.dir << " + " << c.name;
}

TEST(MakeDir, CreatesParentsWith0755AndAcceptsExisting) {
  TempDir t;
  ::umask(022);
  // The umask set above clears the write bits of group and others; under a stricter one, such as
  // 077, the mode check below would see 0700. The trailing slash must not upset the creation of
  // the last folder.
  EXPECT_TRUE(util::MakeDir(t / "a/b/c/").ok());
  struct stat st;
  ASSERT_EQ(::stat((t / "a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(util::MakeDir(t / "a/b").ok());
}

TEST(MakeDir, FileInTheWayIsAnError) {
  TempDir t;
  testsupport::WriteFile(t.path(), "f", "x");
  // The error names the part that is in the way, f, not the longer path that was asked for.
  EXPECT_EQ(util::MakeDir(t / "f/sub").Text(), "mkdir " + (t / "f") + ": Not a directory");
  // Here the file is the last part itself. The text must still say it is not a folder, where a
  // bare mkdir would report that the file exists.
  EXPECT_EQ(util::MakeDirMode(t / "f", 0777).Text(), "mkdir " + (t / "f") + ": Not a directory");
}

TEST(ReadFile, ReadsWholeFileAndReportsMissingAndFolder) {
  TempDir t;
  std::string big(200000, 'x');
  // A NUL in the middle catches a reader that treats the bytes as a C string: it would stop after
  // 123456 of the 200000.
  big[123456] = '\0';
  testsupport::WriteFile(t.path(), "big", big);
  std::string out;
  EXPECT_TRUE(util::ReadFile(t / "big", out).ok());
  EXPECT_EQ(out, big);
  EXPECT_EQ(util::ReadFile(t / "nope", out).Text(), "open " + (t / "nope") + ": No such file or directory");
  // On Linux a folder can be opened read-only, so a successful open alone does not prove there is
  // a file to read. Only the failure is checked here, not its text.
  EXPECT_FALSE(util::ReadFile(t.path(), out).ok());
}

// Names from sources stay below their folder, and no link below the root is
// followed, be it the file or a folder on the way; the root may be a link.
TEST(ReadFileBelow, StaysBelowTheRootAndFollowsNoLink) {
  for (const char* ok : {"a.tmpl", "nav/a.tmpl", ".tmpl", "...tmpl", "a..b"}) EXPECT_TRUE(util::StaysBelow(ok)) << ok;
  // Names must be in their plainest form: "a/./b" and "a//b" are refused although they would stay
  // below the root. Dots matter only when they make up a whole part, so "a..b" and "...tmpl" above
  // pass.
  for (const char* bad : {"", "/etc/passwd", "../a", "a/../../b", "a/./b", "./a", "a//b", "a/", "..", "."})
    EXPECT_FALSE(util::StaysBelow(bad)) << bad;
  // The explicit length keeps the NUL in the string. A system call would see only "a", so the name
  // checked and the name opened would differ.
  EXPECT_FALSE(util::StaysBelow(std::string("a\0b", 3)));

  TempDir t;
  testsupport::WriteTree(t.path(), {{"w/in/a.tmpl", "inside"}, {"secret", "outside"}, {"out/b.tmpl", "outside"}});
  ASSERT_EQ(::symlink((t / "secret").c_str(), (t / "w/file.tmpl").c_str()), 0);
  ASSERT_EQ(::symlink((t / "out").c_str(), (t / "w/dir").c_str()), 0);
  // This link leads to a file inside the root and is refused all the same: the rule looks at the
  // link, not at where it points.
  ASSERT_EQ(::symlink("in/a.tmpl", (t / "w/near.tmpl").c_str()), 0);
  ASSERT_EQ(::symlink((t / "w").c_str(), (t / "root").c_str()), 0);
  std::string got;
  EXPECT_TRUE(util::ReadFileBelow(t / "root/", "in/a.tmpl", got).ok());
  EXPECT_EQ(got, "inside");
  struct Case {
    const char* rel;
    std::string want;
  };
  std::string root = t / "w/";
  for (const Case& c : {Case{"file.tmpl", "open " + root + "file.tmpl: a symbolic link, not followed"},
                        Case{"dir/b.tmpl", "open " + root + "dir/b.tmpl: a symbolic link, not followed"},
                        Case{"near.tmpl", "open " + root + "near.tmpl: a symbolic link, not followed"},
                        Case{"../secret", "open " + root + "../secret: outside " + root},
                        Case{"in/none.tmpl", "open " + root + "in/none.tmpl: No such file or directory"}}) {
    util::Status e = util::ReadFileBelow(root, c.rel, got);
    EXPECT_EQ(e.Text(), c.want);
    EXPECT_EQ(util::IsLinkRefused(e), c.want.ends_with("not followed")) << c.rel;
    // got still held "inside" from the successful read above, so the first case shows that a
    // failed read empties the output.
    EXPECT_EQ(got, "");
  }
}

TEST(WriteFile, WritesWholeFilesAndReplacesAtomically) {
  TempDir t;
  ::umask(022);
  EXPECT_TRUE(util::WriteFile(t / "a", "first", 0644).ok());
  // The second text is shorter on purpose: without truncation the file would read "2irst".
  EXPECT_TRUE(util::WriteFile(t / "a", "2", 0644).ok());
  EXPECT_EQ(ReadFile(t / "a"), "2");
  EXPECT_EQ(util::WriteFile(t / "a", "3", 0644, util::Existing::Fail).Text(), "open " + (t / "a") + ": File exists");
  EXPECT_EQ(ReadFile(t / "a"), "2");

  EXPECT_TRUE(util::ReplaceFile(t / "a", "replaced", 0600).ok());
  EXPECT_EQ(ReadFile(t / "a"), "replaced");
  struct stat st;
  ASSERT_EQ(::stat((t / "a").c_str(), &st), 0);
  // The file had mode 0644 before, so 0600 shows that the replacement takes the mode asked for and
  // not the old file's.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // No temporary file is left beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 1);
}

// Each write below runs in a child process whose files may not grow beyond
// kLimit bytes, with SIGXFSZ ignored so that the write fails with EFBIG. The
// child reports each error text on its own line.
constexpr rlim_t kLimit = 1000;

// Runs the steps in a forked child because the size limit holds for a whole process, and a lowered
// hard limit cannot be raised again without privilege. Files the steps write stay on disk for the
// parent to check, but changes to variables are lost with the child, so the texts come back
// through a pipe.
std::vector<std::string> UnderSizeLimit(const std::vector<std::function<util::Status()>>& steps) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {kLimit, kLimit};
    ::setrlimit(RLIMIT_FSIZE, &rl);
    std::string out;
    // A step that succeeds has an empty text and still adds its newline, so line i of the result
    // belongs to step i.
    for (const auto& step : steps) out += step().Text() + "\n";
    (void)util::WriteAll(fds[1], out, "pipe");
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[4096];
  // Reading ends when no write end is left open, which is why the parent closes its own first.
  // Waiting for the child before draining the pipe could hang both if the pipe filled up.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  std::vector<std::string> lines;
  for (size_t start = 0, nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

TEST(WriteFile, FailedWriteIsReportedAndLeavesNoFileCutShort) {
  TempDir t;
  const std::string big(3 * kLimit, 'x');
  const std::string small(kLimit / 2, 's');
  // Written by the parent, outside the limit, so that a source of 3000 bytes can exist for the
  // copy to fail on.
  testsupport::WriteFile(t.path(), "source", big);
  testsupport::WriteFile(t.path(), "kept", "old");
  std::vector<std::string> got = UnderSizeLimit({
      [&] { return util::WriteFile(t / "small", small, 0644); },
      [&] { return util::WriteFile(t / "big", big, 0644); },
      [&] { return util::WriteFile(t / "new", big, 0644, util::Existing::Fail); },
      [&] { return util::ReplaceFile(t / "kept", big, 0644); },
      [&] { return util::CopyFile(t / "source", t / "copy"); },
  });
  const std::string tooLarge = ": File too large";
  std::vector<std::string> want = {
      "",
      "write " + (t / "big") + tooLarge,
      "write " + (t / "new") + tooLarge,
      "",  // the temporary name, checked below
      "Copy " + (t / "copy") + tooLarge,
  };
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i)
    if (i != 3) {
      EXPECT_EQ(got[i], want[i]) << "step " << i;
    }
  // Only the start of the temporary name is fixed here; whatever follows ".kept.tmp" is left open.
  EXPECT_EQ(got[3].rfind("write " + (t / ".kept.tmp"), 0), 0u) << got[3];
  EXPECT_NE(got[3].find(tooLarge), std::string::npos) << got[3];

  EXPECT_EQ(ReadFile(t / "small"), small);
  EXPECT_FALSE(Exists(t / "big"));
  EXPECT_FALSE(Exists(t / "new"));
  EXPECT_FALSE(Exists(t / "copy"));
  EXPECT_EQ(ReadFile(t / "kept"), "old");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(t.path()), {}), 3);  // source, kept, small
}

TEST(Walk, DepthFirstByteOrderWithRelativePaths) {

  TempDir t;
  // The names tell byte order from other orders: "B" sorts before "a", and all of "b/1" comes
  // before "b/2". The entry ending in a slash makes an empty folder.
  testsupport::WriteTree(t.path(), {{"r/b/2", ""}, {"r/b/1/x", ""}, {"r/B", ""}, {"r/a", ""}, {"r/c/", ""}});
  std::vector<std::string> seen;
  for (std::string root : {t / "r", t / "r/"}) {
    seen.clear();
    util::Status err = util::Walk(root, [&](const std::string& path, const std::string& rel, util::EntryKind kind,
                                           const util::Status&) -> util::Status {
      // The root is reported first, with an empty rel and its path exactly as given; below it,
      // paths have a single slash whether or not the root ended in one.
      EXPECT_EQ(path, rel.empty() ? root : t / ("r/" + rel));
      seen.push_back((kind == util::EntryKind::Dir ? "d:" : "f:") + rel);
      return {};
    });
    EXPECT_TRUE(err.ok());
    EXPECT_EQ(seen, (std::vector<std::string>{"d:", "f:B", "f:a", "d:b", "d:b/1", "f:b/1/x", "f:b/2", "d:c"}));
  }
}

// The walk runs on a thread with a 32 KiB stack (128 KiB in the sanitizer
// runs, whose frames are larger) over a tree 500 folders deep: a walker that
// recursed once per folder would need several times that stack and crash.
TEST(Walk, DeepTreeIsWalkedWithoutRecursion) {
  TempDir t;
  std::string rel = "r";
  const int depth = 500;  // folders below r
  for (int i = 0; i < depth; ++i) rel += "/d";
  ASSERT_TRUE(util::MakeDir(t / rel).ok());

  struct Run {
    std::string root;
    int dirs = 0;
    util::Status err;
  } run{t / "r"};
  auto body = [](void* arg) -> void* {
    Run* r = static_cast<Run*>(arg);
    r->err = util::Walk(r->root, [r](const std::string&, const std::string&, util::EntryKind k,
                                     const util::Status&) -> util::Status {
      r->dirs += k == util::EntryKind::Dir;
      return {};
    });
    return nullptr;
  };
  // Plain pthreads are used because std::thread offers no way to set the stack size.
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // Over 500 levels, 32 KiB leaves about 65 bytes for each, and 128 KiB about 262, too little for
  // a call frame per folder.
  const size_t stack = std::getenv("TAMBLO_SANITIZED") ? 128 * 1024 : 32 * 1024;
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
  pthread_t th;
  ASSERT_EQ(pthread_create(&th, &attr, body, &run), 0);
  // run lives on this function's stack and is written by the thread, so the join must come before
  // its results are read.
  pthread_join(th, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(run.err.ok()) << run.err.Text();
  // The extra one is r itself, which the walk reports too: 501 in all.
  EXPECT_EQ(run.dirs, depth + 1);
}

}  // namespace
