#pragma once
// Role and description per interface name, kept in memory and in one JSON file.
#include <map>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace corvane::network {

inline constexpr std::string_view defaultMetadataPath = "/etc/corvane-router/metadata.json";

struct InterfaceMetadata {
  std::string Role;
  std::string Description;
};

struct MetadataStore {
  std::map<std::string, InterfaceMetadata> Interfaces;  // ordered by name, byte-wise
};

class MetadataManager {
 public:
  // An empty path selects defaultMetadataPath. Never fails: a missing,
  // unreadable or corrupt file gives an empty store.
  explicit MetadataManager(std::string_view customPath);

  InterfaceMetadata Get(std::string_view name) const;
  Result<void> Set(std::string_view name, std::string_view role, std::string_view description);
  Result<void> Delete(std::string_view name);
  // The whole store, and its replacement in one file write (checkpoints).
  MetadataStore All() const;
  Result<void> Replace(MetadataStore store);

  const std::string& filePath() const { return filePath_; }

 private:
  void load();
  Result<void> save();  // caller holds mu_ exclusively

  mutable std::shared_mutex mu_;
  std::string filePath_;
  MetadataStore store_;
};

// The file's exact text for a store: two-space indentation, names in byte
// order, no trailing line feed.
std::string serializeMetadata(const MetadataStore& store);
// Parses a file's text; anything unreadable gives an empty store.
MetadataStore parseMetadata(std::string_view text);

}  // namespace corvane::network
