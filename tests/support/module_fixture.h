// A host with the module linked in, for the shell's tests.
#pragma once

#include <gtest/gtest.h>

#include "module/host/commands.h"
#include "hostsim/host.h"
#include "hostsim/module.h"

class ModuleTest : public ::testing::Test {
 protected:
  ModuleTest() : module(hostsim::Module::Linked(FilterMain, PluginDataEntryFunction)), session(host, *module) {}

  ErrCode Call(int32_t cmd, ParamDef** params = nullptr, PixelWorld* output = nullptr) {
    host.Activate();
    return FilterMain(cmd, &host.in, &host.out, params, output, nullptr);
  }

  // Global setup as a host does it: the handle the module returns goes back in InData.
  void SetUpGlobal() {
    ASSERT_EQ(session.GlobalSetup(), 0);
    ASSERT_NE(host.in.globalData, nullptr);
  }

  hostsim::Host host;
  std::unique_ptr<hostsim::Module> module;
  hostsim::Session session;
};
