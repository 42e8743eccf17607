#include "http/encoding.hpp"

#include <zlib.h>

#include <charconv>
#include <cstdint>
#include <optional>

namespace corvane::http {
namespace {

// Dynamic answers are compressed per request: a fast level, which on JSON
// loses little against the best one.
constexpr int kAnswerGzipLevel = 1;

std::string_view trimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The weight of "q=0.5" among a coding's parameters; 1 when absent, 0 for
// a malformed one, which then refuses rather than accepts.
double weight(std::string_view params) {
  while (!params.empty()) {
    const auto semi = params.find(';');
    std::string_view p = trimSpace(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view{} : params.substr(semi + 1);
    if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
    p.remove_prefix(2);
    double q = 0;
    auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), q);
    if (ec != std::errc{} || ptr != p.data() + p.size() || !(q >= 0) || q > 1) return 0;
    return q;
  }
  return 1;
}

}  // namespace

std::string_view codingName(Coding c) {
  switch (c) {
    case Coding::gzip:
      return "gzip";
    case Coding::br:
      return "br";
    case Coding::identity:
      break;
  }
  return {};
}

AcceptedCodings acceptedCodings(std::string_view header) {
  AcceptedCodings out;
  std::optional<double> gzip, br, identity, any;
  while (!header.empty()) {
    const auto comma = header.find(',');
    std::string_view item = trimSpace(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    const auto semi = item.find(';');
    const std::string_view name = trimSpace(item.substr(0, semi));
    const double q = semi == std::string_view::npos ? 1.0 : weight(item.substr(semi + 1));
    if (equalsIgnoreCase(name, "gzip") || equalsIgnoreCase(name, "x-gzip"))
      gzip = q;
    else if (equalsIgnoreCase(name, "br"))
      br = q;
    else if (equalsIgnoreCase(name, "identity"))
      identity = q;
    else if (name == "*")
      any = q;
  }
  out.gzipQ = gzip.value_or(any.value_or(0));
  out.brQ = br.value_or(any.value_or(0));
  // Unnamed, identity is taken but not preferred over a named coding.
  out.identityQ = identity.value_or(any.value_or(0));
  return out;
}

Coding AcceptedCodings::choose(bool haveGzip, bool haveBr) const {
  Coding best = Coding::identity;
  double bestQ = identityQ;
  // Identity refused outright still wins over nothing: an answer beats a 406.
  if (haveGzip && gzipQ > 0 && gzipQ >= bestQ) {
    best = Coding::gzip;
    bestQ = gzipQ;
  }
  if (haveBr && brQ > 0 && brQ >= bestQ) best = Coding::br;
  return best;
}

std::string gzipCompress(std::string_view data, int level) {
  z_stream zs{};
  // 15 window bits plus 16: a gzip header and trailer around the deflate data.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return {};
  std::string out(deflateBound(&zs, static_cast<uLong>(data.size())) + 32, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const auto written = zs.total_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return {};
  out.resize(written);
  return out;
}

void encodeAnswer(const Request& req, Response& res) {
  if (res.headers.has("Content-Encoding") || res.staticBody.data()) return;
  if (!res.headers.get("Content-Type").starts_with("application/json")) return;
  res.headers.add("Vary", "Accept-Encoding");
  if (res.body.size() < kMinCompressSize) return;
  if (acceptedCodings(req.headers.get("Accept-Encoding")).choose(true, false) != Coding::gzip) return;
  std::string packed = gzipCompress(res.body, kAnswerGzipLevel);
  if (packed.empty()) return;
  res.body = std::move(packed);
  res.headers.set("Content-Encoding", "gzip");
}

}  // namespace corvane::http
