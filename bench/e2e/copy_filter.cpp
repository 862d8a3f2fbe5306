// A frei0r filter that only copies the frame: what ffmpeg itself spends on a filtered frame,
// against which the video case's filter is read.
// The header declares the functions without C linkage of their own.
extern "C" {
#include <frei0r.h>
}

#include <cstring>
#include <new>

namespace {

struct Frame {
  unsigned width, height;
};

}  // namespace

extern "C" {

int f0r_init() { return 1; }
void f0r_deinit() {}

void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  info->name = "copyonly";
  info->author = "shadowfx bench";
  info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
  info->color_model = F0R_COLOR_MODEL_RGBA8888;
  info->frei0r_version = FREI0R_MAJOR_VERSION;
  info->major_version = 1;
  info->minor_version = 0;
  info->num_params = 0;
  info->explanation = "Copies the frame";
}

void f0r_get_param_info(f0r_param_info_t*, int) {}

f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  return new (std::nothrow) Frame{width, height};
}

void f0r_destruct(f0r_instance_t instance) { delete static_cast<Frame*>(instance); }
void f0r_set_param_value(f0r_instance_t, f0r_param_t, int) {}
void f0r_get_param_value(f0r_instance_t, f0r_param_t, int) {}

void f0r_update(f0r_instance_t instance, double, const uint32_t* in, uint32_t* out) {
  const Frame* f = static_cast<const Frame*>(instance);
  std::memcpy(out, in, size_t(f->width) * f->height * 4);
}

}  // extern "C"
