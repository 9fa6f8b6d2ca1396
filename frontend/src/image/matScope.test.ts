// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import type { Mat } from './opencv';
import { MatScope, MatSlot, safeDeleteMat, withMats } from './matScope';

// Stand-ins for the library's objects: only delete and isDeleted matter here.
function fakeMat(name: string, freed: string[]) {
  let deleted = false;
  return {
    name,
    isDeleted: () => deleted,
    delete: () => {
      if (deleted) throw new Error(`${name} deleted twice`);
      deleted = true;
      freed.push(name);
    },
  };
}
const asMat = (m: ReturnType<typeof fakeMat>) => m as unknown as Mat;

describe('MatScope', () => {
  it.each([
    ['returns', false],
    ['throws', true],
  ])('frees what it owns when the body %s, the latest first, except what it handed out', (_, throws) => {
    const freed: string[] = [];
    const kept = fakeMat('out', freed);
    const run = () =>
      withMats((mats) => {
        mats.own(fakeMat('a', freed));
        const b = mats.own(fakeMat('b', freed));
        mats.own(kept);
        mats.free(b);
        expect(freed).toEqual(['b']);
        if (throws) throw new Error('operation failed');
        return mats.release(kept);
      });
    if (throws) expect(run).toThrow('operation failed');
    else expect(run()).toBe(kept);
    expect(freed).toEqual(throws ? ['b', 'out', 'a'] : ['b', 'a']);
  });

  it('frees an object already deleted elsewhere no second time', () => {
    const freed: string[] = [];
    const scope = new MatScope();
    const a = scope.own(fakeMat('a', freed));
    a.delete();
    scope.dispose();
    scope.dispose();
    expect(freed).toEqual(['a']);
  });
});

describe('MatSlot', () => {
  it('frees the Mat it held when it is given another, cleared, or the Mat is gone', () => {
    const freed: string[] = [];
    const slot = new MatSlot();
    const a = asMat(fakeMat('a', freed));
    const b = asMat(fakeMat('b', freed));
    slot.set(a);
    slot.set(a);
    expect(slot.get()).toBe(a);
    slot.set(b);
    expect([slot.get(), freed]).toEqual([b, ['a']]);
    b.delete();
    expect(slot.get()).toBeNull();
    slot.clear();
    expect(freed).toEqual(['a', 'b']);
  });
});

describe('safeDeleteMat', () => {
  it('passes over what is not a live Mat, quietly; a failed deletion is a warning', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const freed: string[] = [];
    const mat = fakeMat('m', freed);
    safeDeleteMat(mat);
    for (const value of [null, undefined, {}, 'x', mat]) safeDeleteMat(value);
    expect(freed).toEqual(['m']);
    safeDeleteMat({ delete: () => { throw new Error('boom'); }, isDeleted: () => false });
    expect(warn.mock.calls).toEqual([['safeDeleteMat: Failed to delete Mat:', new Error('boom')]]);
    warn.mockRestore();
  });
});
