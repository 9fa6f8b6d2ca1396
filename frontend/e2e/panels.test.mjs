// The Size panel's catalogue managers and the Print panel in a real engine, with the
// fake bridge recording what they send.
import { describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { openApp, useServedApp } from './harness.mjs';

const customFrame = {
  id: 'f-1', name: 'Poster', width_inches: 20, height_inches: 24, width_mm: 508, height_mm: 609.6,
  description: 'Wide wall', created_at: '2026-01-01T00:00:00Z', is_custom: true,
};
const builtinFrame = { ...customFrame, id: 'f-0', name: '4\u00d76"', is_custom: false };
const customBoard = {
  id: 'm-1', name: 'Sage', color: '#9caf88', thickness_mm: 1.5, available_widths: [0.5, 1],
  created_at: '2026-01-01T00:00:00Z', is_custom: true,
};
const answers = {
  'plugin:window|is_maximized': false,
  get_current_platform: 'windows',
  get_all_photos: { photos: [], total_count: 0, total_size: 0 },
  get_all_frame_sizes: [builtinFrame, customFrame],
  get_all_mat_boards: [customBoard],
  get_printers_cross_platform: [
    { name: 'Office', status: 'Ready', is_default: true },
    { name: 'Old', status: 'Offline', is_default: false },
  ],
  get_printer_dpi_cross_platform: [600, 600],
};
const SHOTS = process.env.KORVALE_E2E_SHOTS;

const env = useServedApp();

async function sizePanel() {
  const app = await openApp(env.browser, env.url, { answers });
  await app.page.waitForSelector('nav', { timeout: 45_000 });
  await app.page.click('nav button[title="Size"]');
  await app.page.waitForSelector('[data-testid="frame-size-grid"]');
  return app;
}

const callsOf = (page, cmd) => page.evaluate((c) => window.__fakeBridge.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

describe('catalogue managers', () => {
  it('lists custom rows only, and saving 12×16 sends create_frame_size with inches 12 and 16', async () => {
    const { page, context, errors } = await sizePanel();
    assert.deepEqual(
      await page.locator('[data-testid="frame-size-grid"] button').allTextContents(),
      ['4\u00d76"', '5\u00d77"', '8\u00d710"', '8.5\u00d711"', '11\u00d714"', '16\u00d720"', 'Poster'],
    );
    await page.click('button[aria-label="Manage Frame Sizes"]');
    assert.equal(await page.locator('[data-testid="manager-row"]').count(), 1);
    assert.match(await page.locator('[data-testid="manager-row"]').textContent(), /20" × 24" \(508\.0mm × 609\.6mm\)/);
    await page.click('text=Add New Frame Size');
    await page.click('button:has-text("Save")');
    assert.equal(await page.locator('[role="alert"]').textContent(), 'Please fill in all required fields with valid values');
    assert.deepEqual(await callsOf(page, 'create_frame_size'), []);
    await page.getByPlaceholder('e.g., 12\u00d716"').fill('12\u00d716"');
    await page.getByPlaceholder('12.0').fill('12');
    await page.getByPlaceholder('16.0').fill('16');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/frame-manager.png` });
    await page.click('button:has-text("Save")');
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'create_frame_size'));
    assert.deepEqual(await callsOf(page, 'create_frame_size'), [
      { request: { name: '12\u00d716"', width_inches: 12, height_inches: 16, description: '' } },
    ]);
    // A successful save closes the form.
    await page.waitForSelector('text=Add New Frame Size');
    assert.deepEqual(errors, []);
    await context.close();
  });

  it('a back-end refusal shows verbatim and keeps the form with its values', async () => {
    const refused = 'Failed to create frame size: Database error: UNIQUE constraint failed: frame_sizes.name';
    const { page, context } = await sizePanel();
    await page.evaluate((e) => (window.__fakeBridge.answers.create_frame_size = { error: e }), refused);
    await page.click('button[aria-label="Manage Frame Sizes"]');
    await page.click('text=Add New Frame Size');
    await page.getByPlaceholder('e.g., 12\u00d716"').fill('Poster');
    await page.getByPlaceholder('12.0').fill('20');
    await page.getByPlaceholder('16.0').fill('24');
    await page.click('button:has-text("Save")');
    await page.waitForSelector('[role="alert"]');
    assert.equal(await page.locator('[role="alert"]').textContent(), refused);
    assert.equal(await page.getByPlaceholder('e.g., 12\u00d716"').inputValue(), 'Poster');
    assert.equal(await page.getByPlaceholder('12.0').inputValue(), '20');
    await context.close();
  });

  it('a thickness of 0.06 in is sent as 1.524 mm', async () => {
    const { page, context } = await sizePanel();
    await page.click('button[aria-label="Manage Mat Boards"]');
    await page.click('text=Add New Mat Board');
    await page.getByPlaceholder('e.g., Custom White').fill('Linen');
    await page.getByPlaceholder('Add width (inches)').fill('0.625');
    await page.click('button:text-is("Add")');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/mat-manager.png` });
    await page.click('button:has-text("Save")');
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'create_mat_board'));
    const [{ request }] = await callsOf(page, 'create_mat_board');
    assert.equal(request.name, 'Linen');
    assert.equal(request.color, '#ffffff');
    assert.ok(Math.abs(request.thickness_mm - 1.524) < 1e-9, String(request.thickness_mm));
    assert.deepEqual(request.available_widths, [0.375, 0.5, 0.625, 0.75, 1, 1.25, 1.5, 2]);
    await context.close();
  });

  for (const [choice, expected] of [[true, [{ id: 'f-1' }]], [false, []]]) {
    it(`a delete ${choice ? 'confirmed sends delete_frame_size {id}' : 'cancelled sends nothing'}`, async () => {
      const { page, context } = await sizePanel();
      const asked = [];
      const answered = new Promise((resolve) => {
        page.on('dialog', async (d) => {
          asked.push(d.message());
          await (choice ? d.accept() : d.dismiss());
          resolve();
        });
      });
      await page.click('button[aria-label="Manage Frame Sizes"]');
      await page.click('[data-testid="manager-row"] button[aria-label="Delete"]');
      await answered;
      // The question held the page; a round trip shows the click's handler has returned since.
      if (choice) await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'delete_frame_size'));
      else await page.evaluate(() => undefined);
      assert.deepEqual(asked, ['Are you sure you want to delete this frame size?']);
      assert.deepEqual(await callsOf(page, 'delete_frame_size'), expected);
      await context.close();
    });
  }
});

describe('print panel', () => {
  it('lists printers with status, disables offline ones, asks the resolution once, and turns the paper', async () => {
    const { page, context, errors } = await sizePanel();
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/size-panel.png` });
    await page.click('nav button[title="Print"]');
    await page.waitForSelector('[data-panel="print"]');
    await page.waitForFunction(() => window.__fakeBridge.calls.some((c) => c.cmd === 'get_printer_dpi_cross_platform'));
    await page.click('[data-panel="print"] button[aria-haspopup="listbox"] >> nth=0');
    const options = page.locator('[role="option"]');
    assert.deepEqual(await options.allTextContents(), ['Select Printer', 'Office', 'Old (Offline)']);
    assert.equal(await options.nth(2).getAttribute('aria-disabled'), 'true');
    await page.keyboard.press('Escape');
    assert.match(await page.locator('[data-panel="print"]').textContent(), /8\.5×11" \(Letter\)/);
    await page.click('button:text-is("Landscape")');
    const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('photo_print_settings')));
    assert.equal(stored.orientation, 'Landscape');
    assert.deepEqual([stored.paper_width_mm, stored.paper_height_mm], [279.4, 215.9]);
    assert.equal(stored.printer_dpi_x, 600);
    await page.click('text=Advanced');
    if (SHOTS) await page.screenshot({ path: `${SHOTS}/print-panel.png` });
    // Asked once over the whole visit.
    assert.deepEqual(await callsOf(page, 'get_printer_dpi_cross_platform'), [{ printerName: 'Office' }]);
    assert.deepEqual(errors, []);
    await context.close();
  });
});
