import { after, afterEach, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { Korvale, isUpload, jpegBytes, launchBrowser } from './support.mjs';

const MB = 1024 * 1024;

describe('phone upload page', () => {
  let korvale;
  let browser;
  let address;
  const pages = [];
  const requestsOf = new Map();  // page -> every URL it asked for
  const requested = (page) => requestsOf.get(page);

  before(async () => {
    korvale = new Korvale();
    assert.equal(await korvale.ok('start_http_server', { port: 9181 }), 'http://localhost:9181');
    address = await korvale.qrAddress();
    assert.match(address, /^http:\/\/192\.0\.2\.10:9181\/\?t=[A-Za-z0-9_-]{22}$/);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    korvale?.close();
  });

  afterEach(async () => {
    await browser.context.setOffline(false);
    const origin = new URL(address).origin;
    while (pages.length) {
      const page = pages.pop();
      await page.close();
      // Each page asked for nothing but its own routes.
      for (const u of requestsOf.get(page)) {
        const p = `${new URL(u).origin}${new URL(u).pathname}`;
        assert.ok([`${origin}/`, `${origin}/icon.png`, `${origin}/upload`].includes(p), `unexpected request ${p}`);
      }
      requestsOf.delete(page);
    }
  });

  async function openPage() {
    const page = await browser.context.newPage();
    pages.push(page);
    const urls = [];
    requestsOf.set(page, urls);
    page.on('request', (r) => urls.push(r.url()));
    await page.goto(address);
    // Every status a row shows, in order, as "row:text".
    await page.evaluate(() => {
      window.statusLog = [];
      const last = [];
      new MutationObserver(() => {
        document.querySelectorAll('#fileList .file-status').forEach((el, i) => {
          if (last[i] !== el.textContent) {
            last[i] = el.textContent;
            window.statusLog.push(`${i}:${el.textContent}`);
          }
        });
      }).observe(document.getElementById('fileList'), { subtree: true, childList: true, characterData: true });
    });
    return page;
  }

  const banner = (page) => page.locator('#statusMessage');
  const button = (page) => page.locator('#uploadBtn');
  const rows = (page) => page.locator('#fileList .file-item');

  async function choose(page, files) {
    await page.setInputFiles('#fileInput', files);
  }

  async function bannerShows(page, text) {
    await page.waitForFunction((t) => {
      const el = document.getElementById('statusMessage');
      return el.textContent === t && getComputedStyle(el).display !== 'none';
    }, text, { timeout: 20000 });
  }

  test('starts with nothing selected', async () => {
    const page = await openPage();
    assert.equal(await page.title(), 'Photo Upload - Korvale');
    assert.equal(await page.locator('html').getAttribute('lang'), 'en');
    assert.equal(await page.locator('h1').textContent(), 'Photo Upload');
    assert.equal(await page.locator('.subtitle').textContent(), 'Upload photos to your Korvale');
    assert.equal(await banner(page).isVisible(), false);
    assert.equal(await page.locator('#progressBar').isVisible(), false);
    assert.equal(await button(page).isDisabled(), true);
    assert.equal(await button(page).textContent(), 'Select Photos to Upload');
    assert.equal(await page.locator('#uploadText').textContent(), 'Tap to select photos');
    assert.deepEqual(await page.locator('.instructions p').allTextContents(), [
      '1. Tap the upload area to select photos',
      '2. Choose photos from your device',
      '3. Click "Upload" button to start uploading',
      '4. Check your Korvale app to see the uploaded photos',
    ]);
    assert.equal(await page.locator('#fileInput').getAttribute('accept'), 'image/*');
  });

  test('checks the chosen files before anything is sent', async () => {
    const page = await openPage();
    await choose(page, [{ name: 'big.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(25 * MB) }]);
    await bannerShows(page, '❌ big.jpg: File too large (25.0MB). Maximum size is 20MB.');
    assert.match(await banner(page).getAttribute('class'), /status-error/);
    assert.equal(await rows(page).count(), 0);
    assert.equal(await button(page).textContent(), 'Select Photos to Upload');

    await choose(page, [{ name: 'limit.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(20 * MB) }]);
    assert.equal(await button(page).textContent(), 'Upload 1 Photo');
    assert.equal(await button(page).isEnabled(), true);

    await choose(page, [
      { name: 'photo.HEIC', mimeType: 'image/heic', buffer: jpegBytes(100) },
      { name: 'scan.TIF', mimeType: '', buffer: jpegBytes(100) },
      { name: 'a.png', mimeType: 'image/png', buffer: jpegBytes(100) },
      { name: 'empty.jpg', mimeType: 'image/jpeg', buffer: Buffer.alloc(0) },
      { name: 'c.webp', mimeType: 'image/webp', buffer: jpegBytes(100) },
    ]);
    await bannerShows(page, '❌ empty.jpg: Empty file detected. Please select a valid image file.');
    assert.deepEqual(await page.locator('.file-name').allTextContents(), ['scan.TIF', 'a.png', 'c.webp']);
    assert.deepEqual(await page.locator('.file-status').allTextContents(), ['Ready', 'Ready', 'Ready']);
    assert.equal(await button(page).textContent(), 'Upload 3 Photos');

    await choose(page, [{ name: 'only.HEIC', mimeType: 'image/heic', buffer: jpegBytes(10) }]);
    await bannerShows(page, '❌ only.HEIC: Unsupported file format. Please select JPEG, PNG, GIF, BMP, WebP, or TIFF images.');
    assert.equal(await rows(page).count(), 0, 'a new choice replaces the old one');
    assert.equal(requested(page).filter(isUpload).length, 0);
  });

  test('uploads three files one after another to the server', async () => {
    const page = await openPage();
    const timeline = [];
    page.on('request', (r) => isUpload(r.url()) && timeline.push(['start', Date.now()]));
    page.on('requestfinished', (r) => isUpload(r.url()) && timeline.push(['end', Date.now()]));
    const files = [1, 2, 3].map((i) => ({ name: `photo${i}.jpg`, mimeType: 'image/jpeg', buffer: jpegBytes(300000 + i, i) }));
    const before = korvale.events.length;
    await choose(page, files);
    assert.equal(await button(page).textContent(), 'Upload 3 Photos');
    await button(page).click();
    await bannerShows(page, '✅ Successfully uploaded 3 photos! Check your Korvale app to view them.');
    assert.match(await banner(page).getAttribute('class'), /status-success/);
    assert.deepEqual(timeline.map((t) => t[0]), ['start', 'end', 'start', 'end', 'start', 'end'], 'one request at a time');
    assert.equal(await rows(page).count(), 0, 'the list is cleared after a full success');
    assert.equal(await button(page).textContent(), 'Select Photos to Upload');
    assert.equal(await page.locator('#progressFill').evaluate((el) => el.style.width), '100%');
    const statuses = await page.evaluate(() => window.statusLog);
    for (const i of [0, 1, 2]) assert.ok(statuses.includes(`${i}:Uploaded ✓`), statuses.join());

    const events = korvale.events.slice(before);
    assert.deepEqual(events.map((e) => e.event),
      ['file-upload-started', 'file-uploaded', 'file-upload-started', 'file-uploaded', 'file-upload-started', 'file-uploaded']);
    const uploaded = events.filter((e) => e.event === 'file-uploaded').map((e) => e.payload);
    assert.deepEqual(uploaded.map((p) => p.filename), ['photo1.jpg', 'photo2.jpg', 'photo3.jpg']);
    for (const [i, p] of uploaded.entries()) {
      assert.equal(path.dirname(p.file_path), korvale.uploadDir);
      assert.ok(readFileSync(p.file_path).equals(files[i].buffer), `${p.filename} arrived intact`);
    }
    assert.ok(readdirSync(korvale.uploadDir).length >= 3);
  });

  test('retries answers 503 twice, then gives up', async () => {
    const page = await openPage();
    let calls = 0;
    await page.route(isUpload, (route) => {
      calls += 1;
      return calls <= 2 ? route.fulfill({ status: 503, body: '' }) : route.continue();
    });
    await choose(page, [{ name: 'retry.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(1000) }]);
    await button(page).click();
    await bannerShows(page, '✅ Successfully uploaded 1 photo! Check your Korvale app to view them.');
    assert.equal(calls, 3);
    const statuses = await page.evaluate(() => window.statusLog);
    assert.deepEqual(statuses.filter((s) => s !== '0:Ready'), ['0:Retrying... (1/2)', '0:Retrying... (2/2)', '0:Uploaded ✓']);

    calls = 0;
    await page.unroute(isUpload);
    await page.route(isUpload, (route) => {
      calls += 1;
      return route.fulfill({ status: 503, body: '' });
    });
    await choose(page, [{ name: 'down.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(1000) }]);
    await button(page).click();
    await bannerShows(page, '❌ Upload failed completely. Please check your internet connection and try again.');
    assert.equal(calls, 3);
    assert.equal(await page.locator('.file-status').textContent(), 'Service Unavailable ✗');
    assert.equal(await rows(page).first().getAttribute('title'), 'Server is temporarily unavailable');
    assert.equal(await button(page).textContent(), 'Upload 1 Photo', 'nothing uploaded: the selection stays');
  });

  test('does not retry 413 and reports a partial success', async () => {
    const page = await openPage();
    let calls = 0;
    await page.route(isUpload, (route) => {
      calls += 1;
      return route.fulfill({ status: 413, body: '' });
    });
    await choose(page, [{ name: 'huge.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(1000) }]);
    await button(page).click();
    await bannerShows(page, '❌ Upload failed completely. Please check your internet connection and try again.');
    assert.equal(calls, 1);
    assert.equal(await page.locator('.file-status').textContent(), 'File Too Large ✗');
    assert.equal(await rows(page).first().getAttribute('title'), 'File exceeds 20MB limit');

    await page.unroute(isUpload);
    calls = 0;
    await page.route(isUpload, (route) => {
      calls += 1;
      return calls === 1 ? route.continue() : route.fulfill({ status: 400, body: '' });
    });
    await choose(page, [
      { name: 'good.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(2000) },
      { name: 'bad.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(2000) },
    ]);
    await button(page).click();
    await bannerShows(page,
      '⚠️ Partial success: 1 photo uploaded, 1 failed. Check individual file status for details.');
    assert.equal(calls, 2);
    assert.deepEqual(await page.locator('.file-status').allTextContents(), ['Uploaded ✓', 'Invalid File ✗']);
    assert.equal(await rows(page).nth(1).getAttribute('title'), 'File format not supported or corrupted');
    assert.equal(await button(page).textContent(), 'Select Photos to Upload');
  });

  test('retries network errors with growing pauses', async () => {
    const page = await openPage();
    const attempts = [];
    await page.route(isUpload, (route) => {
      attempts.push(Date.now());
      return route.abort('failed');
    });
    await choose(page, [{ name: 'offline.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(500) }]);
    await button(page).click();
    await bannerShows(page, '❌ Upload failed completely. Please check your internet connection and try again.');
    assert.equal(attempts.length, 3);
    assert.ok(attempts[1] - attempts[0] >= 900, 'a pause of about a second');
    assert.ok(attempts[2] - attempts[1] >= 1900, 'then about two seconds');
    assert.equal(await page.locator('.file-status').textContent(), 'Connection Failed ✗');
    assert.equal(await rows(page).first().getAttribute('title'),
      'Cannot connect to server. Please check if the app is running and try again.');
  });

  test('an offline browser fails at once without a request', async () => {
    const page = await openPage();
    let calls = 0;
    await page.route(isUpload, (route) => {
      calls += 1;
      return route.continue();
    });
    await choose(page, [{ name: 'x.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(500) }]);
    await browser.context.setOffline(true);
    await button(page).click();
    await bannerShows(page, '❌ Upload failed completely. Please check your internet connection and try again.');
    assert.equal(calls, 0);
    assert.equal(await page.locator('.file-status').textContent(), 'Upload Error ✗');
    assert.equal(await rows(page).first().getAttribute('title'), 'Error: No internet connection');
  });

  test('shows file names as text', async () => {
    const page = await openPage();
    const name = '<img src=x onerror="window.pwned=1">.jpg';
    await choose(page, [{ name, mimeType: 'image/jpeg', buffer: jpegBytes(100) }]);
    assert.equal(await page.locator('.file-name').textContent(), name);
    assert.equal(await page.locator('#fileList img').count(), 0);
    await choose(page, [{ name: '<b>x</b>.HEIC', mimeType: 'image/heic', buffer: jpegBytes(100) }]);
    await bannerShows(page, '❌ <b>x</b>.HEIC: Unsupported file format. Please select JPEG, PNG, GIF, BMP, WebP, or TIFF images.');
    assert.equal(await page.locator('#statusMessage b').count(), 0);
    assert.equal(await page.evaluate(() => window.pwned), undefined);
  });

  test('cancel stops the run and sends nothing more', async () => {
    const page = await openPage();
    let calls = 0;
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(isUpload, async (route) => {
      calls += 1;
      await held;
      await route.fulfill({ status: 200, contentType: 'application/json', body: '{}' }).catch(() => {});
    });
    await choose(page, [
      { name: 'one.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(500) },
      { name: 'two.jpg', mimeType: 'image/jpeg', buffer: jpegBytes(500) },
    ]);
    await button(page).click();
    await page.waitForFunction(() => document.getElementById('uploadBtn').textContent === 'Cancel Upload');
    assert.match(await page.locator('#uploadArea').getAttribute('class'), /disabled/);
    assert.equal(await page.locator('#uploadText').textContent(), 'Uploading... Please wait');
    while (calls === 0) await new Promise((r) => setTimeout(r, 20));
    await button(page).click();
    await bannerShows(page, '❌ Upload cancelled by user');
    release();
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(calls, 1, 'no further file is sent');
    assert.equal(await rows(page).count(), 0);
    assert.equal(await button(page).isDisabled(), true);
    assert.equal(await button(page).textContent(), 'Select Photos to Upload');
    assert.equal(await page.locator('#progressBar').isVisible(), false);
    assert.equal(await page.locator('#uploadArea').getAttribute('class'), 'upload-area');
  });
});
