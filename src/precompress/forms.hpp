#pragma once
// The compressed forms of a console file and its entity tag, made once per
// build (by the precompress tool) so that the server compresses nothing at
// start-up and carries no Brotli encoder.
#include <optional>
#include <string>
#include <string_view>

namespace corvane::precompress {

struct Forms {
  std::string gzip;  // empty when not worth sending
  std::string br;    // empty when not worth sending
  std::string etag;  // 16 hex digits, unquoted
};

// Both forms of a file named path (its type is by extension), each kept only
// when the file is worth coding and the form comes out smaller; nothing when
// a library failed.
std::optional<Forms> makeForms(std::string_view path, std::string_view data);

// The strongest the codings go: zopfli's gzip, which decoders read as any
// other gzip, and Brotli at quality 11 with a standard window no larger than
// the data needs. Deterministic, with no time or name in the gzip header, so
// that a build is reproducible. Empty only when the library failed.
std::string gzipBest(std::string_view data);
std::string brotliBest(std::string_view data);

}  // namespace corvane::precompress
