// The Debian configuration view: the preview of the VLAN file, and saving it.
import { ApiError, act, messageOf, request } from '../api.js';
import { $ } from '../dom.js';
import { showToast } from '../toast.js';

const PREVIEW_FAILED = 'Failed to generate Debian network config.';

export async function loadDebianConfig() {
  const preview = $('debian-config-view');
  preview.textContent = 'Generating live configuration...';
  try {
    const data = await request('GET', '/debian/config', { json: true });
    preview.textContent = data && data.error === true
      ? messageOf(data, PREVIEW_FAILED)
      : (data && data.content) || '# Empty config';
  } catch (err) {
    // A refusal shows the server's words in place of the preview.
    preview.textContent = (err instanceof ApiError && err.message) || PREVIEW_FAILED;
  }
}

export async function saveDebianConfig() {
  await act(async () => {
    const data = await request('POST', '/debian/apply', { json: true });
    showToast('Configuration Saved', messageOf(data, 'Saved to /etc/network/interfaces.d/vlans.cfg'), 'success');
    loadDebianConfig();
  }, { fallback: 'Failed to save configuration' });
}

export const view = {
  name: 'persistence',
  title: 'Debian Configuration',
  subtitle: 'Native /etc/network/interfaces.d/ persistence manager',
  show: loadDebianConfig,
};

export const controls = {
  loadDebianConfig: () => loadDebianConfig(),
  saveDebianConfig: () => saveDebianConfig(),
};
