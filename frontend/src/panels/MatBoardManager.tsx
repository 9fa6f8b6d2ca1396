import { useState } from 'react';
import { X } from 'lucide-react';
import { Input } from '../ui/Input';
import { Tooltip } from '../ui/Tooltip';
import { Field, ManagerDialog, ManagerRow, NameField, RowName } from './ManagerDialog';
import {
  addWidth,
  emptyMatBoardForm,
  matBoardFormError,
  removeWidth,
  thicknessFieldValue,
  thicknessInches,
  thicknessLine,
  thicknessMm,
  widthsLine,
  type MatBoardForm,
} from './managerRules';
import type { MatBoardRow } from './sizeRules';
import { dialogStateOf, useCatalogueManager, type ManagerTexts } from './useCatalogueManager';

const TEXTS: ManagerTexts = {
  listCommand: 'get_all_mat_boards',
  createCommand: 'create_mat_board',
  updateCommand: 'update_mat_board',
  deleteCommand: 'delete_mat_board',
  loadFailed: 'Failed to load mat boards:',
  saveFailed: 'Failed to save mat board:',
  deleteFailed: 'Failed to delete mat board:',
  confirmDelete: 'Are you sure you want to delete this mat board?',
};

const toRequest = (form: MatBoardForm) => ({
  name: form.name,
  color: form.color,
  thickness_mm: thicknessMm(form.thickness_inches),
  available_widths: form.available_widths,
});

// Custom mat boards of the catalogue: list, add, edit, delete.
export function MatBoardManager({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const m = useCatalogueManager<MatBoardRow, MatBoardForm>(isOpen, TEXTS, emptyMatBoardForm, matBoardFormError, toRequest);
  const [widthText, setWidthText] = useState('');
  const [thicknessDraft, setThicknessDraft] = useState<string | undefined>(undefined);
  const update = (patch: Partial<MatBoardForm>) => m.setForm((f) => ({ ...f, ...patch }));
  const thickness = m.form.thickness_inches;
  const thicknessShown =
    thicknessDraft !== undefined && parseFloat(thicknessDraft) === thickness ? thicknessDraft : String(thickness);

  const addEnteredWidth = () => {
    const next = addWidth(m.form.available_widths, widthText);
    if (!next) return;
    update({ available_widths: next });
    setWidthText('');
  };

  return (
    <ManagerDialog
      isOpen={isOpen}
      onClose={onClose}
      title="Mat Board Manager"
      width={700}
      {...dialogStateOf(m)}
      formHeading={m.editing ? 'Edit Mat Board' : 'Add New Mat Board'}
      onCancel={() => {
        setWidthText('');
        m.cancel();
      }}
      addLabel="Add New Mat Board"
      onAdd={() => {
        setWidthText('');
        setThicknessDraft(undefined);
        m.startAdding();
      }}
      form={
        <div className="grid grid-cols-2 gap-3">
          <NameField placeholder="e.g., Custom White" value={m.form.name} onChange={(name) => update({ name })} />
          <Field label="Color *">
            <span className="flex gap-2">
              <input
                type="color"
                aria-label="Color picker"
                value={/^#[0-9a-fA-F]{6}$/.test(m.form.color) ? m.form.color : '#000000'}
                onChange={(e) => update({ color: e.target.value })}
                className="h-10 w-10 flex-shrink-0 cursor-pointer rounded border border-gray-200"
              />
              <Input
                type="text"
                placeholder="#ffffff"
                value={m.form.color}
                onChange={(e) => update({ color: e.target.value })}
                className="h-10 w-full text-sm"
              />
            </span>
          </Field>
          <Field label="Thickness (inches) *">
            <Input
              type="number"
              step={0.001}
              min={0.001}
              value={thicknessShown}
              onChange={(e) => {
                setThicknessDraft(e.target.value);
                update({ thickness_inches: thicknessFieldValue(e.target.value) });
              }}
              className="h-9 w-full text-sm"
            />
          </Field>
          <div className="col-span-2">
            <span className="mb-1 block text-xs font-medium text-gray-700">Available Widths (inches) *</span>
            <div className="mb-2 flex flex-wrap gap-1" data-testid="width-chips">
              {m.form.available_widths.map((width) => (
                <span key={width} className="flex items-center gap-1 rounded bg-blue-50 px-2 py-0.5 text-xs text-blue-800">
                  {`${width}"`}
                  <button
                    type="button"
                    aria-label={`Remove ${width}"`}
                    onClick={() => update({ available_widths: removeWidth(m.form.available_widths, width) })}
                    className="rounded text-blue-600 hover:text-red-600"
                  >
                    <X size={12} />
                  </button>
                </span>
              ))}
            </div>
            <div className="flex gap-2">
              <Input
                type="number"
                step={0.125}
                min={0.125}
                placeholder="Add width (inches)"
                value={widthText}
                onChange={(e) => setWidthText(e.target.value)}
                className="h-9 w-56 text-sm"
              />
              <button
                type="button"
                onClick={addEnteredWidth}
                className="rounded border border-theme-button bg-white px-3 text-sm hover:bg-theme-gray"
              >
                Add
              </button>
            </div>
          </div>
        </div>
      }
    >
      {m.rows.map((row) => (
        <ManagerRow
          key={row.id}
          onEdit={() => {
            setWidthText('');
            setThicknessDraft(undefined);
            m.startEditing(row.id, {
              name: row.name,
              color: row.color,
              thickness_inches: thicknessInches(row.thickness_mm),
              available_widths: [...row.available_widths],
            });
          }}
          onDelete={() => void m.remove(row.id)}
        >
          <div className="flex min-w-0 items-center gap-3">
            <Tooltip content={row.color}>
              <span className="block h-8 w-8 flex-shrink-0 rounded border border-gray-300" style={{ backgroundColor: row.color }} />
            </Tooltip>
            <div className="min-w-0">
              <RowName name={row.name} />
              <div className="text-xs text-gray-600">{thicknessLine(row.thickness_mm)}</div>
              <div className="text-xs text-gray-600">{widthsLine(row.available_widths)}</div>
            </div>
          </div>
        </ManagerRow>
      ))}
    </ManagerDialog>
  );
}
