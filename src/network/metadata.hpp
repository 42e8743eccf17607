#pragma once
// Role and description per interface name, kept in memory and in one JSON file.
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace corvane::network {

inline constexpr std::string_view defaultMetadataPath = "/etc/corvane-router/metadata.json";

struct InterfaceMetadata {
  std::string Role;
  std::string Description;
  // Saved for boot with the operator's other changes: set when the
  // operator changes the link's state, MTU or addresses through us, or
  // marks it so.
  bool Managed = false;
};

struct MetadataStore {
  std::map<std::string, InterfaceMetadata> Interfaces;  // ordered by name, byte-wise
};

class MetadataManager {
 public:
  // An empty path selects defaultMetadataPath. Never fails: a missing,
  // unreadable or corrupt file gives an empty store. A regular file whose
  // text cannot be parsed is kept as NAME.corrupt before the first save
  // replaces it; a path that cannot be read (a directory, no permission)
  // makes every save fail with the system's error, touching nothing.
  explicit MetadataManager(std::string_view customPath);

  // Why an existing file could not be read at start ("invalid JSON: ..."),
  // for the entry to log; nothing when it was read or did not exist.
  const std::optional<Error>& loadProblem() const { return loadProblem_; }
  std::string corruptPath() const { return filePath_ + ".corrupt"; }
  // The path could not be read at start (rather than parsed).
  bool unreadable() const { return unreadable_; }

  InterfaceMetadata Get(std::string_view name) const;
  Result<void> Set(std::string_view name, std::string_view role, std::string_view description);
  Result<void> Delete(std::string_view name);
  // Marks the interface managed or not, keeping its role and description;
  // an entry left with nothing in it is dropped. No write when unchanged.
  Result<void> SetManaged(std::string_view name, bool managed);
  // The whole store, and its replacement in one file write (checkpoints).
  MetadataStore All() const;
  Result<void> Replace(MetadataStore store);

  const std::string& filePath() const { return filePath_; }

  // Counts the changes made so far; a change is counted before its caller
  // learns that it is done.
  std::uint64_t generation() const { return generation_.load(); }

 private:
  void load();
  Result<void> save();  // caller holds mu_ exclusively

  std::optional<Error> loadProblem_;
  bool unreadable_ = false;                 // the path could not be read at start
  std::optional<std::string> corruptText_;  // a corrupt file's bytes, to keep once

  mutable std::shared_mutex mu_;
  std::string filePath_;
  MetadataStore store_;
  std::atomic<std::uint64_t> generation_{0};
};

// The file's exact text for a store: two-space indentation, names in byte
// order, no trailing line feed.
std::string serializeMetadata(const MetadataStore& store);
// Parses a file's text; anything unreadable gives an empty store.
MetadataStore parseMetadata(std::string_view text);
// The same, failing on text that is not a JSON object.
Result<MetadataStore> decodeMetadata(std::string_view text);

}  // namespace corvane::network
