// The DHCP and DNS configurations as the operator edits them: one draft of
// both documents ({dhcp, dns}), its edits, and the apply that sends the parts
// that changed. Pure: no page, so it runs under Node as well.
import { asList, firstIPv4 } from '../records.js';
import { copy, listOf, numberOf, setOptional } from './draft.js';

export const DEFAULT_LEASE_TIME = 12 * 3600;
// What a pool's DNS server field holds to hand out none at all.
export const NO_SERVERS = 'none';
// DHCP first: the DNS servers its pools hand out follow whether DNS is on.
export const PARTS = ['dhcp', 'dns'];

// --- Pools -----------------------------------------------------------------

export function serversText(list) {
  if (list === undefined) return '';
  return list.length === 0 ? NO_SERVERS : list.join(', ');
}

export function setServers(pool, text) {
  const value = String(text).trim();
  if (value === '') delete pool.dns_servers;
  else pool.dns_servers = value.toLowerCase() === NO_SERVERS ? [] : listOf(value);
}

export function setLeaseTime(pool, text) {
  const value = numberOf(text);
  pool.lease_time = value === null ? DEFAULT_LEASE_TIME : value;
}

// A member of a pool: without `optional` it is required, kept even empty.
export function setPoolMember(pool, key, text, optional) {
  if (optional) setOptional(pool, key, text);
  else pool[key] = String(text).trim();
}

export function addPool(config, { name, first, last }) {
  config.dhcp.interfaces.push({
    interface: name,
    enabled: true,
    pool_first: String(first).trim(),
    pool_last: String(last).trim(),
    lease_time: DEFAULT_LEASE_TIME,
  });
}

// The interfaces with an IPv4 address and no pool yet, offered for a new
// one; dnsmasq never serves the loopback interface.
export function poolChoices(interfaces, config) {
  const taken = new Set(config.dhcp.interfaces.map((p) => p.interface));
  return interfaces
    .filter((i) => firstIPv4(i) && !asList(i.flags).includes('loopback') && !taken.has(i.name))
    .map((i) => ({ name: i.name, address: firstIPv4(i) }));
}

// --- IPv6 of a pool --------------------------------------------------------

// What each mode does, for the pool editor; 'off' leaves the member out.
export const IPV6_MODES = [
  { value: 'off', label: 'IPv6 off', text: 'Nothing is served over IPv6 on this interface.' },
  {
    value: 'slaac',
    label: 'SLAAC',
    text: 'Clients make their own addresses from the announced prefix; the DNS server comes in the router advertisement.',
  },
  {
    value: 'stateless',
    label: 'SLAAC + DHCPv6 for DNS',
    text: 'Clients make their own addresses from the announced prefix and ask DHCPv6 for the DNS settings.',
  },
  {
    value: 'stateful',
    label: 'DHCPv6 addresses',
    text: 'Clients lease an address from the range below (in a /64 prefix of the interface) over DHCPv6.',
  },
];

export function ipv6Mode(pool) {
  return pool.ipv6 ? pool.ipv6.mode : 'off';
}

export function ipv6ModeText(mode) {
  return (IPV6_MODES.find((m) => m.value === mode) || IPV6_MODES[0]).text;
}

// The range belongs to mode stateful alone, and only stateful serves
// without advertisements: the server refuses anything else.
export function setIpv6Mode(pool, mode) {
  if (mode === 'off') {
    delete pool.ipv6;
    return;
  }
  const six = pool.ipv6 || { router_advertisements: true };
  six.mode = mode;
  if (mode !== 'stateful') {
    delete six.pool_first;
    delete six.pool_last;
    six.router_advertisements = true;
  }
  pool.ipv6 = six;
}

export function setIpv6Adverts(pool, on) {
  if (pool.ipv6) pool.ipv6.router_advertisements = on === true;
}

// pool_first or pool_last of the range; left out when empty.
export function setIpv6Range(pool, key, text) {
  if (pool.ipv6) setOptional(pool.ipv6, key, text);
}

// --- Static leases and live leases -----------------------------------------

export function staticLease({ mac, address, hostname }) {
  const lease = { mac: String(mac).trim(), address: String(address).trim() };
  setOptional(lease, 'hostname', hostname ?? '');
  return lease;
}

// A lease of the live table made static: its MAC written as the table shows it.
export function staticFromLive(lease) {
  const made = { mac: String(lease.mac).toLowerCase(), address: lease.address };
  if (lease.hostname) made.hostname = lease.hostname;
  return made;
}

export function inDraft(config, mac) {
  const wanted = String(mac).toLowerCase();
  return config !== null && config.dhcp.static_leases.some((l) => String(l.mac).toLowerCase() === wanted);
}

// When a lease ends, from `now` (milliseconds).
export function untilText(text, now) {
  if (text === null || text === undefined) return 'never';
  const left = Math.round((new Date(text).getTime() - now) / 60000);
  if (Number.isNaN(left)) return String(text);
  if (left <= 0) return 'expired';
  const hours = Math.floor(left / 60);
  return hours > 0 ? `in ${hours} h ${left % 60} min` : `in ${left} min`;
}

export function formatTime(text) {
  const t = new Date(text);
  if (Number.isNaN(t.getTime())) return String(text);
  return t.toISOString().replace('T', ' ').replace(/\.\d+Z$/, ' UTC');
}

// --- DNS -------------------------------------------------------------------

// One DNS setting from its control: a checkbox's state or a field's text.
export function setDns(dns, key, value) {
  if (key === 'enabled' || key === 'dhcp_client_names') dns[key] = value === true;
  else if (key === 'local_domain') setOptional(dns, 'local_domain', value);
  else if (key === 'upstream_servers') dns.upstream_servers = listOf(value);
}

export function addHostRecord(config, { name, address }) {
  config.dns.host_records.push({ name: String(name).trim(), address: String(address).trim() });
}

// --- The service ------------------------------------------------------------

const SERVICE_WORDS = {
  running: {
    tone: 'good',
    tag: 'Running',
    title: 'dnsmasq is running',
    text: 'It serves the pools with DHCP on and, while DNS is on, answers names on every listed interface. Edits take effect when applied.',
  },
  stopped: {
    tone: 'warn',
    tag: 'Stopped',
    title: 'dnsmasq is not running',
    text: 'Nothing is served: no pool has DHCP on and DNS is off, or dnsmasq stopped (see the last error). Edits take effect when applied.',
  },
  missing: {
    tone: 'bad',
    tag: 'Not installed',
    title: 'dnsmasq is not installed',
    text: 'DHCP and DNS cannot be served until the dnsmasq-base package is installed. The settings below can be read, but a change that turns DHCP or DNS on is refused.',
  },
};

// How dnsmasq is ('missing', 'running' or 'stopped'), the banner's tone and
// words for it, and the lines that say more about it.
export function serviceState(service) {
  const s = service || {};
  const look = s.installed === false ? 'missing' : (s.running ? 'running' : 'stopped');
  const facts = [];
  if (s.running) {
    facts.push(`PID ${s.pid}`);
    if (s.started_at) facts.push(`started ${formatTime(s.started_at)}`);
  }
  if (s.restarts) facts.push(`${s.restarts} restart${s.restarts === 1 ? '' : 's'}`);
  const problems = [];
  if (s.last_error) problems.push(`Last error: ${s.last_error}`);
  if (s.config_error) problems.push(`Saved configuration unreadable: ${s.config_error}`);
  return { look, ...SERVICE_WORDS[look], facts: facts.join(' · '), problems };
}

// --- Apply -----------------------------------------------------------------

// Sends the parts of the draft that differ from what the server holds, by
// `put(part, body)`, which resolves with the server's answer or throws; a
// thrown error with `status` 400 is a refusal of that part. A refused part
// does not keep the other from being checked, so that the operator sees every
// refusal at once; any other failure stops the apply. Each part applied
// becomes what the draft holds and the server holds, as the server answered.
// Resolves with the parts sent, the refusals ({message, prefix}), whether any
// part was applied, the last service state an answer carried, and the
// failure that stopped the apply, with the part it stopped at.
export async function applyParts(draft, put) {
  const parts = PARTS.filter((part) => draft.dirty(part));
  const outcome = { parts, refusals: [], applied: false, service: null, error: null, part: null };
  for (const part of parts) {
    let answer;
    try {
      answer = await put(part, copy(draft.value[part]));
    } catch (err) {
      if (err && err.status === 400) {
        outcome.refusals.push({ message: err.message, prefix: `${part}:` });
        continue;
      }
      outcome.error = err;
      outcome.part = part;
      return outcome;
    }
    draft.settle(part, answer[part]);
    outcome.applied = true;
    if (answer.service) outcome.service = answer.service;
  }
  return outcome;
}
