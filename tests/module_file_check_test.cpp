// Module files cut short, emptied or altered from the ones as built, through the check of
// each format and through the loader, which must refuse its own format's cut file with the
// cause rather than fault while mapping it.
#include "hostsim/module_file_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "effect/effect_setup.h"
#include "effect/module_path.h"
#include "hostsim/module.h"
#include "hostsim/utf8_path.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using hostsim::Utf8Path;
using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint64_t Le(const Bytes& file, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = bytes; i-- > 0;) v = v << 8 | file.at(at + size_t(i));
  return v;
}

// The file with `bytes` bytes at `at` holding v.
Bytes Altered(Bytes file, size_t at, int bytes, uint64_t v) {
  for (int i = 0; i < bytes; ++i, v >>= 8) file.at(at + size_t(i)) = static_cast<unsigned char>(v);
  return file;
}

// The module file of the given format as built: this system's own, or the other system's
// from its build tree beside this one (empty when that tree was not built).
Bytes BuiltModule(bool elf) {
#if defined(_WIN32)
  const bool own = !elf;
#else
  const bool own = elf;
#endif
  return ReadAll(own ? fs::path(SHADOWFX_MODULE_PATH) : fs::path(SHADOWFX_OTHER_MODULE_PATH));
}

constexpr const char* kCut = "the file is cut short: its headers promise ";
const std::string kHostLoads = "; the host loads x86-64 modules";

struct Row {
  std::string what;
  Bytes file;
  std::string cause;     // the check's answer, or kCut for a file cut short
  uint64_t promise = 0;  // for a file cut short, the bytes promised when they are all known
};

// A cut file is said to be one, with its own size; the promise, where the headers read tell
// it whole, is the built file's size.
void Expect(const Row& row, const std::string& problem) {
  SCOPED_TRACE(row.what);
  if (row.cause != kCut) {
    EXPECT_EQ(problem, row.cause);
    return;
  }
  const std::string held = " bytes, it holds " + std::to_string(row.file.size());
  ASSERT_EQ(problem.rfind(kCut, 0), 0u) << problem;
  ASSERT_GT(problem.size(), held.size()) << problem;
  EXPECT_EQ(problem.substr(problem.size() - held.size()), held) << problem;
  const uint64_t promised = std::stoull(problem.substr(std::string(kCut).size()));
  EXPECT_GT(promised, row.file.size()) << problem;
  if (row.promise != 0) {
    EXPECT_EQ(promised, row.promise) << problem;
  }
}

Bytes Cut(const Bytes& file, uint64_t size) { return Bytes(file.begin(), file.begin() + std::ptrdiff_t(size)); }

Bytes Garbage() {
  const std::string text = "a text file where a module should be\n";
  return Bytes(text.begin(), text.end());
}

TEST(ModuleFileCheck, ElfFilesCutOrAltered) {
  const Bytes so = BuiltModule(true);
  if (so.empty()) GTEST_SKIP() << "no Linux module built beside this tree";
  const size_t phoff = Le(so, 32, 8), phnum = Le(so, 56, 2);
  auto ph = [&](size_t i, size_t field) { return phoff + i * 56 + field; };
  // The first load segment, and the one ending last in the file.
  size_t first = phnum, last = phnum;
  for (size_t i = 0; i < phnum; ++i) {
    if (Le(so, ph(i, 0), 4) != 1) continue;
    if (first == phnum) first = i;
    if (last == phnum || Le(so, ph(i, 8), 8) + Le(so, ph(i, 32), 8) > Le(so, ph(last, 8), 8) + Le(so, ph(last, 32), 8))
      last = i;
  }
  ASSERT_LT(first, phnum);
  const uint64_t lastEnd = Le(so, ph(last, 8), 8) + Le(so, ph(last, 32), 8);
  const uint64_t firstSize = Le(so, ph(first, 32), 8);
  auto altered = [&](size_t at, int bytes, uint64_t v) { return Altered(so, at, bytes, v); };
  const uint64_t whole = so.size();
  const Row rows[] = {
      {"as built", so, ""},
      {"empty", {}, "the file is empty"},
      {"garbage", Garbage(), "not a shared object (no ELF header)"},
      {"cut inside the ELF header", Cut(so, 40), kCut, 64},
      {"cut inside the program headers", Cut(so, phoff + 56 + 9), kCut, whole},
      {"cut inside the code, as a download cut at 100000 bytes", Cut(so, 100000), kCut, whole},
      {"cut one byte short of the last segment's end", Cut(so, lastEnd - 1), kCut, whole},
      {"cut one byte short of the section headers' end", Cut(so, whole - 1), kCut, whole},
      {"32-bit", altered(4, 1, 1), "is a 32-bit shared object" + kHostLoads},
      {"big-endian", altered(5, 1, 2), "is not little-endian" + kHostLoads},
      {"for another processor", altered(18, 2, 183), "is built for another processor (ELF machine 183)" + kHostLoads},
      {"a program", altered(16, 2, 2), "is a program, not a shared object"},
      {"a segment larger in the file than in memory", altered(ph(first, 40), 8, firstSize - 1),
       "segment " + std::to_string(first) + " holds " + std::to_string(firstSize) + " bytes in the file but only " +
           std::to_string(firstSize - 1) + " in memory"},
      {"an alignment that is not a power of two", altered(ph(first, 48), 8, 4097),
       "segment " + std::to_string(first) + " has an alignment of 4097, not a power of two"},
      {"an address out of step with its file offset", altered(ph(first, 16), 8, Le(so, ph(first, 16), 8) + 1),
       "segment " + std::to_string(first) + "'s file offset and address do not agree in its alignment of " +
           std::to_string(Le(so, ph(first, 48), 8))},
  };
  for (const Row& row : rows) Expect(row, hostsim::ElfFileProblem(row.file));
}

TEST(ModuleFileCheck, PeFilesCutOrAltered) {
  const Bytes dll = BuiltModule(false);
  if (dll.empty()) GTEST_SKIP() << "no Windows module built beside this tree";
  const size_t pe = Le(dll, 0x3c, 4), optional = pe + 24, table = optional + Le(dll, pe + 20, 2);
  const size_t sections = Le(dll, pe + 6, 2);
  uint64_t rawEnd = 0;
  for (size_t i = 0; i < sections; ++i)
    rawEnd = std::max(rawEnd, Le(dll, table + i * 40 + 20, 4) + Le(dll, table + i * 40 + 16, 4));
  const uint64_t textStart = Le(dll, table + 20, 4);
  auto altered = [&](size_t at, int bytes, uint64_t v) { return Altered(dll, at, bytes, v); };
  const Row rows[] = {
      {"as built", dll, ""},
      {"empty", {}, "the file is empty"},
      {"garbage", Garbage(), "not a Windows DLL (no MZ header)"},
      {"cut inside the DOS header", Cut(dll, 30), kCut, 64},
      {"cut inside the PE headers", Cut(dll, pe + 40), kCut},
      {"cut inside the section table", Cut(dll, table + 3 * 40 + 7), kCut},
      {"cut inside a section", Cut(dll, textStart + 1000), kCut},
      {"cut one byte short of the last section's end", Cut(dll, rawEnd - 1), kCut},
      {"cut one byte short of the symbols' end", Cut(dll, dll.size() - 1), kCut, dll.size()},
      {"no PE signature", altered(pe, 1, 'X'), "not a Windows DLL (no PE header)"},
      {"for another processor", altered(pe + 4, 2, 0x14c), "is built for another processor (machine 0x014c)" + kHostLoads},
      {"a program", altered(pe + 22, 2, Le(dll, pe + 22, 2) & ~uint64_t(0x2000)), "is a program, not a DLL"},
      {"32-bit", altered(optional, 2, 0x10b), "is a 32-bit DLL" + kHostLoads},
  };
  for (const Row& row : rows) Expect(row, hostsim::PeFileProblem(row.file));
}

class LoaderTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.empty()); }
  shadowfx_test::TempFolder temp{u8"shadowfx_loader"};
  const fs::path folder = temp.path();
};

// The system's own loader would map the cut file's segments past its end: the host died of
// SIGBUS there before the check.
TEST_F(LoaderTest, RefusesItsOwnFormatCutShortWithTheCause) {
  const Bytes built = ReadAll(SHADOWFX_MODULE_PATH);
  ASSERT_GT(built.size(), 100000u);
  const fs::path cut = folder / fs::path(SHADOWFX_MODULE_PATH).filename();
  std::ofstream(cut, std::ios::binary).write(reinterpret_cast<const char*>(built.data()), 100000);
  std::string error;
  EXPECT_EQ(hostsim::Module::Load(Utf8Path(cut), &error), nullptr);
  const std::string said = Utf8Path(cut) + ": cannot load module: " + kCut;
  EXPECT_EQ(error.rfind(said, 0), 0u) << error;
  EXPECT_NE(error.find(", it holds 100000"), std::string::npos) << error;
}

// Paths are UTF-8 however the system spells them.
TEST_F(LoaderTest, LoadsAModuleFromAFolderWithALetterOutsideAscii) {
  const fs::path dir = folder / fs::path(u8"m\u00f3dulo \u00fc");
  fs::create_directory(dir);
  const fs::path copy = dir / fs::path(SHADOWFX_MODULE_PATH).filename();
  fs::copy_file(SHADOWFX_MODULE_PATH, copy);
  std::string error;
  const std::unique_ptr<hostsim::Module> module = hostsim::Module::Load(Utf8Path(copy), &error);
  ASSERT_NE(module, nullptr) << error;
  EXPECT_NE(module->filterMain, nullptr);
}

// The front ends' loader names the other system's module for what it is.
TEST_F(LoaderTest, NamesTheOtherSystemsModule) {
#if defined(_WIN32)
  const bool elf = true;
  const std::string other = "a Linux module";
#else
  const bool elf = false;
  const std::string other = "a Windows module";
#endif
  const Bytes built = BuiltModule(elf);
  if (built.empty()) GTEST_SKIP() << "the other system's module was not built beside this tree";
  const std::string path = Utf8Path(folder / "other");
  std::ofstream(hostsim::PathFromUtf8(path), std::ios::binary).write(reinterpret_cast<const char*>(built.data()),
                                                                     std::streamsize(built.size()));
  std::string line;
  EXPECT_EQ(shadowfx::LoadModule(path, &line), nullptr);
  EXPECT_EQ(line, "shadowfx: " + path + ": is " + other + "; this program loads " + shadowfx::kModuleFileName);
}

}  // namespace
