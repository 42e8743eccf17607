/*
 * Turns a Response into the text of its head plus a view of its body, without any I/O. toWire
 * writes the status line, copies the handler's fields except those the server decides itself, then
 * adds its own Date, Connection and Content-Length. Date text comes from httpDate through a
 * per-thread cache.
 */
#include "http/wire.hpp"

#include <charconv>
#include <cstdio>

namespace corvane::http {
namespace {

bool bodylessStatus(int status) { return status < 200 || status == 204 || status == 304; }

// The Date text changes once a second; each I/O thread keeps its own.
std::string_view dateNow(std::time_t now) {
  thread_local std::time_t last = -1;
  thread_local std::string text;
  if (now != last) {
    text = httpDate(now);
    last = now;
  }
  // The view points into this thread's text and goes stale once a call with another second
  // rewrites it, so it is to be copied at once.
  return text;
}

void appendNumber(std::string& out, std::size_t n) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room.
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, n).ptr;
  out.append(buf, end);
}

void appendField(std::string& out, std::string_view name, std::string_view value) {
  out.append(name).append(": ").append(value).append("\r\n");
}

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
  std::string& head = wire.head;
  head.reserve(256);
  head.append("HTTP/1.1 ");
  appendNumber(head, static_cast<std::size_t>(res.status));
  head.push_back(' ');
  // Without a known phrase for 299, the line reads "HTTP/1.1 299 status code 299".
  if (const auto reason = reasonPhrase(res.status); reason.empty()) {
    head.append("status code ");
    appendNumber(head, static_cast<std::size_t>(res.status));
  } else {
    head.append(reason);
  }
  head.append("\r\n");
  bool hasDate = false;
  for (const auto& f : res.headers.all()) {
    if (equalsIgnoreCase(f.name, "Content-Length") || equalsIgnoreCase(f.name, "Transfer-Encoding")) continue;
    if (equalsIgnoreCase(f.name, "Connection")) {
      // A handler can end keep-alive but cannot turn it on against ctx.
      if (equalsIgnoreCase(f.value, "close")) wire.keepAlive = false;
      continue;
    }
    hasDate = hasDate || equalsIgnoreCase(f.name, "Date");
    appendField(head, f.name, f.value);
  }
  if (!hasDate) appendField(head, "Date", dateNow(ctx.now));
  // HTTP/1.1 connections persist by default, so only 1.0 needs to be told.
  if (!wire.keepAlive)
    appendField(head, "Connection", "close");
  else if (ctx.version == 10)
    appendField(head, "Connection", "keep-alive");
  if (!bodylessStatus(res.status)) {
    const std::string_view body = res.content();
    head.append("Content-Length: ");
    appendNumber(head, body.size());
    head.append("\r\n");
    // HEAD still announces the length that GET would have.
    if (!equalsIgnoreCase(ctx.method, "HEAD")) wire.body = body;
  }
  head.append("\r\n");
  return wire;
}

}  // namespace corvane::http
