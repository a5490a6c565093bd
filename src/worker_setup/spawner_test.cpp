/*
 * Checks the Windows quoting as plain text, which works on any platform, and the PATH search and
 * the spawner against real files and a real shell. As spawn() returns before the child has done
 * anything, the child reports through a file that the test polls for. The script and the polling
 * depend on each other: the file must appear under its final name only when it is complete.
 */
#include "worker_setup/spawner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "support/errors.h"
#include "testing/temp_home.h"

namespace vestaloom::worker_setup {
namespace {

using vestaloom::testing::TempHome;

TEST(QuoteWindowsArg, FollowsTheCommandLineToArgvRules) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"C:\\dir\\", "C:\\dir\\"},                         // no blank: backslashes stay literal
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},             // trailing backslash doubled before the quote
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},                 // backslashes before a quote doubled, plus one
      {"C:\\Users\\A B\\x.ps1", "\"C:\\Users\\A B\\x.ps1\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_windows_arg(c.in), c.out) << c.in;
}

TEST(QuoteWindowsArg, CommandLineQuotesProgramAndEachArgument) {
  // The program and the script path contain blanks and get quotes, while the two switches stay
  // bare.
  Command cmd{"C:\\Program Files\\ps.exe", {"-File", "C:\\A B\\s.ps1", "-SwitchAccount"}, {}, {}};
  EXPECT_EQ(windows_command_line(cmd), "\"C:\\Program Files\\ps.exe\" -File \"C:\\A B\\s.ps1\" -SwitchAccount");
}

TEST(Utf8Text, KeepsNonAsciiFoldersAsUtf8InTheCommandLine) {
  const fs::path script = fs::path(u8"C:\\Users\\José\\Temp\\setup_ai_images.ps1");
  // The bytes c3 a9 are the UTF-8 form of é, so a conversion to another code page would show up
  // here.
  EXPECT_EQ(utf8_text(script), "C:\\Users\\Jos\xc3\xa9\\Temp\\setup_ai_images.ps1");
  Command c{fs::path(u8"C:\\Program Files\\Café\\p.exe"), {utf8_text(script)}, {}, {}};
  EXPECT_EQ(windows_command_line(c),
            "\"C:\\Program Files\\Caf\xc3\xa9\\p.exe\" C:\\Users\\Jos\xc3\xa9\\Temp\\setup_ai_images.ps1");
}

TEST(FindOnPath, TakesTheFirstExecutableAndSkipsRelativeEntries) {
  TempHome home;
  auto a = home.path() / "a", b = home.path() / "b", c = home.path() / "c";
  vestaloom::testing::write_file(a / "tool", "not executable");
  vestaloom::testing::write_file(b / "tool", "#!/bin/sh\n");
  vestaloom::testing::write_file(c / "tool", "#!/bin/sh\n");
  fs::permissions(b / "tool", fs::perms::owner_all);
  fs::permissions(c / "tool", fs::perms::owner_all);
  // The tool in a is passed over for want of execute permission and the empty entry between the
  // colons is skipped; b then wins over c by its place in the list.
  EXPECT_EQ(find_on_path("tool", a.string() + "::" + b.string() + ":" + c.string()), b / "tool");
  EXPECT_EQ(find_on_path("missing", a.string() + ":" + b.string()), std::nullopt);
  EXPECT_EQ(find_on_path("tool", ""), std::nullopt);

  // A relative entry would make the current folder supply the program.
  fs::path old = fs::current_path();
  // From this folder the entry "c" would lead to an executable tool, so finding nothing shows that
  // the entry itself was refused.
  fs::current_path(home.path());
  EXPECT_EQ(find_on_path("tool", "c"), std::nullopt);
  fs::current_path(old);
}

// Polls for a file the child writes; the spawner itself never waits.
std::string wait_for_file(const fs::path& p) {
  // 500 tries of 20 ms give the child about ten seconds; after that the fallback text fails the
  // caller's comparison.
  for (int i = 0; i < 500; ++i) {
    if (fs::exists(p)) return vestaloom::testing::read_file(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "(no output)";
}

TEST(SystemSpawner, StartsArgumentVectorInOwnSessionAndFolder) {
  TempHome home;
  fs::path dir = home.path() / "work dir";
  fs::create_directories(dir);
  // Left open without close-on-exec, as a listening socket of the program might be.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  // dup2 leaves close-on-exec off for the new descriptor, so only the spawner can keep it from the
  // child. The fixed number lets the script look for it.
  ASSERT_EQ(::dup2(fd, 57), 57);
  ::close(fd);

  // Brackets around each argument make blanks and the empty one visible. Field 6 of the stat file
  // is the session id, which equals the shell's own pid only when it leads its session. The
  // closing mv keeps the poller from reading a half-written file.
  const std::string script =
      "{ printf '[%s]' \"$@\"; echo; pwd; "
      "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = \"$$\" ] && echo leader || echo not-leader; "
      "[ -e /proc/$$/fd/57 ] && echo fd-open || echo fd-closed; } > out.tmp && mv out.tmp out.txt";
  SystemSpawner spawner;
  auto sh = spawner.find_program("sh");
  ASSERT_TRUE(sh);
  // The "sh" after the script becomes $0, so "$@" begins at "a b".
  spawner.spawn(Command{*sh, {"-c", script, "sh", "a b", "c\"d", ""}, dir, "title"});
  ::close(57);

  EXPECT_EQ(wait_for_file(dir / "out.txt"),
            "[a b][c\"d][]\n" + dir.string() + "\nleader\nfd-closed\n");
}

TEST(SystemSpawner, MissingProgramThrowsFileNotFound) {
  SystemSpawner spawner;
  // The failure has to come out of the call itself, since nobody would see it in a detached child.
  EXPECT_THROW(spawner.spawn(Command{"/nonexistent/terminal", {}, {}, {}}), FileNotFoundError);
}

}  // namespace
}  // namespace vestaloom::worker_setup
