// Request bodies into every request record the API decodes. The first byte
// picks the record; a failed decode is fine, a crash or a hang is not.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "api/lenient_json.hpp"
#include "api/lower.hpp"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: {
      api::StateRequest req;
      (void)api::decodeBody(body, req);
      break;
    }
    case 1: {
      api::MTURequest req;
      (void)api::decodeBody(body, req);
      break;
    }
    case 2: {
      api::MetadataRequest req;
      (void)api::decodeBody(body, req);
      break;
    }
    case 3: {
      network::AddIPRequest req;
      (void)api::decodeBody(body, req);
      break;
    }
    default: {
      network::CreateVLANRequest req;
      if (api::decodeBody(body, req)) (void)api::toLowerUnicode(req.Name);
      break;
    }
  }
  return 0;
}
