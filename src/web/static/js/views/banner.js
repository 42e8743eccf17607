// The banner at the top of the views that run a service (firewall, DHCP and
// DNS) and the tag that names its state, each in one of three tones.
const BANNER_BASE = 'rounded-xl border p-5';
const BANNER = {
  good: `${BANNER_BASE} bg-gradient-to-r from-emerald-950/40 to-slate-900 border-emerald-800/50`,
  warn: `${BANNER_BASE} bg-gradient-to-r from-amber-950/40 to-slate-900 border-amber-700/50`,
  bad: `${BANNER_BASE} bg-gradient-to-r from-rose-950/40 to-slate-900 border-rose-800/50`,
};

const TAG_BASE = 'font-mono text-[10px] px-1.5 py-0.5 rounded border';
// Tags also mark rows; `note` is for those.
export const TAG = {
  good: `${TAG_BASE} bg-emerald-500/10 text-emerald-400 border-emerald-500/30`,
  warn: `${TAG_BASE} bg-amber-500/10 text-amber-400 border-amber-500/30`,
  bad: `${TAG_BASE} bg-rose-500/10 text-rose-400 border-rose-500/30`,
  note: `${TAG_BASE} bg-cyan-500/10 text-cyan-400 border-cyan-500/30`,
};

export function drawBanner(banner, tag, tone, text) {
  banner.className = BANNER[tone];
  tag.className = TAG[tone];
  tag.textContent = text;
}
