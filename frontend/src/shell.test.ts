import { describe, expect, it } from 'vitest';
import { installFakeBridge } from '../test/fakeBridge';
import { invoke } from './shell';

describe('invoke', () => {
  it('sends JSON arguments without undefined keys', async () => {
    const bridge = installFakeBridge().on('get_all_photos', { photos: [] });
    await expect(invoke('get_all_photos', { a: 1, b: undefined })).resolves.toEqual({ photos: [] });
    expect(bridge.calls).toEqual([{ cmd: 'get_all_photos', args: { a: 1 } }]);
  });
});
