// Pieces that several views draw alike.
import { toggleInterfaceState } from '../dialogs/interface.js';
import { changeButton, el } from '../dom.js';
import { firstIPv4, isUp } from '../records.js';

const PILL_BASE = 'inline-flex items-center gap-1.5 px-2 py-1 rounded-full text-[10px] font-bold border transition-colors';
const PILL_UP = 'bg-emerald-500/10 text-emerald-400 border-emerald-500/30';
const PILL_DOWN = 'bg-rose-500/10 text-rose-400 border-rose-500/30';
const PILL_UP_HOVER = 'hover:bg-rose-500/10 hover:text-rose-400 hover:border-rose-500/30';
const PILL_DOWN_HOVER = 'hover:bg-emerald-500/10 hover:text-emerald-400 hover:border-emerald-500/30';

// The link state; a click asks for the opposite one.
export function statePill(iface, withHover) {
  const up = isUp(iface);
  const look = up ? PILL_UP : PILL_DOWN;
  const hover = withHover ? (up ? PILL_UP_HOVER : PILL_DOWN_HOVER) : '';
  const name = iface.name;
  const pill = changeButton(`${PILL_BASE} ${look} ${hover}`, () => toggleInterfaceState(name, up ? 'down' : 'up'),
    el('span', 'w-1.5 h-1.5 rounded-full bg-current'), iface.state);
  pill.title = 'Click to toggle link state';
  pill.dataset.opener = `pill:${name}`;
  return pill;
}

export function vlanTag(vlanId, extra) {
  return el('span', `px-1.5 py-0.5 rounded bg-cyan-950 text-cyan-400 border border-cyan-800 text-[10px] font-bold ${extra || ''}`,
    `VLAN ${vlanId ?? 0}`);
}

// An address cell: the first IPv4 address, or a grey word in its place.
export function addressOr(iface, missing) {
  const ip = firstIPv4(iface);
  return ip ? el('span', 'text-slate-300', ip) : el('span', 'text-slate-600', missing);
}
