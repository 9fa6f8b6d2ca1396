import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { invoke, invokeCommand, openExternalUrl, platformUtils } from './shell';

describe('invoke', () => {
  it('sends JSON arguments without undefined keys', async () => {
    const bridge = installFakeBridge().on('get_all_photos', { photos: [] });
    await expect(invoke('get_all_photos', { a: 1, b: undefined })).resolves.toEqual({ photos: [] });
    expect(bridge.calls).toEqual([{ cmd: 'get_all_photos', args: { a: 1 } }]);
  });

  it('sends an empty object to a command without arguments', async () => {
    const bridge = installFakeBridge();
    await invoke('minimize_window');
    expect(bridge.calls).toEqual([{ cmd: 'minimize_window', args: {} }]);
  });

  it.each([
    ['record_print_operation', { request: { photo_id: 'p1', score: undefined } }, { request: { photo_id: 'p1' } }],
    ['print_photo_cross_platform', { imageBase64: 'x', settings: { printer_name: 'P', printer_icc_path: undefined } }, { imageBase64: 'x', settings: { printer_name: 'P' } }],
  ])('%s leaves unset record fields out', async (cmd, args, sent) => {
    const bridge = installFakeBridge();
    await invoke(cmd, args);
    expect(bridge.calls[0].args).toEqual(sent);
  });
});

describe('platformUtils.getOS', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 Korvale/1.2.1', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) Darwin', 'windows'], // "darwin" contains "win"
    ['SOMETHING WINDY', 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)', 'macos'],
    ['Mozilla/5.0 (X11; Linux x86_64)', 'linux'],
    ['Mozilla/5.0 (X11; FreeBSD amd64)', 'unknown'],
    ['', 'unknown'],
  ])('%o → %s', (agent, os) => {
    vi.spyOn(window.navigator, 'userAgent', 'get').mockReturnValue(agent);
    expect(platformUtils.getOS()).toBe(os);
    expect(platformUtils.isWindows()).toBe(os === 'windows');
  });
});

describe('without the shell public global object', () => {
  afterEach(() => vi.restoreAllMocks());

  it('invokeCommand fails with "not available" and sends nothing', async () => {
    const bridge = installFakeBridge();
    await expect(invokeCommand('close_window')).rejects.toThrow('not available');
    expect(bridge.calls).toEqual([]);
  });

  it('openExternalUrl opens a new browsing context without opener or referrer', async () => {
    const bridge = installFakeBridge();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternalUrl('https://example.org/');
    expect(open).toHaveBeenCalledWith('https://example.org/', '_blank', 'noopener,noreferrer');
    expect(bridge.calls).toEqual([]);
  });
});
