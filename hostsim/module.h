// Loading a module file and driving its command protocol.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "hostsim/host.h"

namespace hostsim {

// A module's two entry points, from a file loaded at run time or linked in.
class Module {
 public:
  // Null with *error set to one line naming the file and the cause when the file cannot
  // be loaded or lacks an entry point.
  static std::unique_ptr<Module> Load(const std::string& path, std::string* error);
  static std::unique_ptr<Module> Linked(FilterMainFn filterMain, PluginDataEntryFn entry);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  FilterMainFn filterMain = nullptr;
  PluginDataEntryFn pluginDataEntry = nullptr;
  const std::string& path() const { return path_; }

 private:
  Module() = default;
  void* library_ = nullptr;
  std::string path_;
};

// What one RegisterEffect call handed over, copied.
struct Registration {
  std::string nameKey;
  std::string matchName;
  std::string categoryKey;
  std::string entryPoint;
  uint32_t kind = 0;
  int32_t number1 = 0;
  int32_t number2 = 0;
  uint32_t options = 0;
};

// Control values as the parameter array carries them.
struct Controls {
  Pixel8 color{255, 0, 0, 0};
  Fixed angle = 120 << 16;
  Fixed distance = 5 << 16;
  Fixed blur = 5 << 16;
  Fixed intensity = 0;
};

struct RenderSettings {
  int32_t quality = 1;
  int32_t dsxNum = 1;
  uint32_t dsxDen = 1;
  int32_t dsyNum = 1;
  uint32_t dsyDen = 1;
};

struct FrameSize {
  int32_t width = 0;
  int32_t height = 0;
  int32_t originX = 0;
  int32_t originY = 0;
};

// One effect instance on one host, driven command by command as a host does.
class Session {
 public:
  Session(Host& host, const Module& module);
  ~Session();  // sets down when set up

  ErrCode Register(std::vector<Registration>* out);
  ErrCode GlobalSetup();
  ErrCode ParamsSetup();
  // The controls' defaults as the module declared them (after ParamsSetup).
  Controls DeclaredDefaults() const;
  ErrCode About(std::string* text);  // the message buffer as left by the module
  ErrCode FrameSetup(PixelWorld* layer, const Controls& c, const RenderSettings& s,
                     FrameSize* size);
  // Renders into output, whose size the caller took from FrameSetup.
  ErrCode Render(PixelWorld* layer, const Controls& c, const RenderSettings& s,
                 const FrameSize& frame, PixelWorld* output);
  ErrCode GlobalSetdown();
  // Raw command with the current records and a parameter array for layer and c.
  ErrCode Command(int32_t cmd, PixelWorld* layer, const Controls& c, PixelWorld* output);

  // Frame setup, a host-owned output world of that size, render. The world is the
  // caller's to FreeWorld; null on error with *err set.
  PixelWorld* RenderFrame(PixelWorld* layer, const Controls& c, const RenderSettings& s,
                          ErrCode* err, FrameSize* size = nullptr);

  Host& host;
  const Module& module;
  bool setUp = false;

 private:
  void FillParams(PixelWorld* layer, const Controls& c);
  ParamDef defs_[6]{};
  ParamDef* ptrs_[6]{};
};

}  // namespace hostsim
