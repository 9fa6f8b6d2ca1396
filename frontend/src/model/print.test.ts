// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { defaultPrintSettings, orientedPaper, orientPaper, photoAreaMm, settingsForPrint } from './print';

describe('paper orientation', () => {
  it.each([
    ['Portrait', 215.9, 279.4, 215.9, 279.4],
    ['Portrait', 279.4, 215.9, 215.9, 279.4],
    ['Landscape', 215.9, 279.4, 279.4, 215.9],
    ['Landscape', 279.4, 215.9, 279.4, 215.9],
  ])('paper %s %d×%d is turned to %d×%d', (orientation, pw, ph, w, h) => {
    expect(orientedPaper(orientation, pw, ph)).toEqual({ width: w, height: h });
  });

  const letter = { ...defaultPrintSettings };
  const turned = { ...defaultPrintSettings, paper_width_mm: 279.4, paper_height_mm: 215.9 };
  it.each([
    ['Portrait', letter, 215.9, 279.4],
    ['Portrait', turned, 215.9, 279.4],
    ['Landscape', letter, 279.4, 215.9],
    ['Landscape', turned, 279.4, 215.9],
  ] as const)('%s buttons sort the sides', (orientation, settings, w, h) => {
    expect(orientPaper(settings, orientation)).toEqual({ orientation, paper_width_mm: w, paper_height_mm: h });
  });

  // A preset chosen while Landscape is selected holds portrait sides; what prints is turned.
  it.each([
    ['Landscape', 215.9, 279.4, 279.4, 215.9],
    ['Landscape', 279.4, 215.9, 279.4, 215.9],
    ['Portrait', 279.4, 215.9, 215.9, 279.4],
    ['Portrait', 101.6, 152.4, 101.6, 152.4],
  ])('%s %s x %s prints %s x %s', (orientation, w, h, pw, ph) => {
    const out = settingsForPrint({ ...defaultPrintSettings, orientation, paper_width_mm: w, paper_height_mm: h });
    expect([out.paper_width_mm, out.paper_height_mm]).toEqual([pw, ph]);
    expect(out.orientation).toBe(orientation);
  });
});

describe('photo area', () => {
  const letter = { paper_width_mm: 215.9, paper_height_mm: 279.4 };
  it.each([
    ['the photo size where set', { ...letter, photo_width_mm: 101.6, photo_height_mm: 152.4 }, { width: 101.6, height: 152.4 }],
    ['the paper without a photo size', letter, { width: 215.9, height: 279.4 }],
    ['the paper for sides that are no length', { ...letter, photo_width_mm: 0, photo_height_mm: Number.NaN }, { width: 215.9, height: 279.4 }],
    ['each side on its own', { ...letter, photo_width_mm: -5, photo_height_mm: 152.4 }, { width: 215.9, height: 152.4 }],
  ])('is %s', (_, settings, area) => {
    expect(photoAreaMm(settings)).toEqual(area);
  });
});
