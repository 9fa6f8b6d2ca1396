import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';

// Each test starts with a clean page: nothing rendered, no bridge, empty storage.
afterEach(() => {
  if (typeof window === 'undefined') return;
  cleanup();
  delete (window as unknown as Record<string, unknown>).__KORVALE_INTERNALS__;
  window.localStorage?.clear();
});
