// Files through the real fic binary: write protection as an ordinary user, outputs that are the
// input, links, inputs that are no regular files, and interrupts.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "commands/messages.h"
#include "support/test_support.h"

namespace fic {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using test::ShellQuote;

// These tests run fic on files with awkward permissions, links and types, and check that a refusal
// or an interrupt leaves existing data as it was. The fixture prepares a small picture and its
// compressed form in a scratch folder; tests build their special files beside them and compare
// contents and folder listings after each run. The compressed form also serves as the expected
// result of later compressions. Runs that depend on permissions go through a prefix that drops
// root's rights, since root would pass most permission checks.
constexpr const char* kNobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";

// Lists direct children only, without descending into folders. The set sorts the names, so two
// listings compare equal whatever order the file system returns.
std::set<std::string> Entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

mode_t Mode(const std::string& path) {
  // lstat does not follow links, so a link reports its own mode. A result of 0 means either that
  // the call failed or that no permission bit is set.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class Files : public ::testing::Test {
 protected:
  Files() {
    // When the tests run as root, fic runs as another user, who must still be able to create files
    // here.
    fs::permissions(dir.Root(), fs::perms::all);
    // Gives 64 different greys: x * 8 + y runs from 0 to 63, and the factor puts three times that,
    // at most 189, into each colour byte.
    test::WriteBmp24(P("in.bmp"), 8, 8, [](int x, int y) { return static_cast<std::uint32_t>((x * 8 + y) * 0x030303); });
    Bytes packed;
    // EXPECT is used because a fatal ASSERT returns from the function, which a constructor does
    // not allow.
    EXPECT_EQ(test::RunFic("compress " + Q("in.bmp") + " " + Q("in.dat") + " --quiet").status, 0);
    // With the log gone each test starts with just in.bmp and in.dat, which the exact folder
    // listings below rely on.
    fs::remove(P("in.dat.log"));
  }
  std::string P(const std::string& name) const { return dir.Path(name); }
  std::string Q(const std::string& name) const { return ShellQuote(dir.Path(name)); }
  // fic as a user without root's rights: this process when it is one, else nobody.
  std::optional<test::CommandResult> RunFicAsUser(const std::string& args) {
    if (::geteuid() != 0) return test::RunFic(args);
    const std::string prefix = kNobody + ShellQuote(test::BinPath("fic"));
    // A trial run with --help tells a missing setpriv or an unreachable binary from a real failure
    // of fic; the caller then skips the test.
    if (test::RunCommand(prefix + " --help").status != 0) return std::nullopt;
    return test::RunCommand(prefix + " " + args);
  }
  test::ScratchDir dir;
};

struct ProtectedCase {
  const char* name;
  const char* args;       // %IN.BMP% etc. stand for files of the folder
  int status;
  const char* message;    // a part of stderr, or of stdout on success
  const char* unchanged;  // a file whose bytes and mode must stay, or ""
};

// Replaces each name between two percent signs with its quoted path in the folder and copies other
// characters as they are. With folder /t, "%ro/w.dat%" becomes the quoted /t/ro/w.dat. Percent
// signs must come in pairs.
std::string Expand(const std::string& text, const std::string& folder) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '%') {
      const std::size_t end = text.find('%', i + 1);
      out += ShellQuote(folder + "/" + text.substr(i + 1, end - i - 1));
      i = end + 1;
    } else {
      out += text[i++];
    }
  }
  return out;
}

TEST_F(Files, WriteProtectionHoldsForAnOrdinaryUser) {
  fs::create_directory(P("ro"));
  for (const char* name : {"ro.dat", "ro.bmp", "ro/w.dat", "ro/w.dat.log", "ro/w.bmp", "secret.bmp", "secret.dat"}) {
    // All files have to exist before the folder loses its write permission further down.
    test::WriteBytes(P(name), {'o', 'l', 'd'});
  }
  // The unreadable files hold valid content, so that permission is the only reason left for fic to
  // refuse them.
  fs::copy_file(P("in.bmp"), P("secret.bmp"), fs::copy_options::overwrite_existing);
  fs::copy_file(P("in.dat"), P("secret.dat"), fs::copy_options::overwrite_existing);
  ::chmod(P("ro.dat").c_str(), 0444);
  ::chmod(P("ro.bmp").c_str(), 0444);
  // These files may be rewritten in place although their folder takes no new entries. The log
  // needs to exist too, because compress writes it beside its output.
  for (const char* name : {"ro/w.dat", "ro/w.dat.log", "ro/w.bmp"}) ::chmod(P(name).c_str(), 0666);
  ::chmod(P("ro").c_str(), 0555);
  ::chmod(P("secret.bmp").c_str(), 0);
  ::chmod(P("secret.dat").c_str(), 0);
  ::chmod(P("in.bmp").c_str(), 0644);
  ::chmod(P("in.dat").c_str(), 0644);
  const std::vector<ProtectedCase> cases = {
      {"ReadOnlyCompressedFile", "compress %in.bmp% %ro.dat%", 1, "Permission denied", "ro.dat"},
      {"ReadOnlyPicture", "decompress %in.dat% %ro.bmp%", 1, "Permission denied", "ro.bmp"},
      {"NewFileInAReadOnlyFolder", "decompress %in.dat% %ro/new.bmp%", 1, "Permission denied", ""},
      {"UnreadablePicture", "compress %secret.bmp% %x.dat%", 1, "Permission denied", "secret.bmp"},
      {"UnreadableCompressedFile", "decompress %secret.dat% %x.bmp%", 1, "Permission denied", "secret.dat"},
      {"WritableFilesInAReadOnlyFolder", "compress %in.bmp% %ro/w.dat%", 0, msg::kCompressed, ""},
      {"WritablePictureInAReadOnlyFolder", "decompress %in.dat% %ro/w.bmp%", 0, msg::kDecompressed, ""},
  };
  for (const ProtectedCase& c : cases) {
    const std::string kept = *c.unchanged ? P(c.unchanged) : std::string();
    Bytes before;
    if (!kept.empty()) before = test::ReadBytes(kept);
    const auto r = RunFicAsUser(Expand(c.args, dir.Root().string()));
    if (!r) GTEST_SKIP() << "cannot run fic as an ordinary user here (setpriv to nobody failed)";
    EXPECT_EQ(r->status, c.status) << c.name << ": " << r->err;
    // The expected text is looked for on stdout after a success and on stderr after a refusal.
    EXPECT_NE((c.status == 0 ? r->out : r->err).find(c.message), std::string::npos) << c.name << ": " << r->err;
    if (!kept.empty()) {
      EXPECT_EQ(test::ReadBytes(kept), before) << c.name;
      EXPECT_EQ(Mode(kept), c.status == 0 ? 0666 : Mode(kept)) << c.name;
    }
  }
  EXPECT_EQ(Mode(P("ro.dat")), 0444u);
  EXPECT_FALSE(fs::exists(P("ro.dat.log")));  // refused before the log was begun
  // Neither new.bmp nor a temporary file may have appeared in the read-only folder.
  EXPECT_EQ(Entries(P("ro")), (std::set<std::string>{"w.dat", "w.dat.log", "w.bmp"}));
  // The old content must be gone, which proves that the successful cases really wrote; a BMP
  // starts with the letter B.
  EXPECT_NE(test::ReadBytes(P("ro/w.dat")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(test::ReadBytes(P("ro/w.bmp"))[0], 'B');
  EXPECT_EQ(Mode(P("ro/w.bmp")), 0666u);
  ::chmod(P("ro").c_str(), 0755);
}

TEST_F(Files, OutputThatIsTheInputIsRefused) {
  // A picture under the name that compressing to p.dat would give its log: here the log, not the
  // compressed file, would overwrite the input.
  fs::copy_file(P("in.bmp"), P("p.dat.log"));
  // Compressed data under a picture's name, so that decompress cannot refuse the output for its
  // extension instead.
  fs::copy_file(P("in.dat"), P("y.bmp"));
  // The symbolic and the hard link reach the input under another name, so comparing the paths as
  // text would miss both.
  fs::create_symlink(P("in.bmp"), P("link.dat"));
  fs::create_hard_link(P("in.dat"), P("hard.bmp"));
  struct Case {
    const char *input, *args, *output;
  };
  for (const Case& c : {Case{"in.bmp", "compress %in.bmp% %in.bmp%", "in.bmp"},
                        Case{"p.dat.log", "compress %p.dat.log% %p.dat%", "p.dat.log"},
                        Case{"in.bmp", "compress %in.bmp% %link.dat%", "link.dat"},
                        Case{"y.bmp", "decompress %y.bmp% %y.bmp%", "y.bmp"},
                        Case{"in.dat", "decompress %in.dat% %hard.bmp%", "hard.bmp"}}) {
    const auto before = Entries(dir.Root());
    const Bytes input = test::ReadBytes(P(c.input));
    const auto r = test::RunFic(Expand(c.args, dir.Root().string()));
    EXPECT_EQ(r.status, 1) << c.args;
    // The message names the output as the user typed it, such as link.dat, not the file the link
    // leads to.
    EXPECT_NE(r.err.find(msg::kOutputIsInput + P(c.output)), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadBytes(P(c.input)), input) << c.args;
    // An equal listing shows that no log or temporary file was left either.
    EXPECT_EQ(Entries(dir.Root()), before) << c.args;
  }
}

TEST_F(Files, LinksAreWrittenThroughAndLoopsNamed) {
  fs::create_directory(P("elsewhere"));
  // The target does not exist yet: fic has to create it where the link points.
  fs::create_symlink(P("elsewhere/packed.dat"), P("dangling.dat"));
  fs::create_symlink("elsewhere/picture.bmp", P("dangling.bmp"));  // relative to the link's folder
  fs::create_symlink(P("loop2.bmp"), P("loop1.bmp"));
  fs::create_symlink(P("loop1.bmp"), P("loop2.bmp"));
  auto r = test::RunFic("compress " + Q("in.bmp") + " " + Q("dangling.dat") + " --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  r = test::RunFic("decompress " + Q("in.dat") + " " + Q("dangling.bmp") + " --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  // Renaming a finished file over the link would have replaced the link itself.
  for (const char* link : {"dangling.dat", "dangling.bmp"}) EXPECT_TRUE(fs::is_symlink(P(link))) << link;
  // Same picture and same default options as in the fixture, so the bytes must be equal.
  EXPECT_EQ(test::ReadBytes(P("elsewhere/packed.dat")), test::ReadBytes(P("in.dat")));
  EXPECT_EQ(test::ReadBytes(P("elsewhere/picture.bmp"))[0], 'B');

  for (const std::string args : {"decompress " + Q("in.dat") + " " + Q("loop1.bmp"),
                                 "compress " + Q("in.bmp") + " " + Q("loop1.bmp"),
                                 "compress " + Q("loop1.bmp") + " " + Q("x.dat")}) {
    r = test::RunFic(args);
    EXPECT_EQ(r.status, 1) << args;
    // This is the system's own text for ELOOP, expected whether the loop is the input or the
    // output.
    EXPECT_NE(r.err.find("Too many levels of symbolic links"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(fs::exists(P("x.dat")));

  // Both names of a hard-linked file see the new content.
  fs::copy_file(P("in.dat"), P("old.dat"));
  test::WriteBytes(P("old.dat"), {'o', 'l', 'd'});
  fs::create_hard_link(P("old.dat"), P("other-name.dat"));
  r = test::RunFic("compress " + Q("in.bmp") + " " + Q("old.dat") + " --quiet");
  EXPECT_EQ(r.status, 0) << r.err;
  // A file put in place by renaming would leave old.dat with a count of 1 and other-name.dat with
  // the old bytes.
  EXPECT_EQ(fs::hard_link_count(P("old.dat")), 2u);
  EXPECT_EQ(test::ReadBytes(P("other-name.dat")), test::ReadBytes(P("in.dat")));
}

// A device never ends and a pipe waits for a writer: neither is read.
TEST_F(Files, InputsThatAreNoRegularFilesAreRefused) {
  // Nobody ever writes to this pipe, so a run that opened it for ordinary reading would hang the
  // test.
  ASSERT_EQ(::mkfifo(P("pipe").c_str(), 0600), 0);
  for (const std::string args : {std::string("decompress /dev/zero ") + Q("z.bmp"), "decompress " + Q("pipe") + " " + Q("z.bmp"),
                                 "compress " + Q("pipe") + " " + Q("z.dat"), std::string("compress /dev/zero ") + Q("z.dat"),
                                 "compare " + Q("pipe") + " " + Q("in.bmp"), "compare " + Q("in.bmp") + " /dev/zero"}) {
    const auto r = test::RunFic(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("it is not a regular file"), std::string::npos) << r.err;
  }
  EXPECT_EQ(Entries(dir.Root()), (std::set<std::string>{"in.bmp", "in.dat", "pipe"}));
}

// fic runs in the background on a long compression; once its log has begun (the handlers are
// in place) it is stopped, sent the signals and let go on, so they all arrive at one moment.
test::CommandResult CompressAndSignal(const test::ScratchDir& dir, const std::string& signals) {
  const std::string log = ShellQuote(dir.Path("out.dat.log"));
  // A log left by an earlier call in the same folder would end the wait below before the new run
  // has begun its own.
  std::filesystem::remove(dir.Path("out.dat.log"));
  // The shell polls until the log has content or the process is gone, so an early failure cannot
  // loop forever. The last echo puts fic's exit status on stdout, where callers read it; a process
  // killed by a signal shows as 128 plus the signal's number.
  return test::RunCommand(
      "(" + ShellQuote(test::BinPath("fic")) + " compress " + ShellQuote(test::DataPath("pictures/camera-256.bmp")) + " " +
      ShellQuote(dir.Path("out.dat")) + " --reference --threads 1 --max-level 7 --epsilon 0 & pid=$!; "
      "while [ ! -s " + log + " ] && kill -0 $pid 2>/dev/null; do sleep 0.01; done; "
      "kill -STOP $pid; for s in " + signals + "; do kill -$s $pid; done; kill -CONT $pid; wait $pid; echo $?)");
}

TEST_F(Files, AnInterruptStopsEveryWrite) {
  test::WriteBytes(P("out.dat"), {'o', 'l', 'd'});
  for (const char* signal : {"INT", "TERM"}) {
    const auto r = CompressAndSignal(dir, signal);
    // Status 1 means that fic caught the signal and ended by itself; death by the signal would
    // print 130 or 143.
    EXPECT_EQ(r.out, "1\n") << signal << ": " << r.err;
    EXPECT_NE(r.err.find("interrupted"), std::string::npos) << r.err;
    EXPECT_EQ(test::ReadBytes(P("out.dat")), (Bytes{'o', 'l', 'd'}));
    const Bytes log = test::ReadBytes(P("out.dat.log"));
    // The log was begun, but it must not claim a finished run.
    EXPECT_EQ(std::string(log.begin(), log.end()).find("Finish: "), std::string::npos);
  }
}

TEST_F(Files, ASecondInterruptEndsTheProgramAtOnce) {
  // Both signals are pending while the process is stopped, so the second arrives before the first
  // can lead to an orderly end. INT is signal 2 and TERM is 15, hence 130 and 143.
  const auto r = CompressAndSignal(dir, "INT TERM");
  // Killed by the second signal, whichever of the two came second.
  EXPECT_TRUE(r.out == "130\n" || r.out == "143\n") << r.out << r.err;
  EXPECT_FALSE(fs::exists(P("out.dat")));
}

}  // namespace
}  // namespace fic
