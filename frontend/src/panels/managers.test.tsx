import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { FrameSizeManager } from './FrameSizeManager';
import { MatBoardManager } from './MatBoardManager';

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
});

const board = { id: 'm1', name: 'Sage', color: '#9caf88', thickness_mm: 1.5, available_widths: [0.5, 1], created_at: '', is_custom: true };
const builtin = { ...board, id: 'm0', name: 'White', is_custom: false };

describe('MatBoardManager', () => {
  it('edits a board in inches and sends it back in millimetres unchanged', async () => {
    bridge.on('get_all_mat_boards', [builtin, board]).on('update_mat_board', null);
    render(<MatBoardManager isOpen onClose={() => {}} />);
    await screen.findByText('Sage');
    expect(screen.queryByText('White')).toBeNull();
    expect(screen.getByText('Thickness: 0.059"')).toBeTruthy();
    fireEvent.click(screen.getByLabelText('Edit'));
    expect(screen.getByText('Edit Mat Board')).toBeTruthy();
    expect(parseFloat((screen.getByDisplayValue(/^0\.0590551/) as HTMLInputElement).value)).toBeCloseTo(1.5 / 25.4, 12);
    await act(async () => fireEvent.click(screen.getByText('Save')));
    const [{ args }] = bridge.callsOf('update_mat_board');
    const request = (args as { request: Record<string, unknown> }).request;
    expect(request).toMatchObject({ id: 'm1', name: 'Sage', color: '#9caf88', available_widths: [0.5, 1] });
    expect(Math.abs((request.thickness_mm as number) - 1.5)).toBeLessThan(1e-12);
    await waitFor(() => expect(screen.getByText('Add New Mat Board')).toBeTruthy());
  });

  it('refuses a board without widths and a cleared thickness returns to 0.06', async () => {
    render(<MatBoardManager isOpen onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('Add New Mat Board')).toBeTruthy());
    fireEvent.click(screen.getByText('Add New Mat Board'));
    fireEvent.change(screen.getByPlaceholderText('e.g., Custom White'), { target: { value: 'Bare' } });
    const thickness = screen.getByDisplayValue('0.06');
    fireEvent.change(thickness, { target: { value: '' } });
    expect((thickness as HTMLInputElement).value).toBe('0.06');
    for (const w of ['0.375', '0.5', '0.75', '1', '1.25', '1.5', '2']) fireEvent.click(screen.getByLabelText(`Remove ${w}"`));
    await act(async () => fireEvent.click(screen.getByText('Save')));
    expect(screen.getByRole('alert').textContent).toBe('Please fill in all required fields');
    expect(bridge.callsOf('create_mat_board')).toEqual([]);
  });
});

describe('FrameSizeManager', () => {
  it('keeps the form across closing and opening, and loads the list on each', async () => {
    const { rerender } = render(<FrameSizeManager isOpen onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText('Add New Frame Size')).toBeTruthy());
    fireEvent.click(screen.getByText('Add New Frame Size'));
    fireEvent.change(screen.getByPlaceholderText('e.g., 12\u00d716"'), { target: { value: 'Half' } });
    rerender(<FrameSizeManager isOpen={false} onClose={() => {}} />);
    rerender(<FrameSizeManager isOpen onClose={() => {}} />);
    expect((screen.getByPlaceholderText('e.g., 12\u00d716"') as HTMLInputElement).value).toBe('Half');
    await waitFor(() => expect(bridge.callsOf('get_all_frame_sizes')).toHaveLength(3));
  });

  it('a row whose lengths arrive as null still shows and can be deleted', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const row = { id: 'f9', name: 'Huge', width_inches: null, height_inches: 10, width_mm: null, height_mm: 254, description: '', created_at: '', is_custom: true };
    bridge.on('get_all_frame_sizes', [row]).on('delete_frame_size', null);
    render(<FrameSizeManager isOpen onClose={() => {}} />);
    await screen.findByText('Huge');
    expect(screen.getByText('\u2014" \u00d7 10" (\u2014mm \u00d7 254.0mm)')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByLabelText('Delete')));
    expect(bridge.callsOf('delete_frame_size')[0].args).toEqual({ id: 'f9' });
  });

  it('shows a failed delete verbatim and logs it', async () => {
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const row = { id: 'f1', name: 'Poster', width_inches: 20, height_inches: 24, width_mm: 508, height_mm: 609.6, description: '', created_at: '', is_custom: true };
    const refusal = 'Failed to delete frame size: Database error: Query returned no rows';
    bridge.on('get_all_frame_sizes', [row]).on('delete_frame_size', () => Promise.reject(refusal));
    render(<FrameSizeManager isOpen onClose={() => {}} />);
    await screen.findByText('Poster');
    await act(async () => fireEvent.click(screen.getByLabelText('Delete')));
    expect(screen.getByRole('alert').textContent).toBe(refusal);
    expect(console.error).toHaveBeenCalledWith('Failed to delete frame size:', refusal);
    expect(bridge.callsOf('delete_frame_size')[0].args).toEqual({ id: 'f1' });
  });
});
