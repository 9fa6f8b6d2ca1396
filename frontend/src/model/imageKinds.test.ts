import { describe, expect, it } from 'vitest';
import { isImageDataUrl } from './imageSignature';

const url = (bytes: number[] | string, type = 'image/jpeg') =>
  `data:${type};base64,${btoa(typeof bytes === 'string' ? bytes : String.fromCharCode(...bytes))}`;

describe('isImageDataUrl', () => {
  it.each([
    ['JPEG', url([0xff, 0xd8, 0xff, 0xdb, 0, 0]), true],
    ['PNG', url([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0]), true],
    ['GIF', url('GIF89a\0\0'), true],
    ['BMP', url('BM\0\0\0\0'), true],
    ['TIFF little-endian', url([0x49, 0x49, 0x2a, 0, 8, 0]), true],
    ['TIFF big-endian', url([0x4d, 0x4d, 0, 0x2a, 0, 8]), true],
    ['WebP', url('RIFF\x24\0\0\0WEBPVP8 '), true],
    ['RIFF that is no WebP', url('RIFF\x24\0\0\0WAVEfmt '), false],
    ['text named .jpg', url('not a picture\n'), false],
    ['empty file', 'data:image/jpeg;base64,', false],
    ['not base64', 'data:image/jpeg,%FF%D8%FF', false],
    ['broken base64', 'data:image/jpeg;base64,@@@@', false],
  ])('%s', (_, dataUrl, expected) => {
    expect(isImageDataUrl(dataUrl)).toBe(expected);
  });
});
