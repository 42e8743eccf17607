#include "precompress/forms.hpp"

#include <brotli/encode.h>
#include <zopfli/zopfli.h>

#include <cstdint>
#include <cstdlib>

#include "web/coding.hpp"

namespace corvane::precompress {

std::string gzipBest(std::string_view data) {
  ZopfliOptions options;
  // The default 15 iterations; 100 took a few bytes more off the console's
  // largest files at seven times the time.
  ZopfliInitOptions(&options);
  unsigned char* out = nullptr;
  std::size_t size = 0;
  ZopfliCompress(&options, ZOPFLI_FORMAT_GZIP, reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                 &out, &size);
  std::string result(reinterpret_cast<const char*>(out), size);
  std::free(out);
  return result;
}

std::string brotliBest(std::string_view data) {
  std::size_t size = BrotliEncoderMaxCompressedSize(data.size());
  if (size == 0) return {};
  std::string out(size, '\0');
  // Beyond the data's size a window only costs the client's decoder memory.
  // Standard windows only: the large-window format is not for browsers.
  int lgwin = BROTLI_MIN_WINDOW_BITS;
  while (lgwin < BROTLI_MAX_WINDOW_BITS && (std::size_t{1} << lgwin) - 16 < data.size()) ++lgwin;
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, lgwin, BROTLI_MODE_TEXT, data.size(),
                             reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return {};
  out.resize(size);
  return out;
}

std::optional<Forms> makeForms(std::string_view path, std::string_view data) {
  Forms f;
  f.etag = web::entityTag(data);
  if (!web::worthCoding(path, data.size())) return f;
  f.gzip = gzipBest(data);
  f.br = brotliBest(data);
  if (f.gzip.empty() || f.br.empty()) return std::nullopt;
  if (f.gzip.size() >= data.size()) f.gzip.clear();
  if (f.br.size() >= data.size()) f.br.clear();
  return f;
}

}  // namespace corvane::precompress
