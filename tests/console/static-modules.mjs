// The loader hook that register.mjs installs: a .js file of the console is
// an ES module.
const STATIC = new URL('../../src/web/static/', import.meta.url).href;

export async function load(url, context, nextLoad) {
  if (url.startsWith(STATIC) && url.endsWith('.js')) return nextLoad(url, { ...context, format: 'module' });
  return nextLoad(url, context);
}
