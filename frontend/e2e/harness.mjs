// Serves the production build on 127.0.0.1 and opens it in Debian's Chromium
// with the fake bridge injected before any script of the page runs.
import { createServer } from 'node:http';
import { after, before } from 'node:test';
import { readFile } from 'node:fs/promises';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const DIST = process.env.KORVALE_E2E_DIST || path.join(here, '..', 'dist');
// The fake bridge the component tests use too.
const FAKE_BRIDGE = path.join(here, '..', 'test', 'fake-bridge.js');
const TYPES = {
  '.html': 'text/html', '.js': 'text/javascript', '.mjs': 'text/javascript', '.css': 'text/css',
  '.png': 'image/png', '.ico': 'image/x-icon', '.svg': 'image/svg+xml', '.json': 'application/json',
  '.wasm': 'application/wasm', '.jpg': 'image/jpeg',
};

/** Starts a static server of `root` (index.html for unknown paths, as the shell does). */
export async function serve(root = DIST) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    let file = path.join(root, decodeURIComponent(url.pathname));
    if (!file.startsWith(root) || !existsSync(file) || url.pathname === '/') file = path.join(root, 'index.html');
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[path.extname(file)] || 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return { url: `http://127.0.0.1:${port}/`, close: () => new Promise((r) => server.close(r)) };
}

export async function launch() {
  const userDir = mkdtempSync(path.join(tmpdir(), 'kv-chromium-'));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    rmSync(userDir, { recursive: true, force: true });
  };
  return browser;
}

/**
 * Opens the app with the fake bridge. `answers` maps command names to answers
 * ({error: text} for a failure); `deferred` lists commands the test settles itself;
 * `storage` holds local storage entries set before every load.
 */
export async function openApp(browser, baseUrl, { answers = {}, deferred = [], viewport = { width: 1200, height: 800 }, path: pagePath = '', storage = {} } = {}) {
  const context = await browser.newContext({ viewport, userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) Korvale/test' });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  await page.addInitScript({ path: FAKE_BRIDGE });
  await page.addInitScript(({ answers, deferred }) => {
    window.__fakeBridge = window.__installFakeBridge(window);
    Object.assign(window.__fakeBridge.answers, answers);
    for (const d of deferred) window.__fakeBridge.defer(d);
  }, { answers, deferred });
  // `storage`: local storage entries (stored as JSON text) in place before the page's scripts run.
  if (Object.keys(storage).length > 0) {
    await page.addInitScript((entries) => {
      for (const [key, value] of Object.entries(entries)) localStorage.setItem(key, JSON.stringify(value));
    }, storage);
  }
  await page.goto(baseUrl + pagePath);
  return { page, context, errors };
}

/**
 * Serves the build and launches the browser for the calling test file, closing both after
 * its tests. `browser` and `url` of the returned object are set before the first test runs.
 */
export function useServedApp() {
  const env = { server: undefined, browser: undefined, get url() { return this.server.url; } };
  before(async () => {
    env.server = await serve();
    env.browser = await launch();
  });
  after(async () => {
    await env.browser?.close();
    await env.server?.close();
  });
  return env;
}
