/*
 * Turns values into GLib key files and back, and keeps these in two global parasites. One holds a
 * single group with the last values, the other a group for each preset, named after it. Saving or
 * deleting a preset loads the whole file, changes one group and attaches the result under the same
 * parasite name, which replaces the former one. Stored data that cannot be read counts as absent,
 * not as an error.
 */
#include "gimp/stored_values.h"

#include <libgimp/gimp.h>

#include <algorithm>
#include <memory>

#include "effect/value_text.h"

namespace shadowfx_gimp {
namespace {

constexpr const char* kLastParasite = "shadowfx-gimp-last-values";
constexpr const char* kPresetsParasite = "shadowfx-gimp-presets";
constexpr const char* kGroup = "values";

using KeyFile = std::unique_ptr<GKeyFile, void (*)(GKeyFile*)>;

KeyFile NewKeyFile() { return KeyFile(g_key_file_new(), g_key_file_free); }

// Writes a point as the decimal mark in any locale, with enough digits to read back the same
// double: 0.5 stays 0.5 where the locale writes 0,5.
std::string Number(double v) {
  gchar text[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr(text, sizeof text, v);
}

// These keys and their forms are the stored format. Get needs every one of them, so renaming or
// adding a key there makes values saved earlier unreadable.
void Put(GKeyFile* file, const char* group, const Values& v) {
  const std::string color = std::to_string(v.red) + " " + std::to_string(v.green) + " " +
                            std::to_string(v.blue);
  g_key_file_set_string(file, group, "color", color.c_str());
  g_key_file_set_string(file, group, "angle", Number(v.angle).c_str());
  g_key_file_set_string(file, group, "distance", Number(v.distance).c_str());
  g_key_file_set_string(file, group, "blur", Number(v.blur).c_str());
  g_key_file_set_string(file, group, "intensity", Number(v.intensity).c_str());
  g_key_file_set_integer(file, group, "quality", v.quality);
  g_key_file_set_integer(file, group, "use-selection", v.useSelection);
}

// GLib returns a copy that the caller frees. *text is untouched when the key is missing.
bool Text(GKeyFile* file, const char* group, const char* key, std::string* text) {
  gchar* value = g_key_file_get_string(file, group, key, nullptr);
  if (value == nullptr) return false;
  *text = value;
  g_free(value);
  return true;
}

bool Decimal(GKeyFile* file, const char* group, const char* key, double* v) {
  std::string text;
  return Text(file, group, key, &text) && shadowfx::ParseDecimal(text, v);
}

// Accepts a number only if it has no fraction and lies within lo to hi: for 0 to 1, both 0.5 and 2
// are refused.
bool Whole(GKeyFile* file, const char* group, const char* key, int lo, int hi, int32_t* v) {
  double d = 0;
  if (!Decimal(file, group, key, &d) || d != double(int32_t(d)) || d < lo || d > hi) return false;
  *v = int32_t(d);
  return true;
}

// Fills a local first, so *out changes only when the whole group is good.
bool Get(GKeyFile* file, const char* group, Values* out) {
  Values v;
  std::string color;
  unsigned r = 0, g = 0, b = 0;
  // Catches trailing text: "10 20 30 x" makes sscanf return 4 instead of 3 and is refused, while
  // "10 20 300" fails the range check.
  char rest = 0;
  if (!Text(file, group, "color", &color) ||
      std::sscanf(color.c_str(), "%u %u %u %c", &r, &g, &b, &rest) != 3 || r > 255 || g > 255 ||
      b > 255)
    return false;
  v.red = uint8_t(r);
  v.green = uint8_t(g);
  v.blue = uint8_t(b);
  if (!Decimal(file, group, "angle", &v.angle) || !Decimal(file, group, "distance", &v.distance) ||
      !Decimal(file, group, "blur", &v.blur) || !Decimal(file, group, "intensity", &v.intensity) ||
      !Whole(file, group, "quality", 0, 1, &v.quality) ||
      !Whole(file, group, "use-selection", 0, 1, &v.useSelection))
    return false;
  *out = v;
  return true;
}

std::string Serialized(GKeyFile* file) {
  gsize length = 0;
  gchar* data = g_key_file_to_data(file, &length, nullptr);
  std::string text(data != nullptr ? data : "", length);
  g_free(data);
  return text;
}

// Gives a usable key file in each case, empty when the parasite is absent or does not parse, so
// callers need no null check.
KeyFile Load(const char* parasiteName) {
  KeyFile file = NewKeyFile();
  GimpParasite* parasite = gimp_get_parasite(parasiteName);
  if (parasite == nullptr) return file;
  // The data need not end in a zero, so its size bounds the copy, which must be made before the
  // parasite is freed.
  const std::string text(static_cast<const char*>(gimp_parasite_data(parasite)),
                         gimp_parasite_data_size(parasite));
  gimp_parasite_free(parasite);
  if (!g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr))
    return NewKeyFile();
  return file;
}

// The persistent flag makes GIMP keep the data across restarts. The local parasite is freed
// whether or not attaching worked.
bool Store(const char* parasiteName, GKeyFile* file) {
  const std::string text = Serialized(file);
  GimpParasite* parasite = gimp_parasite_new(parasiteName, GIMP_PARASITE_PERSISTENT,
                                             guint32(text.size()), text.data());
  const bool ok = parasite != nullptr && gimp_attach_parasite(parasite);
  if (parasite != nullptr) gimp_parasite_free(parasite);
  return ok;
}

// A key file's group name holds no brackets and no line breaks.
bool NameFits(const std::string& name) {
  return !name.empty() && name.find_first_of("[]\r\n") == std::string::npos &&
         g_utf8_validate(name.c_str(), gssize(name.size()), nullptr);
}

}  // namespace

std::string ValuesText(const Values& values) {
  KeyFile file = NewKeyFile();
  Put(file.get(), kGroup, values);
  return Serialized(file.get());
}

bool ValuesFromText(const std::string& text, Values* values) {
  KeyFile file = NewKeyFile();
  return g_key_file_load_from_data(file.get(), text.data(), text.size(), G_KEY_FILE_NONE, nullptr) &&
         Get(file.get(), kGroup, values);
}

// One missing or bad key gives nothing at all, rather than values partly filled with defaults.
std::optional<Values> LastValues() {
  KeyFile file = Load(kLastParasite);
  Values v;
  if (!Get(file.get(), kGroup, &v)) return std::nullopt;
  return v;
}

bool KeepLastValues(const Values& values) {
  KeyFile file = NewKeyFile();
  Put(file.get(), kGroup, values);
  return Store(kLastParasite, file.get());
}

// Groups that do not read as full values are left out of the list.
std::vector<std::string> PresetNames() {
  KeyFile file = Load(kPresetsParasite);
  std::vector<std::string> names;
  gchar** groups = g_key_file_get_groups(file.get(), nullptr);
  Values v;
  for (gchar** g = groups; g != nullptr && *g != nullptr; ++g)
    if (Get(file.get(), *g, &v)) names.emplace_back(*g);
  g_strfreev(groups);
  // Compares bytes, not the user's alphabet: "B" comes before "a".
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<Values> Preset(const std::string& name) {
  if (!NameFits(name)) return std::nullopt;
  KeyFile file = Load(kPresetsParasite);
  Values v;
  if (!Get(file.get(), name.c_str(), &v)) return std::nullopt;
  return v;
}

// Replaces a preset of the same name; removing its group first also drops keys that Put does not
// write.
bool SavePreset(const std::string& name, const Values& values) {
  if (!NameFits(name)) return false;
  KeyFile file = Load(kPresetsParasite);
  (void)g_key_file_remove_group(file.get(), name.c_str(), nullptr);  // absent is fine
  Put(file.get(), name.c_str(), values);
  return Store(kPresetsParasite, file.get());
}

// An unknown name returns false before anything is stored, leaving the parasite as it was.
bool DeletePreset(const std::string& name) {
  if (!NameFits(name)) return false;
  KeyFile file = Load(kPresetsParasite);
  if (!g_key_file_remove_group(file.get(), name.c_str(), nullptr)) return false;
  return Store(kPresetsParasite, file.get());
}

}  // namespace shadowfx_gimp
