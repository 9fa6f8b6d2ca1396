import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { invoke, invokeCommand, invokeTransfer, invokeUpload, openExternalUrl, platformUtils } from './shell';

// The shell's own page bridge, filled in as the program fills it in, run against
// a stand-in window whose message channel records the text it is given.
const BRIDGE_SCRIPT = readFileSync(fileURLToPath(import.meta.resolve('../../src/platform/gtk/bridge.js')), 'utf8');
const KEY = 'key-1';

interface Fetched {
  url: string;
  init: { method: string; headers: Record<string, string>; body: ArrayBuffer };
}

// `fetched` records what the bridge posts to the shell; `upload` answers it.
function installPageBridge(answer: unknown = null, fetched: Fetched[] = [], upload = new Response('t1')): string[] {
  const posted: string[] = [];
  const korvale = {
    postMessage: (text: string) => {
      posted.push(text);
      return Promise.resolve(JSON.stringify({ ok: answer }));
    },
  };
  const fetch = (url: string, init: Fetched['init']) => {
    fetched.push({ url, init });
    return Promise.resolve(upload);
  };
  const page: Record<string, unknown> = { webkit: { messageHandlers: { korvale } }, fetch };
  page.top = page;
  const script = BRIDGE_SCRIPT.replace('__KORVALE_KEY__', JSON.stringify(KEY)).replace('__KORVALE_LABEL__', JSON.stringify('main'));
  new Function('window', 'document', script)(page, { addEventListener: () => {} });
  Object.defineProperty(window, '__KORVALE_INTERNALS__', { value: page.__KORVALE_INTERNALS__, configurable: true });
  return posted;
}

const message = (cmd: string, args: unknown) => JSON.stringify({ key: KEY, cmd, args });

describe('invoke through the page bridge', () => {
  it('sends JSON arguments without undefined keys, and resolves with the answer', async () => {
    const posted = installPageBridge({ photos: [] });
    await expect(invoke('get_all_photos', { a: 1, b: undefined })).resolves.toStrictEqual({ photos: [] });
    expect(posted).toStrictEqual([message('get_all_photos', { a: 1 })]);
  });

  it('sends an empty object to a command without arguments', async () => {
    const posted = installPageBridge();
    await invoke('minimize_window');
    expect(posted).toStrictEqual([message('minimize_window', {})]);
  });

  it.each([
    ['record_print_operation', { request: { photo_id: 'p1', score: undefined } }, '{"request":{"photo_id":"p1"}}'],
    ['print_photo_cross_platform', { imageBase64: 'x', settings: { printer_name: 'P', printer_icc_path: undefined } }, '{"imageBase64":"x","settings":{"printer_name":"P"}}'],
  ])('%s leaves unset record fields out', async (cmd, args, sent) => {
    const posted = installPageBridge();
    await invoke(cmd, args);
    expect(posted).toStrictEqual([`{"key":"${KEY}","cmd":"${cmd}","args":${sent}}`]);
  });
});

describe('invokeTransfer through the page bridge', () => {
  it('asks for the answer to be kept for the page and resolves with its address and first bytes', async () => {
    const kept = { url: 'korvale://localhost/.transfer/t1', head: [255, 216, 255] };
    const posted = installPageBridge(kept);
    await expect(invokeTransfer('read_file_as_base64', { filePath: '/p.jpg' })).resolves.toStrictEqual(kept);
    expect(posted).toStrictEqual([JSON.stringify({ key: KEY, cmd: 'read_file_as_base64', args: { filePath: '/p.jpg' }, transfer: true })]);
  });
});

describe('invokeUpload', () => {
  const page = () => new Blob([new Uint8Array([0xff, 0xd8, 0xff, 0])], { type: 'image/jpeg' });

  it('posts the bytes with the key, then names the kept bytes and their argument in the call', async () => {
    const fetched: Fetched[] = [];
    const posted = installPageBridge('sent', fetched);
    await expect(invokeUpload('print_photo_cross_platform', { settings: { dpi: 300 } }, 'imageBase64', page())).resolves.toBe('sent');
    // The options and headers have no prototype: no page script's setter or getter sees the key.
    expect(fetched.map((f) => [f.url, f.init.method, { ...f.init.headers }, Object.getPrototypeOf(f.init), Object.getPrototypeOf(f.init.headers)])).toStrictEqual([
      ['korvale://localhost/.upload', 'POST', { 'X-Korvale-Key': KEY }, null, null],
    ]);
    expect(Array.from(new Uint8Array(fetched[0].init.body))).toStrictEqual([0xff, 0xd8, 0xff, 0]);
    expect(posted).toStrictEqual([
      JSON.stringify({ key: KEY, cmd: 'print_photo_cross_platform', args: { settings: { dpi: 300 } }, upload: { arg: 'imageBase64', token: 't1' } }),
    ]);
  });

  it("rejects with the shell's refusal and calls nothing", async () => {
    const posted = installPageBridge(null, [], new Response('Upload refused: larger than 64 MiB', { status: 413 }));
    await expect(invokeUpload('print_photo_cross_platform', {}, 'imageBase64', page())).rejects.toBe('Upload refused: larger than 64 MiB');
    expect(posted).toStrictEqual([]);
  });

  it('sends the base64 in the argument itself when the shell does not take bytes', async () => {
    const bridge = installFakeBridge();
    bridge.on('print_photo_cross_platform', 'sent');
    await expect(invokeUpload('print_photo_cross_platform', { settings: {} }, 'imageBase64', page())).resolves.toBe('sent');
    expect(bridge.calls).toStrictEqual([{ cmd: 'print_photo_cross_platform', args: { settings: {}, imageBase64: '/9j/AA==' } }]);
    bridge.uninstall();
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
    const posted = installPageBridge();
    await expect(invokeCommand('close_window')).rejects.toThrow('not available');
    expect(posted).toEqual([]);
  });

  it('openExternalUrl opens a new browsing context without opener or referrer', async () => {
    const posted = installPageBridge();
    const open = vi.spyOn(window, 'open').mockReturnValue(null);
    await openExternalUrl('https://example.org/');
    expect(open).toHaveBeenCalledWith('https://example.org/', '_blank', 'noopener,noreferrer');
    expect(posted).toEqual([]);
  });
});
