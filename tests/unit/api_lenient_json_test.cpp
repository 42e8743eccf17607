/*
 * Checks how JSON request bodies are read into request records, and how text is lowered.
 * decodeBody reports acceptance through its result and fills the record it is given; decodeRequest
 * does the same for an http::Request but also honours its bodyTooLarge flag. Reading is lenient
 * about key case, unknown keys, nulls and text after the first value, and strict about the type of
 * each known member. toLowerUnicode is tested by itself in the last table.
 */
#include <string>

#include <gtest/gtest.h>

#include "api/lenient_json.hpp"
#include "api/lower.hpp"

// Designated initialisers below name only the members a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace corvane::api {
namespace {

// A refused case leaves want at its default, because want is compared only when ok is true.
struct VLANCase {
  std::string body;
  bool ok;
  network::CreateVLANRequest want{};
};

// Compares member by member, so a member added to CreateVLANRequest must be added here too, or a
// wrong value in it would go unnoticed.
bool operator==(const network::CreateVLANRequest& a, const network::CreateVLANRequest& b) {
  return a.ParentName == b.ParentName && a.VlanID == b.VlanID && a.Name == b.Name &&
         a.IPAddress == b.IPAddress && a.MTU == b.MTU && a.Role == b.Role && a.Description == b.Description &&
         a.AutoUp == b.AutoUp;
}

TEST(DecodeBody, CreateVLANRequest) {
  // An accepted null, as a body or as a member, leaves the record as it was. Text after the first
  // value is ignored only once that value has ended: "null x" passes, "nullx" does not. Integers
  // are judged by spelling as well as range, so 1.0 and 1e2 fail although both are whole, and
  // INT64_MIN passes while one less fails.
  const VLANCase cases[] = {
      // every member, in declaration order
      {R"({"parent_name":"eth0","vlan_id":100,"name":"guest","ip_address":" 10.0.0.1/24 ","mtu":1400,)"
       R"("role":"LAN","description":"d","auto_up":true})",
       true, {"eth0", 100, "guest", " 10.0.0.1/24 ", 1400, "LAN", "d", true}},
      {"null", true, {}},
      {" \n\tnull \n", true, {}},
      {"{}", true, {}},
      // only the first value counts
      {R"({"vlan_id":5} {"vlan_id":6})", true, {.VlanID = 5}},
      {R"({"vlan_id":5}garbage)", true, {.VlanID = 5}},
      {"null x", true, {}},
      // keys: exact, then without regard to case; unknown skipped; last wins
      {R"({"PARENT_NAME":"a","Vlan_Id":7,"AUTO_UP":true})", true, {.ParentName = "a", .VlanID = 7, .AutoUp = true}},
      {"{\"\xc5\xbftate\":1,\"parent_name\":\"p\"}", true, {.ParentName = "p"}},  // unknown after folding
      {R"({"name":"a","Name":"b"})", true, {.Name = "b"}},
      {R"({"vlan_id":1,"vlan_id":2})", true, {.VlanID = 2}},
      {R"({"force":{"x":[1,{"y":null}]},"vlan_id":3,"extra":[1,2]})", true, {.VlanID = 3}},
      {R"({"vlan_id":null,"name":null,"auto_up":null})", true, {}},
      {R"({"name":"a","name":null})", true, {.Name = "a"}},  // null changes nothing
      // integers: whole numbers within int64
      {R"({"vlan_id":-9223372036854775808})", true, {.VlanID = INT64_MIN}},
      {R"({"vlan_id":9223372036854775807})", true, {.VlanID = INT64_MAX}},
      {R"({"vlan_id":-0})", true, {}},
      {R"({"vlan_id":9223372036854775808})", false},
      {R"({"vlan_id":-9223372036854775809})", false},
      {R"({"vlan_id":100000000000000000000000})", false},
      {R"({"vlan_id":1.0})", false},
      {R"({"vlan_id":1e2})", false},
      {R"({"vlan_id":"100"})", false},
      {R"({"vlan_id":true})", false},
      {R"({"vlan_id":[1]})", false},
      {R"({"vlan_id":{}})", false},
      // booleans and texts
      {R"({"auto_up":1})", false},
      {R"({"auto_up":"true"})", false},
      {R"({"name":5})", false},
      {R"({"name":false})", false},
      {R"({"name":["a"]})", false},
      // one bad member fails the whole body, wherever it is
      {R"({"vlan_id":1,"parent_name":"eth0","mtu":"x"})", false},
      // not an object, or not JSON
      {"", false},
      {" \n\t", false},
      {"[]", false},
      {R"("text")", false},
      {"42", false},
      {"true", false},
      {"nul", false},
      {"nullx", false},
      {"{", false},
      {R"({"vlan_id":1)", false},
      {R"({"vlan_id":1,})", false},
      {R"({'vlan_id':1})", false},
      {"\xef\xbb\xbf{}", false},  // byte-order mark
  };
  for (const auto& c : cases) {
    // A fresh record for each case, since absent and null members keep their old value and would
    // otherwise carry over from the case before.
    network::CreateVLANRequest got;
    EXPECT_EQ(decodeBody(c.body, got), c.ok) << c.body;
    // After a refusal the record's contents are not checked, so callers should not rely on them.
    if (c.ok) {
      // EXPECT_EQ would look for the operator from inside gtest and through the network namespace,
      // and would not find the one defined here.
      EXPECT_TRUE(got == c.want) << c.body;
    }
  }
}

TEST(DecodeBody, TextsAsGoReadsThem) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"ip":"10.0.0.1/24 lan0"})", "10.0.0.1/24 lan0"},
      {R"({"IP":"a\u00e9\n\"\\\/"})", "a\u00e9\n\"\\/"},
      {R"({"ip":"\ud83d\ude00"})", "\U0001F600"},
      {R"({"ip":"\ud83dx"})", "\ufffdx"},            // unpaired surrogates read as U+FFFD
      {R"({"ip":"\ude00\ud83d"})", "\ufffd\ufffd"},
      {R"({"ip":"\\ud83d"})", "\\ud83d"},            // an escaped backslash, not an escape
      {"{\"ip\":\"a\xffz\"}", "a\ufffdz"},            // invalid UTF-8 bytes likewise
      {"{\"ip\":\"\xed\xa0\x80\"}", "\ufffd\ufffd\ufffd"},
  };
  for (const auto& [body, want] : cases) {
    network::AddIPRequest req;
    // ASSERT ends the test at the first refused body, as there would be no decoded text worth
    // comparing.
    ASSERT_TRUE(decodeBody(body, req)) << body;
    EXPECT_EQ(req.IP, want) << body;
  }
  // Replacement applies only inside strings; between tokens a bad byte refuses the body, and a
  // newline within a string has to arrive as an escape.
  network::AddIPRequest req;
  EXPECT_FALSE(decodeBody("{\"ip\":\"a\"\xff}", req));  // a stray byte outside a string
  EXPECT_FALSE(decodeBody("{\"ip\":\"a\nb\"}", req));   // raw control character
}

TEST(DecodeBody, SmallRecords) {
  StateRequest s;
  EXPECT_TRUE(decodeBody(R"({"State":"UP","force":true})", s));
  // Keys match without regard to case, but the value keeps its own: decoding does not lower UP.
  EXPECT_EQ(s.State, "UP");
  MTURequest m;
  EXPECT_TRUE(decodeBody(R"({"mtu":9000})", m));
  EXPECT_EQ(m.MTU, 9000);
  EXPECT_FALSE(decodeBody(R"({"mtu":1500.5})", m));
  MetadataRequest md;
  EXPECT_TRUE(decodeBody(R"({"description":"uplink","ROLE":"WAN"})", md));
  EXPECT_EQ(md.Role, "WAN");
  EXPECT_EQ(md.Description, "uplink");
}

TEST(DecodeBody, OversizedBodyIsRefused) {
  http::Request r;
  r.body = R"({"state":"up"})";
  StateRequest s;
  EXPECT_TRUE(decodeRequest(r, s));
  // The body is unchanged and was accepted just above, so the refusal can come only from the flag.
  r.bodyTooLarge = true;
  EXPECT_FALSE(decodeRequest(r, s));
}

TEST(DecodeBody, DeepNestingUnderUnknownKeyDoesNotCrash) {
  // Skipping 100000 nested arrays must not exhaust the stack, as one call per level could. The
  // state member placed after them shows that the skip stops at the matching bracket and reading
  // goes on.
  std::string body = R"({"x":)" + std::string(100000, '[') + std::string(100000, ']') + R"(,"state":"up"})";
  StateRequest s;
  EXPECT_TRUE(decodeBody(body, s));
  EXPECT_EQ(s.State, "up");
}

TEST(LowerUnicode, ComparesWithUp) {
  // Lowering can change the byte length: the Kelvin sign shrinks from three bytes to one, while an
  // invalid byte grows from one to the three of U+FFFD. Spaces are kept, so " up " still differs
  // from "up".
  const std::pair<std::string, std::string> cases[] = {
      {"UP", "up"},
      {"Up", "up"},
      {"\xc3\x89T\xc3\x89", "\xc3\xa9t\xc3\xa9"},                  // ÉTÉ
      {"\xce\xa3\xce\x86", "\xcf\x83\xce\xac"},                    // ΣΆ
      {"\xd0\x81\xd0\x96", "\xd1\x91\xd0\xb6"},                    // ЁЖ
      {"\xc4\xb0", "i"},                                           // İ
      {"\xe2\x84\xaa", "k"},                                       // Kelvin sign
      {"\xc5\xbf", "\xc5\xbf"},                                    // long s is already lower case
      {"a\xffz", "a\xef\xbf\xbdz"},
      {" up ", " up "},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(toLowerUnicode(in), want) << in;
}

}  // namespace
}  // namespace corvane::api
