// The files a save for boot writes: a rollback puts back what they held,
// so that a reverted change does not return at the next boot.
#include <unistd.h>

#include <cerrno>

#include "checkpoint/participants/participants.hpp"
#include "common/atomic_file.hpp"
#include "network/persistence.hpp"

namespace corvane::checkpoint {
namespace {

class BootFiles final : public Participant {
 public:
  explicit BootFiles(network::PersistenceManager& persist) : persist_(persist) {}

  Result<void> capture(Snapshot& snap, const network::HostSnapshot&) override {
    auto& kept = snap.bootFiles.emplace();
    for (auto& path : persist_.FilesToKeep()) {
      auto text = network::readSavedConfig(path);
      // A file we cannot read is one a save cannot have changed either.
      if (!text) continue;
      kept.push_back(KeptFile{std::move(path), std::move(*text)});
    }
    return {};
  }

  std::vector<std::string> differs(const OpenCheckpoint& c, const network::HostSnapshot&) override {
    std::vector<std::string> out;
    for (const auto* f : changed(c.snapshot)) out.push_back(step(*f));
    return out;
  }

  void restore(const OpenCheckpoint& c, Steps& steps) override {
    for (const auto* f : changed(c.snapshot)) {
      Result<void> r;
      if (f->text) {
        if (auto dir = directoryOf(f->path); !dir.empty()) r = makeDirectories(dir);
        if (r) r = writeFileAtomic(f->path, *f->text);
      } else if (::unlink(f->path.c_str()) != 0 && errno != ENOENT) {
        r = std::unexpected(pathError("remove", f->path, errno));
      }
      steps.record(step(*f), r);
    }
  }

 private:
  static std::string step(const KeptFile& f) { return (f.text ? "restore " : "remove ") + f.path; }

  std::vector<const KeptFile*> changed(const Snapshot& snap) const {
    std::vector<const KeptFile*> out;
    if (!snap.bootFiles) return out;
    for (const auto& f : *snap.bootFiles) {
      auto now = network::readSavedConfig(f.path);
      if (now && *now != f.text) out.push_back(&f);
    }
    return out;
  }

  network::PersistenceManager& persist_;
};

}  // namespace

std::unique_ptr<Participant> bootFilesParticipant(network::PersistenceManager& persist) {
  return std::make_unique<BootFiles>(persist);
}

}  // namespace corvane::checkpoint
