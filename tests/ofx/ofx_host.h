// Our own OpenFX host for the plug-in's tests: it finds bundles the way hosts search their
// plug-in folders (only the folders it is given, never the system's), loads the binary for
// its architecture, gives the plug-in every suite it asks for (or leaves some out), and
// walks the actions in the order real hosts use. Images are made as a host makes them:
// bottom-up rows from the bottom-left pixel, with bounds, row bytes (padded or negative),
// depth, components and premultiplication of the test's choosing; the source is cut to the
// region of interest the plug-in asked for.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ofx/ofx_api.h"

namespace testofx {

// A property set: each property a type and values, as the plug-in set them.
struct PropertySet {
  enum class Type { Pointer, String, Double, Int };
  struct Property {
    Type type;
    std::vector<void*> pointers;
    std::vector<std::string> strings;
    std::vector<double> doubles;
    std::vector<int> ints;
  };
  std::map<std::string, Property> props;
  std::mutex lock;

  void SetString(const std::string& name, std::vector<std::string> v);
  void SetDouble(const std::string& name, std::vector<double> v);
  void SetInt(const std::string& name, std::vector<int> v);
  void SetPointer(const std::string& name, void* v);
  bool Has(const std::string& name) const { return props.count(name) != 0; }
  std::string String(const std::string& name, size_t i = 0) const;
  std::vector<std::string> Strings(const std::string& name) const;
  double Double(const std::string& name, size_t i = 0, double fallback = -1) const;
  std::vector<double> Doubles(const std::string& name) const;
  int Int(const std::string& name, size_t i = 0, int fallback = -1) const;
};

enum class Depth { Byte, Short, Float };

// The layer as the test holds it: straight RGBA floats, rows from the top, placed on the
// canonical plane with its bottom-left corner at (x, y).
struct Layer {
  int width = 0, height = 0;
  std::vector<float> rgba;
  double x = 0, y = 0;
};

// How the host makes an image it hands the plug-in.
struct ImageFormat {
  Depth depth = Depth::Byte;
  std::string components = ofx::kOfxImageComponentRGBA;
  std::string premultiplication = ofx::kOfxImageUnPreMultiplied;
  int rowPadding = 0;          // bytes after each row
  bool negativeRowBytes = false;
};

// An image made by the host: the bytes and how to read them.
struct Image {
  PropertySet props;
  std::vector<uint8_t> bytes;
  OfxRectI bounds{0, 0, 0, 0};
  ptrdiff_t rowBytes = 0;
  ImageFormat format;
  uint8_t* data = nullptr;  // the bottom-left pixel
  size_t PixelBytes() const;
  const uint8_t* At(int x, int y) const { return data + ptrdiff_t(y - bounds.y1) * rowBytes + ptrdiff_t(x - bounds.x1) * ptrdiff_t(PixelBytes()); }
  // Channel c of the pixel at (x, y) in [0, 1] units (floats as stored).
  double Channel(int x, int y, int c) const;
};
constexpr uint8_t kPoison = 0xCD;

struct Message {
  std::string type, text;
};

class Instance;
class Plugin;

// The host. One per test; it owns the plug-ins it loaded and their instances.
class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Every *.ofx.bundle under the folders of searchPath (separated as OFX_PLUGIN_PATH is:
  // ':' on Linux, ';' on Windows), each loaded from Contents/<architecture>/, and its
  // image-effect plug-ins. False with *error when a bundle's binary cannot be loaded.
  bool LoadBundles(const std::string& searchPath, std::string* error);
  std::vector<Plugin*> plugins;
  // The folders LoadBundles found bundles in, for the test to see what was searched.
  std::vector<std::string> bundlesFound;

  // Suites by name that fetchSuite does not give.
  std::vector<std::string> withheldSuites;
  // What multiThreadNumCPUs says, and how many threads multiThread may run at once.
  unsigned cpus = 4;
  // What multiThread does: threads of its own, as most hosts; the function for each index
  // in turn on the calling thread; refuse (kOfxStatErrUnsupported); or fail once the first
  // index has run.
  enum class Threading { Spawn, InTurn, Unsupported, FailAfterFirst };
  Threading threading = Threading::Spawn;
  // What clipGetImage answers for the source and for the output (kOfxStatOK: the image).
  OfxStatus sourceFetch = ofx::kOfxStatOK, outputFetch = ofx::kOfxStatOK;
  // The newest message suite the host has (1 or 2), and the persistent message each
  // instance has set (version 2) and not cleared.
  int messageSuiteVersion = 1;
  std::map<const void*, Message> persistentMessages;
  // Every use, by either side, of a property, action, suite or type that the reference
  // does not name so (with that type, dimension or value); such a set by the plug-in is
  // refused, as a strict host refuses it.
  std::vector<std::string> faults;
  std::mutex faultLock;
  void Fault(const std::string& what);
  // Asked by the plug-in's abort(); null: never abort.
  std::function<bool()> abortWhen;
  std::atomic<int> abortCalls{0};
  // Every message the plug-in posted.
  std::vector<Message> messages;
  std::mutex messageLock;
  // Images handed out and not yet released.
  std::atomic<int> liveImages{0};
  std::atomic<int> threadsAtOnce{0};
  std::atomic<int> mostThreadsAtOnce{0};

  PropertySet hostProps;
  OfxHost record{};

  // Internal: what the suites act on.
  const void* FetchSuite(const char* name, int version);
  std::mutex imageLock;
  // Images handed out, each with the count of hands that hold it.
  std::map<PropertySet*, std::pair<std::shared_ptr<Image>, int>> images;
  std::vector<void*> libraries;
};

struct Effect;

struct ParamDesc {
  std::string type;
  std::string name;
  PropertySet props;
  Effect* owner = nullptr;
};

struct Clip {
  std::string name;
  PropertySet props;
  Effect* owner = nullptr;
};

// A descriptor or an instance: what the plug-in's effect handle points at.
struct Effect {
  PropertySet props;
  std::map<std::string, std::unique_ptr<Clip>> clips;
  std::vector<std::string> clipOrder;
  std::map<std::string, std::unique_ptr<ParamDesc>> params;
  std::vector<std::string> paramOrder;
  PropertySet paramSetProps;
  Instance* instance = nullptr;  // set for an instance
  Host* host = nullptr;
};

class Plugin {
 public:
  OfxPlugin* record = nullptr;
  Host* host = nullptr;
  std::string bundlePath;

  OfxStatus Call(const char* action, const void* handle, PropertySet* in, PropertySet* out);
  OfxStatus Load();
  OfxStatus Unload();
  // Describe, then describe in context: the descriptor of that context.
  OfxStatus Describe();
  OfxStatus DescribeInContext(const std::string& context, Effect** descriptor);
  Effect descriptor;
  std::map<std::string, std::unique_ptr<Effect>> contexts;
  // An instance of the context described.
  std::unique_ptr<Instance> CreateInstance(const std::string& context, OfxStatus* status);
};

// Keyframes of a parameter: (time, value) pairs in time order, linear between, held
// outside; one pair is a constant value.
using Keys = std::vector<std::pair<double, std::vector<double>>>;

class Instance {
 public:
  Instance(Plugin& plugin, const Effect& descriptor, const std::string& context);
  ~Instance();
  Plugin& plugin;
  Effect effect;

  // The source clip: its layer at the scale of the next render (its bottom-left corner at
  // the layer's x, y on the canonical plane), the clip's region of definition on the
  // canonical plane (full size, maybe infinite), how its images are made, and its PAR.
  Layer source;
  OfxRectD sourceRod{0, 0, 0, 0};
  ImageFormat sourceFormat;
  double pixelAspect = 1;
  bool sourceConnected = true;
  // The source's bounds are the region of interest last asked for, cut to its region of
  // definition (at the render's scale); true: the whole region of definition.
  bool wholeSource = false;

  void SetParam(const std::string& name, std::vector<double> value);
  void SetKeys(const std::string& name, Keys keys);
  std::map<std::string, Keys> values;

  // The actions, as a host calls them.
  OfxStatus ClipPreferences(PropertySet* out);
  OfxStatus RegionOfDefinition(double time, OfxPointD scale, OfxRectD* rod);
  OfxStatus RegionsOfInterest(double time, OfxPointD scale, const OfxRectD& window, OfxRectD* roi);
  OfxStatus IsIdentity(double time, OfxPointD scale, const OfxRectI& window, std::string* clip);
  // The render of window (pixel coordinates) into an output image with the given bounds
  // and format, its pixels outside the window left as the poison byte; before it the region
  // of interest is asked (so the source is cut to it) unless askRoi is false. draft: the
  // host's draft flag.
  OfxStatus Render(double time, OfxPointD scale, const OfxRectI& window, const OfxRectI& outBounds,
                   const ImageFormat& outFormat, std::unique_ptr<Image>* out, bool draft = false, bool askRoi = true);
  // Renders as a viewer asks for them (interactive, not in sequence), and the field each
  // render is of.
  bool interactive = false;
  std::string field = ofx::kOfxImageFieldNone;
  // The output's premultiplication the clip preferences gave.
  std::string outputPremultiplication = ofx::kOfxImagePreMultiplied;

  // The region of interest the plug-in gave for the last render.
  OfxRectD lastRoi{0, 0, 0, 0};
  // Any other action on the instance, with the in-arguments given.
  OfxStatus Action(const char* action, PropertySet* in = nullptr);

  // Internal, for the suites: what a render on this thread hands out.
  struct RenderState {
    std::unique_ptr<Image> output;
    OfxRectD roi{0, 0, 0, 0};
    bool haveRoi = false;
    OfxPointD scale{1, 1};
  };
  std::mutex lock;
  std::shared_ptr<Image> MakeSource(const RenderState& state);
  // A host keeps the images it made: the last source image, handed out again for the same
  // bounds while keepSource holds (the layer must not change meanwhile).
  bool keepSource = false;
  std::shared_ptr<Image> keptSource;
  // Milliseconds the last render action took, the plug-in's time with the host's image work.
  std::atomic<double> lastRenderMs{0};
};

// Pixel rectangles of the canonical one at a scale, rounded outwards.
OfxRectI PixelsOf(const OfxRectD& r, OfxPointD scale, double par = 1);

}  // namespace testofx
