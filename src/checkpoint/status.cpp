/*
 * Writes the checkpoint values the API shows as JSON objects, one overload per type, each putting
 * its fields between open() and close() on the caller's encoder.
 */
#include "checkpoint/status.hpp"

#include "common/json.hpp"

namespace corvane::checkpoint {

void encodeJSON(json::Encoder& e, const Info& v) {
  e.open();
  e.field("id", v.id).field("created", v.created).field("expires", v.expires).field("timeout", v.timeout);
  e.close();
}

void encodeJSON(json::Encoder& e, const FailedStep& v) {
  e.open();
  e.field("step", v.step).field("error", v.error);
  e.close();
}

// "failed" is a list even when empty: a script tests its length.
void encodeJSON(json::Encoder& e, const Outcome& v) {
  e.open();
  e.field("checkpoint", v.id)
      .field("at", v.at)
      .field("reason", v.reason)
      .field("steps", v.steps)
      .field("failed", v.failed);
  e.close();
}

void encodeJSON(json::Encoder& e, const Status& v) {
  e.open();
  // The key "checkpoint" takes an optional Info here, whereas an Outcome puts a plain id string
  // under the same key.
  e.field("checkpoint", v.open).field("last_rollback", v.lastRollback);
  e.close();
}

}  // namespace corvane::checkpoint
