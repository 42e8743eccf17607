#include "http/wire.hpp"

#include <cstdio>

#include <boost/beast/core/string.hpp>

namespace corvane::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Beast 1.74 speaks boost::string_view.
beast::string_view bsv(std::string_view s) { return {s.data(), s.size()}; }

bool bodylessStatus(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

std::string httpDate(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::optional<Wire> toWire(const Response& res, const WireContext& ctx) {
  if (res.status < 100 || res.status > 999) return std::nullopt;
  Wire wire;
  wire.keepAlive = ctx.keepAlive;
  WireResponse& out = wire.message;
  out.version(11);
  out.result(static_cast<unsigned>(res.status));
  const auto reason = reasonPhrase(res.status);
  if (reason.empty())
    out.reason("status code " + std::to_string(res.status));
  else
    out.reason(bsv(reason));
  for (const auto& f : res.headers.all()) {
    if (beast::iequals(f.name, "Content-Length") || beast::iequals(f.name, "Transfer-Encoding")) continue;
    if (beast::iequals(f.name, "Connection")) {
      if (beast::iequals(f.value, "close")) wire.keepAlive = false;
      continue;
    }
    out.insert(bsv(f.name), bsv(f.value));
  }
  if (!res.headers.has("Date")) out.set(bhttp::field::date, httpDate(ctx.now));
  if (!wire.keepAlive)
    out.set(bhttp::field::connection, "close");
  else if (ctx.version == 10)
    out.set(bhttp::field::connection, "keep-alive");
  if (!bodylessStatus(res.status)) {
    const std::string_view body = res.content();
    out.content_length(body.size());
    if (!beast::iequals(bsv(ctx.method), "HEAD")) out.body() = {body.data(), body.size()};
  }
  return wire;
}

}  // namespace corvane::http
