#pragma once
// Content codings: what a client accepts (Accept-Encoding), and gzip
// compression of answers. Pure, like the wire conversion it precedes. The
// console's files come compressed from the build (src/precompress), so the
// server carries no Brotli encoder.
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace corvane::http {

enum class Coding { identity, gzip, br };

// The name on the wire ("gzip", "br"); empty for identity.
std::string_view codingName(Coding c);

// Which codings a client takes, by its Accept-Encoding header: names are
// matched without regard to case, "*" stands for every coding not named, and
// q=0 refuses one. Without the header only identity is taken.
struct AcceptedCodings {
  // The header's weight of each; 0 refuses a coding.
  double gzipQ = 0, brQ = 0, identityQ = 0;
  // The one to send among those the server has: the highest weight, Brotli
  // before gzip before identity when equal. Identity, always taken, weighs
  // only what the header gives it.
  Coding choose(bool haveGzip, bool haveBr) const;
};
AcceptedCodings acceptedCodings(std::string_view acceptEncoding);

// Whole-buffer compression; an empty result only when the library failed.
std::string gzipCompress(std::string_view data, int level);

// Answers shorter than this go plain: the coding's overhead would outweigh it.
inline constexpr std::size_t kMinCompressSize = 1024;

// Compresses a JSON answer's body with gzip when the client takes it, and
// marks every JSON answer as varying by Accept-Encoding. Answers that carry a
// coding already (the console files) or no JSON are left alone.
void encodeAnswer(const Request& req, Response& res);

}  // namespace corvane::http
