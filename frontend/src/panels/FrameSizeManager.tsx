import { useState } from 'react';
import { Input } from '../ui/Input';
import { Field, ManagerDialog, ManagerRow, NameField, RowName } from './ManagerDialog';
import {
  emptyFrameSizeForm,
  frameSizeFormError,
  frameSizeLine,
  sizeFieldValue,
  type FrameSizeForm,
} from './managerRules';
import type { FrameSizeRow } from './sizeRules';
import { dialogStateOf, useCatalogueManager, type ManagerTexts } from './useCatalogueManager';

const TEXTS: ManagerTexts = {
  listCommand: 'get_all_frame_sizes',
  createCommand: 'create_frame_size',
  updateCommand: 'update_frame_size',
  deleteCommand: 'delete_frame_size',
  loadFailed: 'Failed to load frame sizes:',
  saveFailed: 'Failed to save frame size:',
  deleteFailed: 'Failed to delete frame size:',
  confirmDelete: 'Are you sure you want to delete this frame size?',
};

const toRequest = (form: FrameSizeForm) => ({
  name: form.name,
  width_inches: form.width_inches,
  height_inches: form.height_inches,
  description: form.description,
});

// A side that is 0 shows as an empty field.
const shown = (value: number) => (value === 0 ? '' : String(value));

// Custom frame sizes of the catalogue: list, add, edit, delete.
export function FrameSizeManager({ isOpen, onClose }: { isOpen: boolean; onClose: () => void }) {
  const m = useCatalogueManager<FrameSizeRow, FrameSizeForm>(isOpen, TEXTS, emptyFrameSizeForm, frameSizeFormError, toRequest);
  // The text being typed in a number field, so that "12." can be typed on the way to "12.5".
  const [drafts, setDrafts] = useState<{ width?: string; height?: string }>({});
  const update = (patch: Partial<FrameSizeForm>) => m.setForm((f) => ({ ...f, ...patch }));

  const sideField = (key: 'width' | 'height', placeholder: string) => {
    const field = key === 'width' ? 'width_inches' : 'height_inches';
    const value = m.form[field];
    const draft = drafts[key];
    return (
      <Input
        type="number"
        step={0.1}
        min={0.1}
        placeholder={placeholder}
        value={draft !== undefined && sizeFieldValue(draft) === value ? draft : shown(value)}
        onChange={(e) => {
          setDrafts((d) => ({ ...d, [key]: e.target.value }));
          update({ [field]: sizeFieldValue(e.target.value) } as Partial<FrameSizeForm>);
        }}
        className="h-9 w-full text-sm"
      />
    );
  };

  return (
    <ManagerDialog
      isOpen={isOpen}
      onClose={onClose}
      title="Frame Size Manager"
      width={600}
      {...dialogStateOf(m)}
      formHeading={m.editing ? 'Edit Frame Size' : 'Add New Frame Size'}
      onCancel={m.cancel}
      addLabel="Add New Frame Size"
      onAdd={() => {
        setDrafts({});
        m.startAdding();
      }}
      form={
        <div className="grid grid-cols-2 gap-3">
          <NameField placeholder={'e.g., 12\u00d716"'} value={m.form.name} onChange={(name) => update({ name })} />
          <Field label="Description">
            <Input
              type="text"
              placeholder="e.g., Large portrait frame"
              value={m.form.description}
              onChange={(e) => update({ description: e.target.value })}
              className="h-9 w-full text-sm"
            />
          </Field>
          <Field label="Width (inches) *">{sideField('width', '12.0')}</Field>
          <Field label="Height (inches) *">{sideField('height', '16.0')}</Field>
        </div>
      }
    >
      {m.rows.map((row) => (
        <ManagerRow
          key={row.id}
          onEdit={() => {
            setDrafts({});
            m.startEditing(row.id, {
              name: row.name,
              width_inches: row.width_inches,
              height_inches: row.height_inches,
              description: row.description,
            });
          }}
          onDelete={() => void m.remove(row.id)}
        >
          <div className="min-w-0">
            <RowName name={row.name} />
            {row.description && <div className="text-xs text-gray-500">{row.description}</div>}
            <div className="text-xs text-gray-600">{frameSizeLine(row)}</div>
          </div>
        </ManagerRow>
      ))}
    </ManagerDialog>
  );
}
