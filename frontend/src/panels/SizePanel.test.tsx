import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { DEFAULT_FRAME_SIZE, DEFAULT_MAT_BOARD, type MatBoardSelection } from '../model/frame';
import { MatBoardSelector, SizePanel } from './SizePanel';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

const custom = { id: 'm1', name: 'Sage', color: '#9caf88', thickness_mm: 2, available_widths: [0.625, 3], created_at: '', is_custom: true };
const boardButton = (name: string) => screen.getByText(name).closest('button') as HTMLButtonElement;

describe('MatBoardSelector', () => {
  it.each([
    ['Black keeps a width it offers', 'Black', DEFAULT_MAT_BOARD, 1.25, [expect.objectContaining({ name: 'Black' }), 1.25]],
    ['a custom board lacking the width takes its first', 'Sage', DEFAULT_MAT_BOARD, 1.25, [expect.objectContaining({ name: 'Sage' }), 0.625]],
    ['None hands over nothing', 'None', DEFAULT_MAT_BOARD, 1.25, [null, null]],
  ])('%s', async (_, click, board, width, expected) => {
    bridge.on('get_all_mat_boards', [custom]);
    const chosen = vi.fn();
    render(<MatBoardSelector selectedMatBoard={board} selectedMatWidth={width} onMatBoardSelect={chosen} />);
    await screen.findByText('Sage');
    fireEvent.click(boardButton(click));
    expect(chosen.mock.calls).toEqual([expected]);
  });

  it('the selected board again calls nothing; without a board the widths are disabled and none selected', async () => {
    const chosen = vi.fn();
    const { rerender } = render(<MatBoardSelector selectedMatBoard={DEFAULT_MAT_BOARD} selectedMatWidth={0} onMatBoardSelect={chosen} />);
    await screen.findByText('Cream');
    fireEvent.click(boardButton('Cream'));
    expect(chosen).not.toHaveBeenCalled();
    const widths = () => [...screen.getByTestId('mat-width-grid').querySelectorAll('button')];
    expect(widths().filter((b) => b.getAttribute('aria-pressed') === 'true')).toEqual([]);
    rerender(<MatBoardSelector selectedMatBoard={null as MatBoardSelection | null} selectedMatWidth={0} onMatBoardSelect={chosen} />);
    expect(widths().map((b) => [b.textContent, b.disabled])).toEqual(
      ['3/8"', '1/2"', '3/4"', '1"', '1 1/4"', '1 1/2"', '2"'].map((label) => [label, true]),
    );
  });
});

describe('SizePanel', () => {
  it('shows the built-in entries alone when the catalogue cannot be read', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    bridge.on('get_all_frame_sizes', () => Promise.reject('state not managed')).on('get_all_mat_boards', () => Promise.reject('state not managed'));
    render(
      <SizePanel
        selectedFrameSize={DEFAULT_FRAME_SIZE}
        onFrameSizeChange={() => {}}
        selectedMatBoard={DEFAULT_MAT_BOARD}
        selectedMatWidth={0}
        onMatBoardChange={() => {}}
      />,
    );
    await waitFor(() => expect(screen.getByTestId('frame-size-grid').querySelectorAll('button')).toHaveLength(6));
    await waitFor(() => expect(screen.getByTestId('mat-board-grid').querySelectorAll('button')).toHaveLength(7));
    expect(console.error).toHaveBeenCalledWith('Failed to load frame sizes:', 'state not managed');
    expect(console.error).toHaveBeenCalledWith('Failed to load mat boards:', 'state not managed');
    expect(boardButton('8\u00d710"').getAttribute('aria-pressed')).toBe('true');
  });
});
