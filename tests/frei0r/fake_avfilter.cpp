// A stand-in for ffmpeg's libavfilter DLL in a Windows test's process: it exports
// avfilter_version, as libavfilter does, and makes a frei0r instance from its own code, as
// ffmpeg's frei0r filter does.
extern "C" {

__declspec(dllexport) unsigned avfilter_version() { return 0; }

// construct(width, height) called from here, never as a tail call, so that the call's
// return address lies in this DLL.
__declspec(dllexport) __attribute__((noinline, optimize("no-optimize-sibling-calls"))) void* fake_avfilter_construct(
    void* (*construct)(unsigned, unsigned), unsigned width, unsigned height) {
  void* volatile instance = construct(width, height);
  return instance;
}

}  // extern "C"
