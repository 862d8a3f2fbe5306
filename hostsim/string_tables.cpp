// String tables: the host reads the module's keyed defaults and answers lookups with its
// translation or the default text.
#include <cstdint>

#include "hostsim/host_impl.h"

namespace hostsim {
namespace {

// The layout a module hands to StringTableCreate.
struct EntryLayout {
  const char* text;  // "key=default"; null ends the table
  intptr_t word1;
  intptr_t word2;
  intptr_t word3;
};

struct DescriptorLayout {
  const char* name;
  intptr_t count;  // entries, the terminating one included
  EntryLayout* entries;
  intptr_t zero;
};

const char kEmpty[] = "";

}  // namespace

namespace callbacks {

ErrCode StringTableCreate(void** slot, int32_t flags) {
  Host* host = Host::Current();
  if (host == nullptr) return kErrBadParam;
  if (ErrCode fault = 0; host->impl->Hit(Callback::StringTableCreate, &fault)) return fault;
  // The one kind of table this host makes: keyed texts with their defaults.
  if (slot == nullptr || *slot == nullptr || flags != 0x1020) return kErrBadParam;
  host->lastDescriptor = *slot;
  const auto* d = static_cast<const DescriptorLayout*>(*slot);
  if (d->count < 0 || (d->count > 0 && d->entries == nullptr)) return kErrBadParam;
  auto* table = new StringTableObject{host, d->name != nullptr ? d->name : "", {}, ++host->impl->tablesMade};
  for (intptr_t i = 0; i < d->count && d->entries[i].text != nullptr; ++i) {
    std::string text = d->entries[i].text;
    const size_t eq = text.find('=');
    table->defaults.push_back(eq == std::string::npos ? text : text.substr(eq + 1));
  }
  host->impl->tables.insert(table);
  *slot = table;
  return 0;
}

const char* StringTableGet(void* table, int32_t index, int32_t, int32_t) {
  Host* host = Host::Current();
  if (host == nullptr || table == nullptr) return kEmpty;
  // A table this host does not know (disposed, or never made) answers empty.
  auto* t = static_cast<StringTableObject*>(table);
  if (host->impl->tables.count(t) == 0) return kEmpty;
  auto tr = t->owner->translations.find(index);
  if (tr != t->owner->translations.end()) return tr->second.c_str();
  if (index < 0 || static_cast<size_t>(index) >= t->defaults.size()) return kEmpty;
  return t->defaults[static_cast<size_t>(index)].c_str();
}

ErrCode StringTableDispose(void** slot) {
  Host* host = Host::Current();
  if (host == nullptr || slot == nullptr) return kErrBadParam;
  if (*slot == nullptr) return 0;
  auto* t = static_cast<StringTableObject*>(*slot);
  if (host->impl->tables.erase(t) == 0) return kErrBadParam;
  host->releaseLog.push_back({Host::Resource::StringTable, t->serial});
  delete t;
  *slot = nullptr;
  return 0;
}

}  // namespace callbacks
}  // namespace hostsim
