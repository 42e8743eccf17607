// Handlers of /api/backup and /api/restore: the document is made and read
// by backup/, a restore is applied under a checkpoint.
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "api/answer.hpp"
#include "api/server.hpp"
#include "backup/backup.hpp"
#include "checkpoint/checkpoints.hpp"
#include "firewall/manager.hpp"
#include "network/manager.hpp"

namespace corvane::api {
namespace {

std::string hostName() {
  // Zero-filled and passed one byte short, so the name stays terminated even if gethostname
  // truncates it. Failure gives an empty name.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// ?dry_run=1 (or true); 0, false or none is a real restore. Nullopt for
// any other value.
std::optional<bool> dryRun(std::string_view query) {
  // The last dry_run wins: "dry_run=1&dry_run=0" is a real restore. A bare "dry_run" has an empty
  // value and is refused, like "dry_run=yes", so an unclear request never counts as a real
  // restore.
  bool dry = false;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const auto eq = pair.find('=');
    if (pair.substr(0, eq) != "dry_run") continue;
    const std::string_view v = eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    if (v == "1" || v == "true") dry = true;
    else if (v == "0" || v == "false") dry = false;
    else return std::nullopt;
  }
  return dry;
}

std::string changesJSON(const std::vector<backup::Change>& changes) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& c : changes) list.push_back({{"part", c.part}, {"item", c.item}});
  return list.dump();
}

}  // namespace

backup::Sources Server::backupSources(std::string peer, std::string local) const {
  // Forwarding is reached through the firewall manager, so without a firewall both pointers are
  // null.
  backup::Sources src({.net = netMgr_,
                       .metadata = metaMgr_,
                       .firewall = firewall_,
                       .forwarding = firewall_ ? &firewall_->forwarding() : nullptr,
                       .services = services_});
  // The hooks capture this, so the sources must not outlive the server. They report each created
  // link to the checkpoints, and do nothing when there are none.
  src.vlanCreated = [this](std::string_view name) {
    if (checkpoints_ != nullptr) checkpoints_->noteVLANCreated(name);
  };
  src.masterCreated = [this](std::string_view name) {
    if (checkpoints_ != nullptr) checkpoints_->noteMasterCreated(name);
  };
  src.peer = std::move(peer);
  src.local = std::move(local);
  return src;
}

void Server::handleBackup(const http::Request&, http::Response& w, const Params&) const {
  auto src = backupSources({}, {});
  const std::string host = hostName();
  // Host and time are taken once, so the document and its file name are made from the same values.
  const auto now = std::chrono::system_clock::now();
  auto doc = backup::makeBackup(src, host, now);
  // Returns before the attachment header is set, so an error is not offered as a download.
  if (!doc) return writeError(w, ErrorKind::failed, doc.error().message);
  w.headers.set("Content-Disposition", "attachment; filename=\"" + backup::fileName(host, now) + "\"");
  setJSONHeaders(w, 200);
  w.body = std::move(*doc);
}

void Server::handleRestore(const http::Request& r, http::Response& w, const Params&) const {
  const auto dry = dryRun(r.query());
  if (!dry) return writeError(w, ErrorKind::invalid, "dry_run must be 1, true, 0 or false");
  if (r.bodyTooLarge) return writeError(w, ErrorKind::invalid, "request body too large");
  // The names of the links now on the host go to readRestore. If the listing had a failure the
  // restore stops here, rather than work from an incomplete set.
  network::HostSnapshot host = netMgr_.Host({network::kHostLinks});
  if (const auto* f = host.firstFailure())
    return writeError(w, ErrorKind::failed, "failed to list " + std::string(f->part) + ": " + f->error.message);
  std::set<std::string> present;
  for (const auto& l : host.links) present.insert(l.name);

  auto src = backupSources(r.remoteAddress, r.localAddress);
  auto restore = backup::readRestore(src, r.body, std::move(present));
  if (!restore) return writeError(w, restore.error());
  const auto answer = [&](const std::vector<backup::Change>& changes, std::optional<checkpoint::Info> cp) {
    writeJSONText(w, 200,
                  Members()
                      .add("success", true)
                      .add("dry_run", *dry)
                      .raw("changes", changesJSON(changes))
                      .add("missing", restore->missing)
                      .add("checkpoint", cp)
                      .done());
  };
  // A dry run only plans: it returns before a checkpoint is opened or the change guard is taken.
  if (*dry) {
    auto changes = backup::plan(src, *restore);
    if (!changes) return writeError(w, changes.error());
    return answer(*changes, std::nullopt);
  }

  // Everything goes under one checkpoint: the operator's own when one is
  // open, else one opened here, which the operator confirms or which rolls
  // the whole restore back.
  bool opened = false;
  // Another request may open a checkpoint between Get and Open. That shows as a conflict, which is
  // accepted: opened stays false and the restore goes on as if that checkpoint had been there from
  // the start.
  if (!checkpoints_->Get().open) {
    auto cp = checkpoints_->Open(checkpoint::kDefaultTimeout);
    if (cp) opened = true;
    else if (cp.error().kind != ErrorKind::conflict) return writeError(w, cp.error());
  }
  std::vector<backup::Change> changes;
  // Starts as success; a failed plan or apply replaces it.
  Result<void> done;
  {
    // One guard spans both plan and apply, so the list of changes is made in the same guarded
    // stretch that carries them out. It is released at the end of this block, before the
    // checkpoint is looked at again.
    auto guard = guardChange();
    auto planned = backup::plan(src, *restore);
    if (!planned) done = std::unexpected(planned.error());
    else {
      changes = std::move(*planned);
      done = backup::apply(src, *restore);
    }
  }
  // Read again, since the checkpoint seen or opened earlier may have been closed while the restore
  // ran.
  const auto info = checkpoints_->Get().open;
  if (!done) {
    Error e = done.error();
    // Only a restore that opened its own checkpoint rolls back by itself. Under an operator's
    // checkpoint that would also undo earlier work, so the message names it and leaves the choice
    // open.
    if (opened && info) {
      auto back = checkpoints_->Rollback();
      e.message += back ? "; the restore was rolled back" : "; rolling the restore back failed too";
    } else if (info) {
      e.message += "; checkpoint " + info->id + " is still open to roll back what was changed";
    }
    // Only the message was extended; the kind, and so the status, is still that of the failed
    // step.
    return writeError(w, e);
  }
  // Nothing changed: the checkpoint opened here has nothing to keep.
  if (opened && info && changes.empty() && checkpoints_->Close(info->id)) return answer(changes, std::nullopt);
  // Also reached when closing an unneeded checkpoint failed, so the answer still names it.
  answer(changes, info);
}

}  // namespace corvane::api
