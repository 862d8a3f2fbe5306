// Where a front end finds the module when none is named: for a program, by its own file; for
// a plug-in, beside the shared object or DLL that holds an address of the caller's. Run on
// both systems, with folders whose names are not ASCII.
#include "effect/module_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "hostsim/module.h"
#include "hostsim/utf8_path.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using hostsim::Utf8Path;

// The test program lies in the tests/ folder of its build tree, the module one folder up.
TEST(ModulePath, AProgramFindsTheModuleOneFolderUp) {
  std::string cause;
  const std::string found = shadowfx::DefaultModulePath(&cause);
  ASSERT_NE(found, "") << cause;
  EXPECT_TRUE(fs::equivalent(hostsim::PathFromUtf8(found), SHADOWFX_MODULE_PATH)) << found;
}

class ModulePathBeside : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder.empty()); }

  // The built module copied into the folder as name and loaded: an address inside it, as a
  // plug-in passes one of its own.
  const void* LoadedCopy(const std::string& name) {
    const fs::path copy = folder / hostsim::PathFromUtf8(name);
    fs::create_directories(copy.parent_path());
    fs::copy_file(SHADOWFX_MODULE_PATH, copy);
    std::string error;
    module = hostsim::Module::Load(Utf8Path(copy), &error);
    EXPECT_NE(module, nullptr) << error;
    return module != nullptr ? reinterpret_cast<const void*>(module->filterMain) : nullptr;
  }

  shadowfx_test::TempFolder temp{u8"shadowfx_m\u00f3dulo"};
  const fs::path folder = temp.path();
  std::unique_ptr<hostsim::Module> module;  // unloaded before the folder goes: a loaded DLL stays
};

TEST_F(ModulePathBeside, IsTheModuleInTheFolderOfTheFileHoldingTheAddress) {
  const void* address = LoadedCopy(shadowfx::kModuleFileName);
  ASSERT_NE(address, nullptr);
  std::string cause;
  const std::string found = shadowfx::ModulePathBeside(address, &cause);
  ASSERT_NE(found, "") << cause;
  EXPECT_EQ(found, Utf8Path(folder / shadowfx::kModuleFileName));
}

TEST_F(ModulePathBeside, NamesTheFolderWhenTheModuleIsNotThere) {
#if defined(_WIN32)
  const void* address = LoadedCopy("other.dll");
#else
  const void* address = LoadedCopy("other.so");
#endif
  ASSERT_NE(address, nullptr);
  std::string cause;
  EXPECT_EQ(shadowfx::ModulePathBeside(address, &cause), "");
  EXPECT_EQ(cause, "not found beside the plug-in, in " + Utf8Path(folder));
}

// A folder relative to the plug-in's own, as the Windows filter keeps its module beside the
// folder its hosts load every DLL from: looked in after the plug-in's own folder.
TEST_F(ModulePathBeside, LooksInTheFolderGivenRelativeToItsOwnLast) {
#if defined(_WIN32)
  const void* address = LoadedCopy("lib/frei0r-1/other.dll");
#else
  const void* address = LoadedCopy("lib/frei0r-1/other.so");
#endif
  ASSERT_NE(address, nullptr);
  const fs::path own = (folder / "lib" / "frei0r-1").lexically_normal();
  const fs::path kept = (folder / "lib" / "kept").lexically_normal();
  std::string cause;
  EXPECT_EQ(shadowfx::ModulePathBeside(address, &cause, shadowfx::kModuleFileName, "../kept"), "");
  EXPECT_EQ(cause, "not found beside the plug-in, in " + Utf8Path(own) + " or " + Utf8Path(kept));
  fs::create_directories(kept);
  fs::copy_file(SHADOWFX_MODULE_PATH, kept / shadowfx::kModuleFileName);
  EXPECT_EQ(shadowfx::ModulePathBeside(address, &cause, shadowfx::kModuleFileName, "../kept"),
            Utf8Path(kept / shadowfx::kModuleFileName));
  fs::copy_file(SHADOWFX_MODULE_PATH, own / shadowfx::kModuleFileName);
  EXPECT_EQ(shadowfx::ModulePathBeside(address, &cause, shadowfx::kModuleFileName, "../kept"),
            Utf8Path(own / shadowfx::kModuleFileName));
}

}  // namespace
