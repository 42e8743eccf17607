// The JSON string writer over any bytes. What it writes must read back as one
// JSON string holding the input, each invalid UTF-8 byte turned into U+FFFD,
// and must carry nothing a browser could take as markup or a line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/json.hpp"
#include "common/utf8.hpp"

using namespace corvane;

namespace {

// nlohmann's own UTF-8 check, apart from ours: dump() refuses invalid text.
bool validUTF8(std::string_view s) {
  try {
    (void)nlohmann::json(std::string(s)).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// The input with each byte that starts no valid rune replaced, one byte at a time.
std::string replaced(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size();) {
    const utf8::Rune r = utf8::decode(s, i);
    if (r.valid)
      out.append(s.substr(i, r.size));
    else
      utf8::append(out, utf8::kReplacement);
    i += r.size;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string out;
  json::appendString(out, in);

  // Raw "<", ">", "&", control bytes and U+2028/U+2029 never leave escaped form.
  for (unsigned char c : out)
    if (c < 0x20 || c == '<' || c == '>' || c == '&') std::abort();
  if (out.find("\xE2\x80\xA8") != std::string::npos || out.find("\xE2\x80\xA9") != std::string::npos) std::abort();

  const auto back = nlohmann::json::parse(out, nullptr, false);
  if (back.is_discarded() || !back.is_string()) std::abort();
  const std::string& text = back.get_ref<const std::string&>();
  const bool valid = validUTF8(in);
  if (valid && text != in) std::abort();
  if (!valid && text == in) std::abort();
  if (text != replaced(in)) std::abort();
  return 0;
}
