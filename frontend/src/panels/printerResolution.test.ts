import { afterEach, beforeEach, describe, expect, it, vi, type Mock } from 'vitest';
import { startResolutionQuery, type ResolutionGuard, type ResolutionQuery } from './printerResolution';

describe('startResolutionQuery', () => {
  let guard: ResolutionGuard;
  let query: Mock<ResolutionQuery>;
  let applied: Array<[number, number]>;
  const apply = (x: number, y: number) => void applied.push([x, y]);

  beforeEach(() => {
    vi.useFakeTimers();
    guard = { lastPrinter: '', ts: 0 };
    query = vi.fn<ResolutionQuery>(() => Promise.resolve([600, 300]));
    applied = [];
  });
  afterEach(() => vi.useRealTimers());

  it('A then B within 150 ms sends one query, for B', async () => {
    const cancelA = startResolutionQuery('A', apply, guard, query);
    await vi.advanceTimersByTimeAsync(100);
    cancelA();
    startResolutionQuery('B', apply, guard, query);
    await vi.advanceTimersByTimeAsync(150);
    expect(query.mock.calls).toEqual([['B']]);
    expect(applied).toEqual([[600, 300]]);
  });

  it('a remount within 500 ms of an applied answer for the same printer sends none; later it asks again', async () => {
    const cancel = startResolutionQuery('A', apply, guard, query);
    await vi.advanceTimersByTimeAsync(150);
    cancel();
    startResolutionQuery('A', apply, guard, query);
    await vi.advanceTimersByTimeAsync(200);
    expect(query).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(500);
    startResolutionQuery('A', apply, guard, query);
    await vi.advanceTimersByTimeAsync(150);
    expect(query).toHaveBeenCalledTimes(2);
  });

  it('a dropped answer is not applied and records no guard', async () => {
    let release: (v: unknown) => void = () => {};
    query.mockImplementationOnce(() => new Promise<unknown>((r) => (release = r)));
    const cancel = startResolutionQuery('A', apply, guard, query);
    await vi.advanceTimersByTimeAsync(150);
    cancel(); // the printer changed while the query ran
    release([1200, 1200]);
    await vi.advanceTimersByTimeAsync(0);
    expect(applied).toEqual([]);
    expect(guard.lastPrinter).toBe('');
    startResolutionQuery('A', apply, guard, query);
    await vi.advanceTimersByTimeAsync(150);
    expect(query).toHaveBeenCalledTimes(2);
    expect(applied).toEqual([[600, 300]]);
  });

  it.each([
    ['an empty printer sends nothing', '', undefined, 0, []],
    ['a failure changes nothing', 'A', () => Promise.reject(new Error('x')), 1, []],
    ['an answer that is no pair changes nothing', 'A', () => Promise.resolve([600]), 1, []],
  ])('%s', async (_, name, answer, calls, expected) => {
    if (answer) query.mockImplementationOnce(answer);
    startResolutionQuery(name, apply, guard, query);
    await vi.advanceTimersByTimeAsync(150);
    expect(query).toHaveBeenCalledTimes(calls);
    expect(applied).toEqual(expected);
  });
});
