// The metadata file loader over arbitrary file contents. Whatever loads must
// survive a save and a reload unchanged, or a restart would lose data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "network/metadata.hpp"

using namespace corvane;

namespace {

bool same(const network::MetadataStore& a, const network::MetadataStore& b) {
  if (a.Interfaces.size() != b.Interfaces.size()) return false;
  for (auto i = a.Interfaces.begin(), j = b.Interfaces.begin(); i != a.Interfaces.end(); ++i, ++j) {
    if (i->first != j->first || i->second.Role != j->second.Role ||
        i->second.Description != j->second.Description)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const network::MetadataStore store = network::parseMetadata(text);
  const std::string saved = network::serializeMetadata(store);
  if (!same(network::parseMetadata(saved), store)) std::abort();
  return 0;
}
