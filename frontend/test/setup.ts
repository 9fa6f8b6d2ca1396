import { afterEach } from 'vitest';

// Each test starts with a clean page: no bridge, empty storage.
afterEach(() => {
  if (typeof window === 'undefined') return;
  delete (window as unknown as Record<string, unknown>).__KORVALE_INTERNALS__;
  window.localStorage?.clear();
});
