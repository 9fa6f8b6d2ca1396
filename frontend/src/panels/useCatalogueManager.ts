// The shared workings of the two catalogue managers: the list of custom rows, one busy
// flag for loading, saving and deleting, the error banner and the form.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from '../shell';

export interface ManagerTexts {
  listCommand: string;
  createCommand: string;
  updateCommand: string;
  deleteCommand: string;
  loadFailed: string;
  saveFailed: string;
  deleteFailed: string;
  confirmDelete: string;
}

export interface CustomRow {
  id: string;
  is_custom: boolean;
}

const errorText = (error: unknown): string => (error instanceof Error ? error.message : String(error));

export function useCatalogueManager<Row extends CustomRow, Form>(
  isOpen: boolean,
  texts: ManagerTexts,
  emptyForm: () => Form,
  formError: (form: Form) => string | null,
  toRequest: (form: Form) => Record<string, unknown>,
) {
  const [rows, setRows] = useState<Row[]>([]);
  // Loading starts at mount, so the manager is busy from the start.
  const [busy, setBusy] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [form, setForm] = useState<Form>(emptyForm);
  const live = useRef(true);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // The list of custom rows; a failure shows in the banner and keeps the list.
  const fetchRows = useCallback(
    () =>
      invoke<Row[]>(texts.listCommand).then(
        (answer) => {
          if (live.current) setRows((Array.isArray(answer) ? answer : []).filter((r) => r.is_custom === true));
        },
        (e: unknown) => {
          console.error(texts.loadFailed, e);
          if (live.current) setError(errorText(e));
        },
      ),
    [texts],
  );

  // Loaded again on every opening and closing.
  const [loads, setLoads] = useState({ seenOpen: isOpen, count: 0 });
  if (loads.seenOpen !== isOpen) {
    setLoads((l) => ({ seenOpen: isOpen, count: l.count + 1 }));
    setBusy(true);
    setError(null);
  }
  useEffect(() => {
    fetchRows().then(
      () => {
        if (live.current) setBusy(false);
      },
      () => {},
    );
  }, [loads.count, fetchRows]);

  const loadRows = async () => {
    setError(null);
    await fetchRows();
  };

  const resetForm = () => {
    setForm(emptyForm());
    setEditingId(null);
    setAdding(false);
  };

  const save = async () => {
    const complaint = formError(form);
    if (complaint) {
      setError(complaint);
      return;
    }
    setBusy(true);
    setError(null);
    try {
      const request = toRequest(form);
      if (editingId) await invoke(texts.updateCommand, { request: { id: editingId, ...request } });
      else await invoke(texts.createCommand, { request });
      await loadRows();
      if (live.current) resetForm();
    } catch (e) {
      console.error(texts.saveFailed, e);
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const remove = async (id: string) => {
    if (!window.confirm(texts.confirmDelete)) return;
    setBusy(true);
    setError(null);
    try {
      await invoke(texts.deleteCommand, { id });
      await loadRows();
    } catch (e) {
      console.error(texts.deleteFailed, e);
      if (live.current) setError(errorText(e));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const startAdding = () => {
    resetForm();
    setAdding(true);
  };

  const startEditing = (id: string, values: Form) => {
    setForm(values);
    setEditingId(id);
    setAdding(false);
  };

  const cancel = () => {
    resetForm();
    setError(null);
  };

  return {
    rows,
    busy,
    error,
    form,
    setForm,
    editing: editingId !== null,
    formOpen: adding || editingId !== null,
    save,
    remove,
    startAdding,
    startEditing,
    cancel,
  };
}

/** The parts of a manager's state its dialog shows the same way for every catalogue. */
export const dialogStateOf = (m: { error: string | null; formOpen: boolean; busy: boolean; rows: unknown[]; save: () => unknown }) => ({
  error: m.error,
  formOpen: m.formOpen,
  busy: m.busy,
  onSave: () => void m.save(),
  loadingShown: m.busy && m.rows.length === 0,
});
