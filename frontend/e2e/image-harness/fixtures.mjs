// The photos of the edited-page comparison (see editedPages.ts), made with
// ImageMagick and exiftool: detailed enough that a window one pixel off, a lost
// edit or a wrong turn moves the page by many levels.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import path from 'node:path';

/** Writes the fixtures into `dir`; answers their data URLs as { plain, exif6 }. */
export function makeEditedPhotos(dir) {
  const plain = path.join(dir, 'edited-plain.jpg');
  const exif6 = path.join(dir, 'edited-exif6.jpg');
  execFileSync('convert', [
    '-size', '1200x750', '-seed', '7', 'plasma:teal-orange', '-attenuate', '1.5', '+noise', 'Gaussian',
    '-fill', 'rgb(250,240,40)', '-draw', 'rectangle 110,90 400,300',
    '-fill', 'rgb(20,20,120)', '-draw', 'circle 900,560 1040,660',
    '-quality', '92', plain,
  ]);
  // Stored on its side: orientation 6 turns it back upright on display.
  execFileSync('convert', [plain, '-rotate', '-90', '-quality', '92', exif6]);
  execFileSync('exiftool', ['-q', '-n', '-Orientation=6', '-overwrite_original', exif6]);
  const url = (file) => 'data:image/jpeg;base64,' + readFileSync(file).toString('base64');
  return { plain: url(plain), exif6: url(exif6) };
}
