#include "network/persistence.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <glob.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "common/atomic_file.hpp"
#include "common/diff.hpp"
#include "network/host.hpp"
#include "network/ifupdown.hpp"
#include "network/manager.hpp"
#include "network/metadata.hpp"

namespace corvane::network {
namespace {

constexpr std::string_view kSeparator = "# ====================================================";
constexpr std::int64_t kDefaultMTU = 1500;

// Each comment value stays on its one line.
std::string oneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

// Whether Debian's ifupdown (0.8) or its vlan package creates this VLAN from
// its stanza alone:
// - ifupdown itself makes PARENT.ID names: the link is the text before the
//   dot, the ID the number after it;
// - the vlan package's if-pre-up.d script makes vlanID names on the
//   vlan-raw-device, with the ID taken from the name.
// Any other name ("guest"), a vlanNN name whose number is not its ID, or a
// dotted name whose parts are not its parent and ID, gets no VLAN or the
// wrong one.
bool creatableFromName(const InterfaceInfo& v) {
  const std::string id = std::to_string(v.VlanID);
  return v.Name == v.ParentName + "." + id || v.Name == "vlan" + id;
}

// The MTU that a recreated VLAN must be given explicitly: a new VLAN takes
// its parent's MTU, so any other value needs an "mtu" line. The file's own
// rule writes one only for a static stanza with an MTU other than 1500;
// this covers the rest (1500 on a jumbo parent, any MTU of a manual stanza)
// when the parent's MTU is known.
std::optional<std::int64_t> extraMTU(const InterfaceInfo& v, bool isStatic, const LinkMTUs& linkMTUs) {
  if (v.MTU <= 0) return std::nullopt;
  if (isStatic && v.MTU != kDefaultMTU) return std::nullopt;  // written already
  auto parent = linkMTUs.find(v.ParentName);
  if (parent == linkMTUs.end() || parent->second == v.MTU) return std::nullopt;
  return v.MTU;
}

// ifupdown puts interface names into the shell commands it runs, unquoted,
// and the kernel allows "$", ";" or "`" in a name: a VLAN whose name or
// parent holds anything beyond these characters is left out of the file.
bool safeForIfupdown(std::string_view name) {
  return name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+@") ==
         std::string_view::npos;
}

// The IPv6 addresses worth keeping: the kernel makes the link-local one
// by itself whenever the link comes up.
std::vector<std::string> globalIPv6(const InterfaceInfo& v) {
  std::vector<std::string> out;
  if (!v.IPv6) return out;
  for (const auto& a : *v.IPv6) {
    auto cidr = parseCidr(a);
    if (!cidr || !isLinkLocal(cidr->addr)) out.push_back(a);
  }
  return out;
}

void appendLine(std::string& out, std::string_view a, std::string_view b = {}, std::string_view c = {},
                std::string_view d = {}) {
  out += a;
  out += b;
  out += c;
  out += d;
  out += '\n';
}

// Addresses past a stanza's first go with the link's up and down.
void appendMoreAddresses(std::string& out, const std::string& name, const std::vector<std::string>& addrs,
                         std::string_view ip) {
  for (std::size_t i = 1; i < addrs.size(); ++i) {
    appendLine(out, "    up " + std::string(ip) + " addr add ", addrs[i], " dev ", name);
    appendLine(out, "    down " + std::string(ip) + " addr del ", addrs[i], " dev ", name);
  }
}

void appendRoutes(std::string& out, const std::vector<std::string>& routes, std::string_view ip) {
  for (const auto& r : routes) {
    appendLine(out, "    up " + std::string(ip) + " route add ", r);
    appendLine(out, "    down " + std::string(ip) + " route del ", r);
  }
}

void appendBlock(std::string& out, const InterfaceInfo& v, const LinkMTUs& linkMTUs, const LinkRoutes* routes) {
  const std::string& name = v.Name;
  appendLine(out, "# --- VLAN ID ", std::to_string(v.VlanID), " (" + oneLine(name), ") ---");
  if (name.empty() || !safeForIfupdown(name) || !safeForIfupdown(v.ParentName)) {
    appendLine(out, "# Left out: ifupdown would run characters of its name or parent as shell commands.");
    out += '\n';
    return;
  }
  if (!v.Description.empty()) appendLine(out, "# Description: ", oneLine(v.Description));
  if (!v.Role.empty()) appendLine(out, "# Role: ", oneLine(v.Role));
  appendLine(out, "auto ", name);

  const bool isStatic = v.IPv4 && !v.IPv4->empty();
  if (isStatic) {
    const auto& addrs = *v.IPv4;
    appendLine(out, "iface ", name, " inet static");
    appendLine(out, "    address ", addrs.front());
    if (!v.ParentName.empty()) appendLine(out, "    vlan-raw-device ", v.ParentName);
    if (v.MTU > 0 && v.MTU != kDefaultMTU) appendLine(out, "    mtu ", std::to_string(v.MTU));
    appendMoreAddresses(out, name, addrs, "ip");
  } else {
    appendLine(out, "iface ", name, " inet manual");
    if (!v.ParentName.empty()) appendLine(out, "    vlan-raw-device ", v.ParentName);
  }

  // Lines beyond the format's own, only where ifupdown could not otherwise
  // recreate this VLAN as it is (checked with ifupdown 0.8.41 and vlan 2.0.5
  // in a VM). Stanza pre-up commands run after ifupdown has made any link a
  // dotted name implies (so a misleading name must first be deleted) and
  // before the if-pre-up.d scripts (so the vlan package then finds the link
  // and leaves it alone).
  if (auto mtu = extraMTU(v, isStatic, linkMTUs)) appendLine(out, "    mtu ", std::to_string(*mtu));
  if (!v.ParentName.empty() && !creatableFromName(v)) {
    appendLine(out, "    pre-up ip link delete dev " + name + " 2>/dev/null; ip link add link ", v.ParentName,
               " name " + name + " type vlan id ", std::to_string(v.VlanID));
  }
  const auto v6 = globalIPv6(v);
  // Routes after the lines that make the link and give it its addresses.
  if (routes != nullptr) {
    appendRoutes(out, routes->routes4, "ip");
    if (v6.empty()) appendRoutes(out, routes->routes6, "ip -6");
  }

  // IPv6 in its own stanza after the IPv4 one, which has made the link. No
  // wait for duplicate address detection: a VLAN without carrier would hold
  // the boot until it timed out.
  if (!v6.empty()) {
    appendLine(out, "iface ", name, " inet6 static");
    appendLine(out, "    address ", v6.front());
    appendLine(out, "    dad-attempts 0");
    appendMoreAddresses(out, name, v6, "ip -6");
    if (routes != nullptr) appendRoutes(out, routes->routes6, "ip -6");
  }
  out += '\n';
}

}  // namespace

std::string formatGenerationTime(std::time_t now) {
  struct tm local {};
  if (::localtime_r(&now, &local) == nullptr) return {};
  // English names whatever the process locale.
  locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  char buf[128];
  std::size_t n = c ? ::strftime_l(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S ", &local, c)
                    : ::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S ", &local);
  if (c) ::freelocale(c);
  std::string out(buf, n);
  if (local.tm_zone != nullptr && local.tm_zone[0] != '\0') {
    out += local.tm_zone;
  } else {
    long minutes = local.tm_gmtoff / 60;
    out += minutes < 0 ? '-' : '+';
    minutes = std::labs(minutes);
    char offset[8];
    std::snprintf(offset, sizeof offset, "%02ld%02ld", minutes / 60 % 100, minutes % 60);
    out += offset;
  }
  return out;
}

std::string generateDebianConfig(const std::vector<InterfaceInfo>& vlans, std::time_t now, const LinkMTUs& linkMTUs,
                                 const VlanRoutes& routes) {
  std::string out;
  appendLine(out, kSeparator);
  appendLine(out, "# Corvane Router Appliance - VLANs Configuration");
  appendLine(out, "# Generated: ", formatGenerationTime(now));
  appendLine(out, "# DO NOT EDIT MANUALLY - Managed via Router Web UI");
  appendLine(out, kSeparator);
  appendLine(out, "");
  if (vlans.empty()) {
    appendLine(out, "# No VLAN sub-interfaces configured.");
    return out;
  }
  for (const auto& v : vlans) {
    auto r = routes.find(v.Name);
    appendBlock(out, v, linkMTUs, r == routes.end() ? nullptr : &r->second);
  }
  return out;
}

DebianPaths DebianPaths::under(std::string_view networkDir) {
  std::string base(networkDir);
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  DebianPaths p;
  p.dir = base + "/interfaces.d";
  p.file = p.dir + "/vlans.cfg";
  p.interfaces = base + "/interfaces";
  return p;
}

namespace {

namespace fs = std::filesystem;

// Absolute and without "." or ".." steps, so that two spellings of one path
// compare equal.
fs::path normalPath(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  abs = abs.lexically_normal();
  if (abs.has_parent_path() && !abs.has_filename()) abs = abs.parent_path();  // a trailing slash
  return abs;
}

// ifupdown's source-directory reads only the entries named like this
// (interfaces(5)); a dotted name such as vlans.cfg is passed over.
bool sourceDirectoryReads(std::string_view name) {
  return !name.empty() &&
         name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-") ==
             std::string_view::npos;
}

// Whether a pattern, resolved as ifupdown resolves it (relative to the
// directory of the file it is in), matches a path as the shell's glob would.
// Quoting and expansions are the shell's to read: such a pattern is taken
// not to match, and the include is added; reading a file twice is the lesser
// harm than never reading it.
bool globMatches(const std::string& pattern, const fs::path& baseDir, const fs::path& path) {
  if (pattern.find_first_of("'\"\\$`~") != std::string::npos) return false;
  fs::path p(pattern);
  if (p.is_relative()) p = baseDir / p;
  p = normalPath(p);
  return ::fnmatch(p.c_str(), path.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
}

// Whether an active line of the main file makes ifupdown read the file at
// path: a source whose pattern matches it, or a source-directory of its
// directory when its name is one that source-directory reads. Comments are
// not lines ifupdown reads, and the parser leaves them out.
bool readsFile(const ifupdown::File& main, const fs::path& mainPath, const fs::path& path) {
  const fs::path baseDir = mainPath.parent_path();
  for (const auto& s : main.stanzas) {
    if (s.kind == ifupdown::Stanza::Kind::Source) {
      for (const auto& pattern : s.names)
        if (globMatches(pattern, baseDir, path)) return true;
    } else if (s.kind == ifupdown::Stanza::Kind::SourceDirectory &&
               sourceDirectoryReads(path.filename().native())) {
      for (const auto& pattern : s.names)
        if (globMatches(pattern, baseDir, path.parent_path())) return true;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> withSourceInclude(std::string_view text, const std::string& interfacesPath,
                                             std::string_view includeDir, std::string_view fileName) {
  const std::string dir(includeDir);
  const ifupdown::File main = ifupdown::parse(text);
  if (readsFile(main, normalPath(interfacesPath), normalPath(fs::path(dir) / fileName))) return std::nullopt;
  std::string out(text);
  // A last line ending in a backslash would take the comment below into
  // itself; a line feed and an empty line end it first.
  if (!out.empty() && out.back() == '\\') out += '\n';
  out += "\n# Include extra interface configurations\nsource " + dir + "/*\n";
  return out;
}

Result<void> ensureSourceInclude(const std::string& interfacesPath, std::string_view includeDir,
                                 std::string_view fileName) {
  auto text = readFile(interfacesPath);
  if (!text) {
    if (text.error().code == ENOENT) return {};
    return std::unexpected(text.error());
  }
  auto added = withSourceInclude(*text, interfacesPath, includeDir, fileName);
  if (!added) return {};
  return writeFileAtomic(interfacesPath, *added);
}

std::string backupPath(const DebianPaths& paths, std::string_view file) {
  std::string dir = directoryOf(file);
  std::string base(file.substr(file.rfind('/') == std::string_view::npos ? 0 : file.rfind('/') + 1));
  if (dir == paths.dir) return directoryOf(paths.interfaces) + "/corvane-bak/" + base + ".corvane-bak";
  return std::string(file) + ".corvane-bak";
}

namespace {

std::vector<std::string> globbed(const std::string& pattern) {
  std::vector<std::string> out;
  glob_t g{};
  if (::glob(pattern.c_str(), 0, nullptr, &g) == 0)
    for (std::size_t i = 0; i < g.gl_pathc; ++i) out.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  return out;
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::string> sourcedFiles(const DebianPaths& paths, std::string_view mainText) {
  std::vector<std::string> out;
  const std::string base = directoryOf(paths.interfaces);
  const auto add = [&](const std::string& path) {
    if (path == paths.file || path.ends_with(".corvane-bak") || !isRegularFile(path)) return;
    if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
  };
  for (const auto& s : ifupdown::parse(mainText).stanzas) {
    if (s.names.empty() || s.names.front().empty()) continue;
    std::string pattern = s.names.front();
    if (pattern.front() != '/') pattern = base + "/" + pattern;
    if (s.kind == ifupdown::Stanza::Kind::Source) {
      for (const auto& path : globbed(pattern)) add(path);
    } else if (s.kind == ifupdown::Stanza::Kind::SourceDirectory) {
      for (const auto& dir : globbed(pattern)) {
        std::vector<std::string> names;
        if (DIR* d = ::opendir(dir.c_str())) {
          while (const dirent* e = ::readdir(d))
            if (sourceDirectoryReads(e->d_name)) names.emplace_back(e->d_name);
          ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        for (const auto& n : names) add(dir + "/" + n);
      }
    }
  }
  return out;
}

std::string withoutGenerationTime(std::string_view text) {
  std::string out(text);
  if (auto at = out.find("\n# Generated: "); at != std::string::npos) {
    auto end = out.find('\n', at + 1);
    out.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return out;
}

Result<std::optional<Error>> writeDebianConfig(const DebianPaths& paths, std::string_view text) {
  if (auto r = makeDirectories(paths.dir); !r) return std::unexpected(wrap("failed to create directory " + paths.dir, r.error()));
  if (auto r = writeFileAtomic(paths.file, text); !r) return std::unexpected(wrap("failed to write " + paths.file, r.error()));
  // The VLAN file is what the apply promises; a failed include is reported
  // beside it, not as a failure.
  const std::string fileName = std::filesystem::path(paths.file).filename();
  if (auto r = ensureSourceInclude(paths.interfaces, paths.dir, fileName); !r)
    return std::optional<Error>(r.error());
  return std::optional<Error>();
}

PersistenceManager::PersistenceManager(Manager& netMgr, DebianPaths paths, MetadataManager* metadata)
    : netMgr_(netMgr), paths_(std::move(paths)), metadata_(metadata) {
  (void)removeStaleTemporaries(paths_.file);
  (void)removeStaleTemporaries(paths_.interfaces);
}

Result<std::string> PersistenceManager::GenerateDebianConfig() {
  // One inventory gives both the VLANs (what ListVLANs would return: the
  // records marked IsVLAN, in order) and their parents' MTUs.
  auto list = netMgr_.ListInterfaces();
  if (!list) return std::unexpected(list.error());
  std::vector<InterfaceInfo> vlans;
  LinkMTUs mtus;
  if (*list) {
    for (auto& info : **list) {
      mtus.emplace(info.Name, info.MTU);
      if (info.IsVLAN) vlans.push_back(std::move(info));
    }
  }
  VlanRoutes routes;
  if (!vlans.empty()) {
    HostSnapshot host = netMgr_.Host({.parts = kHostRoutes});
    if (const auto* f = host.firstFailure())
      return fail("failed to list " + std::string(f->part) + ": " + f->error.message);
    for (const auto& v : vlans) {
      const bool static4 = v.IPv4 && !v.IPv4->empty();
      LinkRoutes r = staticRoutesThrough(host, static_cast<int>(v.Index), v.Name, static4, !globalIPv6(v).empty(), false);
      if (!r.routes4.empty() || !r.routes6.empty()) routes.emplace(v.Name, std::move(r));
    }
  }
  return generateDebianConfig(vlans, std::time(nullptr), mtus, routes);
}

std::vector<BootFile> PersistenceManager::operatorFiles() const {
  std::vector<BootFile> files;
  auto mainText = readSavedConfig(paths_.interfaces);
  files.push_back(BootFile{paths_.interfaces, mainText ? *mainText : std::nullopt});
  for (auto& path : sourcedFiles(paths_, files.front().text.value_or("")))
    if (auto text = readSavedConfig(path); text && *text) files.push_back(BootFile{std::move(path), std::move(*text)});
  return files;
}

Result<SavePlan> PersistenceManager::Plan() {
  SavePlan plan;
  auto text = GenerateDebianConfig();
  if (!text) return std::unexpected(text.error());
  auto saved = readSavedConfig(paths_.file);
  plan.vlans = FileChange{paths_.file, saved ? *saved : std::nullopt, std::move(*text)};

  std::vector<std::string> gone;  // marked, and no longer on the host
  if (metadata_ != nullptr) {
    const MetadataStore store = metadata_->All();
    bool any = false;
    for (const auto& [name, md] : store.Interfaces) any = any || md.Managed;
    if (any) {
      HostSnapshot host = netMgr_.Host();
      if (const auto* f = host.firstFailure())
        return fail("failed to list " + std::string(f->part) + ": " + f->error.message);
      plan.managed = managedLinks(host, [&store](std::string_view name) {
        auto it = store.Interfaces.find(std::string(name));
        return it != store.Interfaces.end() && it->second.Managed;
      });
      for (const auto& [name, md] : store.Interfaces) {
        const bool present = std::ranges::any_of(host.links, [&](const auto& l) { return l.name == name; });
        if (md.Managed && !present) gone.push_back(name);
      }
    }
  }

  if (auto mainText = readSavedConfig(paths_.interfaces); !mainText) plan.mainProblem = mainText.error();
  const std::vector<BootFile> files = operatorFiles();
  std::vector<FileChange> changes = planBootFiles(plan.managed, files, gone);
  // The main file last, with the include line when it lacks one; a main
  // file that does not exist is made only to hold managed stanzas.
  std::optional<FileChange> main;
  for (auto& c : changes) {
    if (c.path == paths_.interfaces)
      main = std::move(c);
    else
      plan.files.push_back(std::move(c));
  }
  const BootFile& mainNow = files.front();
  std::optional<std::string> mainAfter = main ? std::optional(main->after) : mainNow.text;
  if (mainAfter) {
    if (auto added = withSourceInclude(*mainAfter, paths_.interfaces, paths_.dir, std::filesystem::path(paths_.file).filename().native())) {
      plan.mainIncludeOnly = !main;
      mainAfter = std::move(*added);
    }
    if (mainAfter != mainNow.text) plan.files.push_back(FileChange{paths_.interfaces, mainNow.text, *mainAfter});
  }
  return plan;
}

Result<std::vector<FileDiff>> PersistenceManager::Preview() {
  auto plan = Plan();
  if (!plan) return std::unexpected(plan.error());
  std::vector<FileDiff> out;
  const auto diffOf = [](const FileChange& c) {
    return FileDiff{c.path, unifiedDiff(c.before.value_or(""), c.after, c.before ? "a" + c.path : "/dev/null",
                                        "b" + c.path)};
  };
  const auto& v = plan->vlans;
  if (!v.before || withoutGenerationTime(*v.before) != withoutGenerationTime(v.after)) out.push_back(diffOf(v));
  for (const auto& c : plan->files) out.push_back(diffOf(c));
  return out;
}

std::vector<std::string> PersistenceManager::FilesToKeep() const {
  std::vector<std::string> out{paths_.file};
  for (const auto& f : operatorFiles()) {
    out.push_back(f.path);
    out.push_back(backupPath(paths_, f.path));
  }
  return out;
}

Result<SavedConfig> PersistenceManager::SaveDebianConfig() {
  // Serialised so that two applies cannot interleave their writes; the
  // later apply's texts are the ones left.
  std::lock_guard lock(applyMu_);
  auto plan = Plan();
  if (!plan) return std::unexpected(plan.error());
  SavedConfig out{plan->vlans.after, plan->mainProblem, {}};
  if (auto r = makeDirectories(paths_.dir); !r)
    return std::unexpected(wrap("failed to create directory " + paths_.dir, r.error()));
  if (auto r = writeFileAtomic(paths_.file, plan->vlans.after); !r)
    return std::unexpected(wrap("failed to write " + paths_.file, r.error()));
  out.written.push_back(paths_.file);
  for (const auto& c : plan->files) {
    const bool mayFail = plan->mainIncludeOnly && c.path == paths_.interfaces;
    auto written = [&]() -> Result<void> {
      // The operator's version before our first change is kept once.
      if (c.before) {
        const std::string backup = backupPath(paths_, c.path);
        if (::access(backup.c_str(), F_OK) != 0) {
          if (auto r = makeDirectories(directoryOf(backup)); !r) return r;
          if (auto r = writeFileAtomic(backup, *c.before); !r) return r;
        }
      }
      return writeFileAtomic(c.path, c.after);
    }();
    if (!written) {
      // The VLAN file is what an apply of VLANs alone promises; a failed
      // include is reported beside it, not as a failure.
      if (mayFail) {
        out.includeProblem = written.error();
        continue;
      }
      return std::unexpected(wrap("failed to write " + c.path, written.error()));
    }
    out.written.push_back(c.path);
  }
  return out;
}

Result<std::optional<std::string>> readSavedConfig(const std::string& path) {
  auto text = readFile(path);
  if (!text) {
    if (text.error().code == ENOENT) return std::optional<std::string>();
    return std::unexpected(text.error());
  }
  return std::optional<std::string>(std::move(*text));
}

Result<std::optional<std::string>> PersistenceManager::ReadSavedConfig() const { return readSavedConfig(paths_.file); }

}  // namespace corvane::network
