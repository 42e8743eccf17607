// Reading the API's records, which write absent lists as null.

export function asList(value) {
  return Array.isArray(value) ? value : [];
}

export function isUp(iface) {
  return iface.state === 'UP';
}

export function firstIPv4(iface) {
  return asList(iface.ipv4)[0] || '';
}

export function rateOf(iface) {
  return iface.rate || {};
}

export function formatTraffic(bytesPerSec) {
  const bytes = Number(bytesPerSec) || 0;
  if (bytes < 1024) return `${Math.round(bytes)} B/s`;
  const kb = bytes / 1024;
  if (kb < 1024) return `${kb.toFixed(1)} KB/s`;
  return `${(kb / 1024).toFixed(2)} MB/s`;
}
