// Node runs the console's modules as the browser does, as ES modules: the
// tree they live in says nothing of their type (a package.json there would
// be served with the page). `node --import ./tests/console/register.mjs`.
import { register } from 'node:module';

register('./static-modules.mjs', import.meta.url);
