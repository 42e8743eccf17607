// The ifupdown file parser over arbitrary bytes. Whatever it reads must come
// back byte for byte, and an iface stanza swapped for the writer's text of
// the same interface must read back as that stanza, leaving the others as
// they were.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "network/ifupdown.hpp"

using namespace corvane::network;

namespace {

using Kind = ifupdown::Stanza::Kind;

bool sameKinds(const ifupdown::File& a, const ifupdown::File& b) {
  if (a.stanzas.size() != b.stanzas.size()) return false;
  for (std::size_t i = 0; i < a.stanzas.size(); ++i)
    if (a.stanzas[i].kind != b.stanzas[i].kind) return false;
  return true;
}

// What the writer can render: the plain iface form, keys that are not read
// as comments, values without a carriage return (which it turns into a blank).
bool renderable(const ifupdown::Stanza& s) {
  if (s.kind != Kind::Iface || !s.inherits.empty()) return false;
  for (const auto& [key, value] : s.options)
    if (key.empty() || key.front() == '#' || value.find('\r') != std::string::npos) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ifupdown::File file = ifupdown::parse(text);
  for (const auto& s : file.stanzas)
    if (s.text.empty()) std::abort();
  const std::string emitted = ifupdown::emit(file);
  if (emitted != text) std::abort();
  if (!sameKinds(ifupdown::parse(emitted), file)) std::abort();

  ifupdown::File rewritten = file;
  for (auto& s : rewritten.stanzas)
    if (renderable(s)) s.text = ifupdown::renderIface(s.names.front(), s.family, s.method, s.options);
  const ifupdown::File again = ifupdown::parse(ifupdown::emit(rewritten));
  if (!sameKinds(again, file)) std::abort();
  for (std::size_t i = 0; i < file.stanzas.size(); ++i) {
    const auto &before = file.stanzas[i], &after = again.stanzas[i];
    if (after.names != before.names || after.family != before.family || after.method != before.method ||
        after.options != before.options)
      std::abort();
  }
  return 0;
}
