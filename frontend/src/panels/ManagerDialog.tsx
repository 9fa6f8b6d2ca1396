// The frame both catalogue managers share: dialog, error banner, form panel, the
// "Add New" button and the scrolling list.
import type { ReactNode } from 'react';
import { Pencil, Plus, Save, Trash2, X } from 'lucide-react';
import { Dialog, DialogBody, DialogContent, DialogHeader, DialogTitle } from '../ui/Dialog';
import { Input } from '../ui/Input';
import { Tooltip } from '../ui/Tooltip';

export function ManagerDialog({
  isOpen,
  onClose,
  title,
  width,
  error,
  formOpen,
  formHeading,
  form,
  busy,
  onSave,
  onCancel,
  addLabel,
  onAdd,
  loadingShown,
  children,
}: {
  isOpen: boolean;
  onClose: () => void;
  title: string;
  width: number;
  error: string | null;
  formOpen: boolean;
  formHeading: string;
  form: ReactNode;
  busy: boolean;
  onSave: () => void;
  onCancel: () => void;
  addLabel: string;
  onAdd: () => void;
  loadingShown: boolean;
  children: ReactNode;
}) {
  return (
    <Dialog open={isOpen} onOpenChange={(open) => !open && onClose()}>
      <DialogContent onClose={onClose} width={width} autoHeight className="max-h-[80vh]">
        <DialogHeader>
          <DialogTitle>{title}</DialogTitle>
        </DialogHeader>
        <DialogBody className="p-[10px]">
          {error && (
            <div role="alert" className="mb-4 rounded border border-red-300 bg-red-50 p-3 text-sm text-red-700">
              {error}
            </div>
          )}
          {formOpen ? (
            <div className="mb-4 rounded-lg bg-gray-50 p-4">
              <h4 className="mb-3 text-sm font-semibold text-theme-text">{formHeading}</h4>
              {form}
              <div className="mt-4 flex gap-2">
                <button
                  type="button"
                  disabled={busy}
                  onClick={onSave}
                  className="flex items-center gap-1 rounded bg-theme-blue px-4 py-2 text-sm text-white hover:bg-blue-600 disabled:opacity-50"
                >
                  <Save size={16} />
                  {busy ? 'Saving...' : 'Save'}
                </button>
                <button
                  type="button"
                  disabled={busy}
                  onClick={onCancel}
                  className="flex items-center gap-1 rounded border border-theme-button bg-white px-4 py-2 text-sm hover:bg-theme-gray disabled:opacity-50"
                >
                  <X size={16} />
                  Cancel
                </button>
              </div>
            </div>
          ) : (
            <div className="mb-4 flex justify-center">
              <button
                type="button"
                onClick={onAdd}
                className="flex items-center gap-1 rounded bg-theme-blue px-4 py-2 text-sm text-white hover:bg-blue-600"
              >
                <Plus size={16} />
                {addLabel}
              </button>
            </div>
          )}
          <div className="max-h-96 space-y-2 overflow-y-auto" data-testid="manager-list">
            {loadingShown && <div className="py-4 text-center text-sm text-gray-500">Loading...</div>}
            {children}
          </div>
        </DialogBody>
      </DialogContent>
    </Dialog>
  );
}

export function RowActions({ onEdit, onDelete }: { onEdit: () => void; onDelete: () => void }) {
  return (
    <div className="flex flex-shrink-0 gap-1">
      <Tooltip content="Edit">
        <button type="button" aria-label="Edit" onClick={onEdit} className="rounded p-2 text-theme-blue hover:bg-blue-50">
          <Pencil size={16} />
        </button>
      </Tooltip>
      <Tooltip content="Delete">
        <button type="button" aria-label="Delete" onClick={onDelete} className="rounded p-2 text-red-600 hover:bg-red-50">
          <Trash2 size={16} />
        </button>
      </Tooltip>
    </div>
  );
}

export const CustomBadge = () => (
  <span className="ml-2 rounded bg-blue-100 px-1.5 py-0.5 text-[10px] font-medium text-blue-700">Custom</span>
);

export function Field({ label, children, wide = false }: { label: string; children: ReactNode; wide?: boolean }) {
  return (
    <label className={wide ? 'col-span-2 block' : 'block'}>
      <span className="mb-1 block text-xs font-medium text-gray-700">{label}</span>
      {children}
    </label>
  );
}

/** One catalogue row: what the manager shows of it, then Edit and Delete. */
export function ManagerRow({ children, onEdit, onDelete }: { children: ReactNode; onEdit: () => void; onDelete: () => void }) {
  return (
    <div className="flex items-center justify-between rounded-lg border border-theme-border p-3" data-testid="manager-row">
      {children}
      <RowActions onEdit={onEdit} onDelete={onDelete} />
    </div>
  );
}

/** A row's name with the Custom badge. */
export const RowName = ({ name }: { name: string }) => (
  <div className="flex items-center text-sm font-medium text-theme-text">
    <span className="truncate">{name}</span>
    <CustomBadge />
  </div>
);

/** The form's "Name *" field. */
export function NameField({ placeholder, value, onChange }: { placeholder: string; value: string; onChange: (value: string) => void }) {
  return (
    <Field label="Name *">
      <Input
        type="text"
        placeholder={placeholder}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        className="h-9 w-full text-sm"
      />
    </Field>
  );
}
