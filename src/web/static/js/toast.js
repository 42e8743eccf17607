// Outcome messages in the top right corner; they leave by themselves.
import { $, el } from './dom.js';

const SHOWN_MS = 4000;
const FADE_MS = 300;

export function showToast(title, message, type = 'info') {
  const border = type === 'success' ? 'border-emerald-500/40'
    : type === 'error' ? 'border-rose-500/40'
      : 'border-cyan-500/40';
  const toast = el('div', `toast w-80 p-4 rounded-xl bg-slate-900/95 backdrop-blur border ${border} shadow-2xl pointer-events-auto transition-all duration-300 translate-y-2 opacity-0`,
    el('div', 'text-xs font-bold text-white', title),
    el('div', 'mt-1 text-[11px] text-slate-300', message));
  toast.dataset.kind = type;
  $('toast-container').appendChild(toast);
  // Take the start position into account before moving it.
  void toast.offsetHeight;
  requestAnimationFrame(() => toast.classList.remove('translate-y-2', 'opacity-0'));
  setTimeout(() => {
    toast.classList.add('translate-y-2', 'opacity-0');
    setTimeout(() => toast.remove(), FADE_MS);
  }, SHOWN_MS);
}
