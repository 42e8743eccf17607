/*
 * Exercises a JSON decoder that runs a caller's reading function over the parsed document and
 * reports one error, named by the path of the member at fault. The reading function has no error
 * checks of its own: the first failure is kept, and decode returns it in place of the value.
 * Syntax errors and duplicate members are found before that function matters, and unknown members
 * come to light when an object is finished.
 */
#include <string>

#include <gtest/gtest.h>

#include "common/strict_json.hpp"
#include "support/cases.hpp"

namespace corvane::strict {
namespace {

// A small record of each kind the reader knows, with one optional member.
struct Sample {
  std::string name;
  std::int64_t port = 0;
  bool on = false;
  std::string mode;
  std::vector<std::string> tags;
};

// The order of the reads decides which error is reported when several members are wrong: with name
// null and port "x", name is read first and is the one named.
Result<Sample> readSample(std::string_view text) {
  return decode<Sample>(text, [](Value root) {
    Sample s;
    Object o = root.object();
    s.name = o.required("name").string();
    s.port = o.required("port").integer(1, 65535);
    // An absent member leaves the default false. An explicit null counts as present and fails as a
    // wrong kind.
    if (auto on = o.optional("on")) s.on = on->boolean();
    static constexpr std::string_view modes[] = {"fast", "slow"};
    // oneOf gives an index into modes, not the text, and gives nothing when the value does not
    // match. The test around it keeps a bad value from being used as an index.
    if (auto m = o.required("mode").oneOf(modes)) s.mode = modes[*m];
    for (Value t : o.required("tags").array()) s.tags.push_back(t.string());
    // finish reports members that were never asked for, so it must follow all the reads: called
    // earlier, it would take valid members for unknown ones.
    o.finish();
    return s;
  });
}

TEST(StrictJSON, NamesTheFirstMemberAtFault) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  // The number 80.0 is refused as an integer although its value is whole. 18446744073709551615
  // does not fit a signed 64-bit integer, yet it must give the range message rather than wrap
  // around to -1. Matching is case-sensitive, so "Name" beside a valid "name" is unknown.
  const Case cases[] = {
      {R"({"name":"a","port":80,"mode":"fast","tags":["x"]})", ""},
      {R"( {"name":"a","port":65535,"on":true,"mode":"slow","tags":[]} )", ""},
      // missing, unknown, wrong kind
      {R"({"port":80,"mode":"fast","tags":[]})", "name: required member is missing"},
      {R"({"name":"a","port":80,"mode":"fast","tags":[],"extra":1})", "extra: unknown member"},
      {R"({"Name":"a","name":"a","port":80,"mode":"fast","tags":[]})", "Name: unknown member"},
      {R"({"name":1,"port":80,"mode":"fast","tags":[]})", "name: expected a string, got an integer"},
      {R"({"name":"a","port":"80","mode":"fast","tags":[]})", "port: expected an integer, got a string"},
      {R"({"name":"a","port":80.0,"mode":"fast","tags":[]})", "port: expected an integer, got a number"},
      {R"({"name":"a","port":80,"on":null,"mode":"fast","tags":[]})", "on: expected a boolean, got null"},
      {R"({"name":"a","port":80,"mode":"fast","tags":[1]})", "tags[0]: expected a string, got an integer"},
      {R"({"name":null,"port":"x"})", "name: expected a string, got null"},
      // ranges and choices
      {R"({"name":"a","port":0,"mode":"fast","tags":[]})", "port: must be between 1 and 65535"},
      {R"({"name":"a","port":18446744073709551615,"mode":"fast","tags":[]})", "port: must be between 1 and 65535"},
      {R"({"name":"a","port":-9223372036854775808,"mode":"fast","tags":[]})", "port: must be between 1 and 65535"},
      {R"({"name":"a","port":80,"mode":"FAST","tags":[]})", "mode: must be one of fast, slow"},
      // the document itself
      {"[]", "expected an object, got an array"},
      {"null", "expected an object, got null"},
      {"", "invalid JSON"},
      {R"({"name":"a"} {})", "invalid JSON"},
      {R"({"name":"a",})", "invalid JSON"},
      {"{\"name\":\"\xff\"}", "invalid JSON"},
      {R"({"name":"a","name":"b","port":80,"mode":"fast","tags":[]})", "name: duplicate member"},
  };
  for (const Case& c : cases) test::expectOutcome(readSample(c.body), c.error, c.body);
}

// A duplicate is named by its whole path, wherever it is, before any
// reader looks at the document.
TEST(StrictJSON, NamesADuplicateByItsPath) {
  struct Case {
    std::string body;
    std::string error;  // empty: accepted
  };
  // A path joins members with dots and array positions, counted from 0, in brackets. In the "l"
  // row the object holding "k" is the fifth element, hence l[4], and its first entry holds the
  // repeated "d", hence k[0].d.
  const Case cases[] = {
      {R"({"a":1,"a":2})", "a: duplicate member"},
      {R"({"zones":{"WAN":{"port":1,"port":2}}})", "zones.WAN.port: duplicate member"},
      {R"({"forwards":[{"port":1},{"port":1,"to":"x","port":2}]})", "forwards[1].port: duplicate member"},
      {R"({"l":[1,"x",null,[true,{}],{"k":[{"d":0,"d":1}]}]})", "l[4].k[0].d: duplicate member"},
      {R"([{"x":1},{"x":1,"x":2}])", "[1].x: duplicate member"},
      // The same key in sibling or nested objects is no duplicate.
      {R"({"a":{"a":{"a":1}},"b":[{"a":1},{"a":2}],"c":{"a":[]}})", ""},
      // The first duplicate in document order is the one named.
      {R"({"z":{"q":1,"q":2},"a":1,"a":2})", "z.q: duplicate member"},
      {R"({"x":[[],[{}],{"y":{"w":[],"w":[]}}]})", "x[2].y.w: duplicate member"},
  };
  for (const Case& c : cases) {
    // The reader looks at nothing and returns a constant, so any error here must come from decode
    // itself.
    auto r = decode<int>(c.body, [](Value) { return 0; });
    test::expectOutcome(r, c.error, c.body);
  }
}

TEST(StrictJSON, ReadsMapsAndNestedPaths) {
  auto r = decode<std::vector<std::string>>(R"({"zones":{"b":{"x":1},"a":{"y":true}}})", [](Value root) {
    std::vector<std::string> seen;
    Object o = root.object();
    for (auto& [key, v] : o.required("zones").object().members()) {
      Object inner = v.object();
      // The member's name and its number form one entry, so zone "b" adds "b1". Zone "a" has no
      // "x" and adds nothing.
      if (auto x = inner.optional("x")) seen.push_back(key + std::to_string(x->integer(0, 9)));
      // Each inner object needs its own finish; the outer one checks only the top level and would
      // miss "y" inside zone "a".
      inner.finish();
    }
    o.finish();
    return seen;
  });
  // The entries already collected are not handed out, because one unknown member fails the whole
  // decode.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "zones.a.y: unknown member");
}

// A part kept in another reader's form comes out as text that reads back
// as the same value, whatever its kind; nothing once the decode has failed.
TEST(StrictJSON, TextOfAPart) {
  // Kept outside the reader, because a failed decode returns only the error and the collected
  // texts would be lost with it.
  std::vector<std::string> seen;
  auto r = decode(R"({"a":{"z":[1,"x<"],"b":null},"n":2,"bad":"1"})", [&](Value root) {
    Object o = root.object();
    seen = {o.required("a").text(), o.required("n").text()};
    // The string "1" is not converted to a number, so this read fails on purpose and sets up the
    // next line.
    o.required("bad").integer(0, 9);
    // The same member gave "2" a moment ago. After the failure it gives an empty string, and the
    // reader still runs to its end without an exception.
    seen.push_back(o.required("n").text());
  });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "bad: expected an integer, got a string");
  // The members come out as b before z although the input has z first, so the text equals the part
  // in value but not byte for byte.
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"b":null,"z":[1,"x<"]})", "2", ""}));
}

}  // namespace
}  // namespace corvane::strict
