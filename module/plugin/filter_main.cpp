/*
 * Routes a host command to its handler and returns the handler's code as it is.
 */
#include "module/host/commands.h"
#include "module/plugin/command_handlers.h"
#include "module/render/render_shadow.h"

extern "C" SHADOWFX_EXPORT ErrCode FilterMain(int32_t command, InData* in, OutData* out,
                                              ParamDef** params, PixelWorld* output, void*) {
  // Command's underlying type is unsigned, so a negative code such as -1 becomes 4294967295 and
  // lands in the default.
  switch (static_cast<uint32_t>(command)) {
    case CmdAbout:
      return About(in, out);
    case CmdGlobalSetup:
      return GlobalSetup(in, out);
    case CmdGlobalSetdown:
      return GlobalSetdown(in, out);
    case CmdParamsSetup:
      return SetupParams(in, out, params, output);
    case CmdFrameSetup:
      return SetupFrame(in, out, params, output);
    case CmdRender:
      return RenderShadow(in, out, params, output);
    // A command without a case counts as success and leaves the records untouched.
    default:
      return kErrNone;
  }
}
