// The installed program: cmake --install into a prefix of the test's own, the program run
// from there finding its module in the installed layout, the manual page and the bash
// completion beside it; and every option the program's help lists is in the completion, the
// manual page and the README.
#if defined(SHADOWFX_CLI_PATH)

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>

#include "effect/module_path.h"
#include "tests/support/cli_runner.h"

namespace {

namespace fs = std::filesystem;
using testcli::Outcome;
using testcli::Slurp;

TEST(ModulePath, BesideTheProgramThenOneFolderUpThenTheInstalledLayout) {
  // mkdtemp writes the unique name over the X's in place, so the string must be mutable and prefix
  // may be taken from it only afterwards.
  std::string root = (fs::path(::testing::TempDir()) / "shadowfx_module_path_XXXXXX").string();
  ASSERT_NE(mkdtemp(root.data()), nullptr);
  const fs::path prefix = root;
  const std::string program = (prefix / "bin" / "shadowfx").string();
  fs::create_directories(prefix / "bin");
  fs::create_directories(prefix / "lib" / "shadowfx");
  // A folder of the module's name is no module.
  fs::create_directory(prefix / "bin" / shadowfx::kModuleFileName);

  std::string cause;
  EXPECT_EQ(shadowfx::FindModuleFor(program, &cause), "");
  EXPECT_EQ(cause, "not found in " + (prefix / "bin").string() + ", the folder above or " +
                       (prefix / "lib/shadowfx").string() + "; name it with --module PATH");
  // Listed from the last place searched to the first. Files already made stay where they are, so
  // each round also shows that the new place is preferred to them.
  const fs::path places[] = {prefix / "lib" / "shadowfx" / shadowfx::kModuleFileName,
                             prefix / shadowfx::kModuleFileName, prefix / "bin" / "LMX_Drop_Shadow.so"};
  // Each place found once it holds the module, and each wins over those found before it.
  for (const fs::path& place : places) {
    // Does nothing where nothing exists yet, but beside the program it takes away the empty folder
    // made above, which would keep the stream from creating the file.
    fs::remove(place);
    std::ofstream(place) << "module";
    EXPECT_EQ(shadowfx::FindModuleFor(program, &cause), place.string());
  }
  fs::remove_all(prefix);
}

class CliInstall : public testcli::ProgramTest {
 protected:
  CliInstall() : ProgramTest("shadowfx_install") {}
};

TEST_F(CliInstall, TheInstalledProgramRunsWithItsModuleManualAndCompletion) {
  const fs::path prefix = root / "prefix";
  // The last argument names the program to run instead of the built one: cmake here, the installed
  // copy further down.
  const Outcome install =
      Shadowfx({"--install", SHADOWFX_BINARY_DIR, "--prefix", prefix.string()}, {}, "", SHADOWFX_CMAKE_COMMAND);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  const fs::path module = prefix / "lib/shadowfx/LMX_Drop_Shadow.so";
  for (const fs::path& file : {prefix / "bin/shadowfx", module, prefix / "lib/shadowfx/shadowfx-preview.so",
                               prefix / "share/man/man1/shadowfx.1",
                               prefix / "share/bash-completion/completions/shadowfx"})
    EXPECT_TRUE(fs::is_regular_file(file)) << file;

  const std::string installed = (prefix / "bin/shadowfx").string();
  const Outcome version = Shadowfx({"--version"}, {}, "", installed);
  ASSERT_EQ(version.status, 0) << version.err;
  // The newlines on both sides make this a match of the whole line, so a longer path that merely
  // contains the installed one would not pass.
  EXPECT_NE(version.out.find("\nmodule " + module.string() + "\n"), std::string::npos) << version.out;

  ASSERT_EQ(Shadowfx({"sample", "layer.png", "--size", "30x20"}, {}, "", installed).status, 0);
  const Outcome render = Shadowfx({"render", "layer.png", "-o", "installed.png", "--blur", "7"}, {}, "", installed);
  ASSERT_EQ(render.status, 0) << render.err;
  // Same layer and same options through the built program: equal bytes show that installing
  // changes nothing in the render.
  ASSERT_EQ(Shadowfx({"render", "layer.png", "-o", "built.png", "--blur", "7"}).status, 0);
  EXPECT_EQ(Slurp(work / "installed.png"), Slurp(work / "built.png"));
  // The preview's own shared object is found there too: loaded, it is the one to find no layer.
  const Outcome preview = Shadowfx({"preview", "missing.png"}, {}, "", installed);
  EXPECT_EQ(preview.status, 1);
  EXPECT_EQ(preview.err, "shadowfx: missing.png: cannot open: No such file or directory\n");
}

TEST_F(CliInstall, APreviewWithoutItsSharedObjectSaysWhereItLooked) {
  // The folder holds the program alone, and neither it, its parent nor the parent's lib/shadowfx
  // has the shared object.
  const fs::path alone = root / "alone" / "bin";
  fs::create_directories(alone);
  fs::copy_file(SHADOWFX_CLI_PATH, alone / "shadowfx");
  fs::permissions(alone / "shadowfx", fs::perms::owner_all);
  // The layer must exist, so that the missing shared object is the one thing left to fail on.
  ASSERT_EQ(Shadowfx({"sample", "layer.png", "--size", "30x20"}).status, 0);
  const Outcome preview = Shadowfx({"preview", "layer.png"}, {}, "", (alone / "shadowfx").string());
  EXPECT_EQ(preview.status, 1);
  EXPECT_EQ(preview.err, "shadowfx: shadowfx-preview.so: not found beside the program, the folder above or in " +
                             (root / "alone/lib/shadowfx").string() + "\n");
}

// The options a command's --help lists: the words that start its option lines.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream in(help);
  bool inOptions = false;
  for (std::string line; std::getline(in, line);) {
    // An "Options:" line opens the section and an empty line closes it, so dashes elsewhere in the
    // help are not taken for options.
    if (line == "Options:") inOptions = true;
    if (line.empty()) inOptions = false;
    if (!inOptions || line.rfind("  -", 0) != 0) continue;
    // For "  -o,--output PATH" the next space is at 13, which leaves the 11 characters
    // "-o,--output", split at the comma into two names. A line without a further space is taken to
    // its end.
    std::istringstream head(line.substr(2, line.find(' ', 2) - 2));  // "-o,--output"
    for (std::string name; std::getline(head, name, ',');) options.insert(name);
  }
  return options;
}

// The option as a word of its own in text: not part of a longer option.
bool HasWord(const std::string& text, const std::string& option) {
  // The hyphen counts as part of a word, so "-o" is not found inside "--output": the hit at 1 has
  // a hyphen before it.
  auto inWord = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  for (size_t at = text.find(option); at != std::string::npos; at = text.find(option, at + 1)) {
    const size_t end = at + option.size();
    if ((at == 0 || !inWord(text[at - 1])) && (end == text.size() || !inWord(text[end]))) return true;
  }
  return false;
}

class CliDocumentation : public testcli::ProgramTest {
 protected:
  CliDocumentation() : ProgramTest("shadowfx_docs") {}

  // What the completion offers for these words, the last being completed.
  std::set<std::string> Completed(const std::string& words) {
    // Sets the variables bash gives a completion function, calls it and prints its answers one to
    // a line. The words go into the script as shell source, so a quoted empty string makes an
    // empty last word.
    const std::string script = "source '" SHADOWFX_SOURCE_DIR "/cli/shadowfx.bash-completion'; COMP_WORDS=(" +
                               words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _shadowfx; " +
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    const Outcome run = Shadowfx({"--norc", "--noprofile", "-c", script}, {}, "", "/bin/bash");
    EXPECT_EQ(run.status, 0) << run.err;
    std::set<std::string> offered;
    std::istringstream in(run.out);
    // With no answers printf still prints one empty line; dropping it makes "nothing offered" an
    // empty set.
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) offered.insert(line);
    return offered;
  }
};

TEST_F(CliDocumentation, EveryOptionOfTheHelpIsCompletedAndDocumented) {
  std::string manual = Slurp(SHADOWFX_SOURCE_DIR "/cli/shadowfx.1");
  // The manual's source writes hyphens escaped; "\-\-blur" becomes "--blur". Each search resumes
  // at the erased position, now the hyphen itself, so it moves on.
  for (size_t at = manual.find("\\-"); at != std::string::npos; at = manual.find("\\-", at)) manual.erase(at, 1);
  const std::string readme = Slurp(SHADOWFX_SOURCE_DIR "/README.md");
  std::string usage = readme.substr(readme.find("## Using shadowfx"));
  // Cuts at the next heading of the same level; deeper ones, with a third #, stay in. Without a
  // later heading the text runs to the end.
  usage = usage.substr(0, usage.find("\n## ", 3));
  for (const char* command : {"render", "info", "sample", "preview"}) {
    SCOPED_TRACE(command);
    const Outcome help = Shadowfx({command, "--help"});
    ASSERT_EQ(help.status, 0) << help.err;
    const std::set<std::string> options = HelpOptions(help.out);
    // Guards the checks below: an empty set would match an empty completion and leave the loop
    // nothing to test.
    ASSERT_GT(options.size(), 1u) << help.out;
    // Equality works both ways: the completion may neither miss an option nor offer one the help
    // does not list.
    EXPECT_EQ(Completed(std::string("shadowfx ") + command + " -"), options);
    for (const std::string& option : options) {
      if (option == "-h" || option == "--help") continue;
      EXPECT_TRUE(HasWord(manual, option)) << option << " is not in the manual page";
      if (std::string(command) == "render") {
        EXPECT_TRUE(HasWord(usage, option)) << option << " is not in the README's Using shadowfx";
      }
    }
  }
  EXPECT_EQ(Completed("shadowfx ''"), (std::set<std::string>{"render", "info", "sample", "preview"}));
  EXPECT_EQ(Completed("shadowfx render in.png --frame-numbers ''"), (std::set<std::string>{"index", "names"}));
  EXPECT_EQ(Completed("shadowfx render --quality d"), (std::set<std::string>{"draft"}));
  // An option whose value has no fixed choices offers nothing, not even the other options.
  EXPECT_EQ(Completed("shadowfx render --distance ''"), std::set<std::string>{});
}

}  // namespace

#else

#include <gtest/gtest.h>

// A plain TEST can use this suite name because the fixture class of the same name is compiled only
// in the other branch.
TEST(CliInstall, NeedsTheProgram) { GTEST_SKIP() << "shadowfx is not part of this build"; }

#endif
