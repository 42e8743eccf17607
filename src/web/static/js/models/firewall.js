// The firewall's configuration as the operator edits it, and what the
// server's answers say about the firewall, in words. Pure: no page, so it
// runs under Node as well.
import { asList } from '../records.js';

export const ZONES = ['WAN', 'LAN', 'DMZ', 'GUEST', 'IOT', 'MGMT'];
export const SERVICES = ['console', 'ssh', 'dns', 'dhcp', 'icmp'];
export const PROTOCOLS = ['tcp', 'udp', 'both'];
// The zone an interface is given to leave it unfiltered whatever its role.
export const NO_ZONE = 'NONE';

// --- What the server says --------------------------------------------------

// The server's plain account of interfaces the ruleset leaves alone, and
// whether that is every one of them.
export function unfiltered(answer) {
  const warning = typeof answer?.warning === 'string' ? answer.warning : '';
  return { warning, none: warning.startsWith('No interface is filtered') };
}

// The banner's words for GET /api/firewall. Applied but passing everything,
// or part of it, is no green "active".
export function statusWords(status) {
  const on = status.enabled === true;
  const { warning, none } = unfiltered(status);
  const tag = !on ? 'Not applied' : none ? 'Filtering nothing' : warning ? 'Partly filtering' : 'Active';
  let title = 'Nothing is filtered yet';
  if (on) title = none ? 'Firewall applied, but no interface is filtered' : warning ? 'Firewall active, but not on every interface' : 'Firewall active';
  let text = 'No firewall configuration has been applied on this router, so every packet passes. What follows are the proposed defaults: review them and apply to start filtering.';
  if (on) {
    text = 'The configuration below runs in the nftables table inet corvane_router. Edits take effect when applied.';
    if (warning) text = `${warning} Every packet on an interface that is not filtered passes.`;
  }
  const zone = status.console_zone;
  const consoleLine = `Console port ${status.console_port}: ${zone
    ? `kept reachable from zone ${zone}` : 'no zone is kept open for it'}`;
  return { tone: on && !warning ? 'good' : 'warn', tag, title, text, consoleLine };
}

// IP forwarding in words, and whether the switch is on: when every family
// the host has forwards.
export function forwardingState(f) {
  const forwarding = f || {};
  const absent = asList(forwarding.absent);
  const word = (family) => (absent.includes(family) ? 'absent on this host' : forwarding[family] ? 'on' : 'off');
  const present = ['ipv4', 'ipv6'].filter((family) => !absent.includes(family));
  return {
    text: `IPv4 ${word('ipv4')} · IPv6 ${word('ipv6')}`,
    on: present.length > 0 && present.every((family) => forwarding[family] === true),
  };
}

export function describePlan(plan) {
  const zone = plan.request_zone ? `zone ${plan.request_zone}` : 'no zone';
  const from = plan.request_interface
    ? `This request arrives on ${plan.request_interface} (${zone})`
    : `This request has no route back through an interface (${zone})`;
  const kept = plan.console_zone ? `the console stays reachable from ${plan.console_zone}` : 'no zone is kept open for the console';
  return `${from}; ${kept}.`;
}

export function formatBytes(value) {
  const bytes = Number(value) || 0;
  if (bytes < 1024) return `${bytes} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let n = bytes / 1024;
  let unit = 0;
  while (n >= 1024 && unit < units.length - 1) {
    n /= 1024;
    unit += 1;
  }
  return `${n.toFixed(1)} ${units[unit]}`;
}

// --- Interfaces ------------------------------------------------------------

export function roleZone(role) {
  return ZONES.includes(role) ? role : null;
}

// The interfaces the server lists, then those the configuration names that
// are not there now: their choices still count once they are.
export function interfaceRows(status, config) {
  const listed = asList(status.interfaces);
  const names = new Set(listed.map((i) => i.name));
  const absent = Object.keys(config.interfaces || {}).filter((n) => !names.has(n))
    .map((name) => ({ name, role: '', absent: true }));
  return [...listed, ...absent];
}

// An interface's zone: the one the configuration chose ('' for none), the
// zone it ends up in (null for none) and where that came from.
export function zoneOf(iface, config) {
  const fromRole = roleZone(iface.role);
  const chosen = Object.hasOwn(config.interfaces || {}, iface.name) ? config.interfaces[iface.name] : '';
  const zone = chosen === '' ? fromRole : (chosen === NO_ZONE ? null : chosen);
  const from = chosen !== '' ? 'configuration' : (fromRole ? `role ${iface.role}` : 'none');
  return { fromRole, chosen, zone, from };
}

// '' leaves the interface to its role.
export function setZone(config, name, zone) {
  config.interfaces = config.interfaces || {};
  if (zone === '') delete config.interfaces[name];
  else config.interfaces[name] = zone;
}

// --- Zone policies and the forward matrix -----------------------------------

export function setService(policy, service, on) {
  const services = new Set(asList(policy.services));
  if (on) services.add(service);
  else services.delete(service);
  // In the server's order, so an unchanged set compares equal.
  policy.services = SERVICES.filter((s) => services.has(s));
}

export function verdict(config, from, to) {
  return (config.forward[from] || {})[to] === 'accept' ? 'accept' : 'drop';
}

export function flipVerdict(config, from, to) {
  const row = config.forward[from] || (config.forward[from] = {});
  row[to] = verdict(config, from, to) === 'accept' ? 'drop' : 'accept';
}

// --- Port forwards ----------------------------------------------------------

// A port forward from the add form's values, numbers as numberOf reads them;
// the ranges' ends are left out when empty.
export function newPortForward({ name, protocol, zone, port, portEnd, toAddress, toPort }) {
  const pf = { name: String(name).trim(), protocol, zone, port };
  if (portEnd !== null) pf.port_end = portEnd;
  pf.to_address = String(toAddress).trim();
  if (toPort !== null) pf.to_port = toPort;
  return pf;
}

// One member of a port forward; an optional one is left out when null.
export function setMember(pf, key, value, optional) {
  if (optional && value === null) delete pf[key];
  else pf[key] = value;
}
