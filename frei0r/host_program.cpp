#include "frei0r/host_program.h"

#include <dlfcn.h>

#include <cstring>

namespace shadowfx_frei0r {

HostProgram HostProgramAt(const void* returnAddress) {
  Dl_info caller;
  if (returnAddress == nullptr || dladdr(returnAddress, &caller) == 0 || caller.dli_fname == nullptr)
    return HostProgram::Other;
  const char* slash = std::strrchr(caller.dli_fname, '/');
  const char* name = slash != nullptr ? slash + 1 : caller.dli_fname;
  if (std::strncmp(name, "libavfilter.", 12) == 0) return HostProgram::Libavfilter;
  // Linked into the program: the object defines libavfilter's own symbol (found in that
  // object, not in a library it merely depends on).
  void* object = dlopen(caller.dli_fname[0] != '\0' ? caller.dli_fname : nullptr, RTLD_LAZY | RTLD_NOLOAD);
  if (object == nullptr) return HostProgram::Other;
  void* symbol = dlsym(object, "avfilter_version");
  Dl_info defined;
  const bool own = symbol != nullptr && dladdr(symbol, &defined) != 0 && defined.dli_fbase == caller.dli_fbase;
  dlclose(object);
  return own ? HostProgram::Libavfilter : HostProgram::Other;
}

}  // namespace shadowfx_frei0r
