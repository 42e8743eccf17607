#pragma once
// What the API shows of checkpoints: plain values, so the JSON writer needs
// nothing else of this module.
#include <optional>
#include <string>
#include <vector>

namespace corvane::json {
class Encoder;
}  // namespace corvane::json

namespace corvane::checkpoint {

// What the API shows of an open checkpoint.
struct Info {
  std::string id;
  std::string created, expires;  // RFC 3339
  int timeout = 0;
};

struct FailedStep {
  std::string step;
  std::string error;
};

struct Outcome {
  std::string id;      // the checkpoint rolled back
  std::string at;      // RFC 3339
  std::string reason;  // "timeout", "request" or "start-up"
  int steps = 0;       // changes made or tried
  std::vector<FailedStep> failed;
};

struct Status {
  std::optional<Info> open;
  std::optional<Outcome> lastRollback;
};

// Their JSON form in API answers (common/json.hpp).
void encodeJSON(json::Encoder& e, const Info& v);
void encodeJSON(json::Encoder& e, const FailedStep& v);
void encodeJSON(json::Encoder& e, const Outcome& v);
void encodeJSON(json::Encoder& e, const Status& v);

}  // namespace corvane::checkpoint
