import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { APP_VERSION } from './version';

const read = (path: string) => readFileSync(new URL(path, import.meta.url), 'utf8');

describe('version', () => {
  it('the page, the program identity and package.json all carry the CMake project version', () => {
    const cmake = /project\(\s*korvale\s+VERSION\s+([0-9.]+)/i.exec(read('../../CMakeLists.txt'))?.[1];
    const identity = /kVersion\s*=\s*"([^"]+)"/.exec(read('../../src/common/identity.hpp'))?.[1];
    const pkg = JSON.parse(read('../package.json')).version;
    expect(cmake).toBe('1.2.1');
    expect([APP_VERSION, identity, pkg]).toEqual([cmake, cmake, cmake]);
  });
});
