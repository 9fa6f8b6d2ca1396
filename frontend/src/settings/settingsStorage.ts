// The operator's last choices, kept as JSON texts in the web view's local
// storage. Never throws: a failure is logged and a failed read is "nothing" (null).
// Values are returned as stored; the caller checks them.

export const STORAGE_KEYS = {
  FRAME_SIZE: 'photo_print_frame_size',
  MAT_BOARD: 'photo_print_mat_board',
  MAT_WIDTH: 'photo_print_mat_width',
  PRINT_SETTINGS: 'photo_print_settings',
} as const;

// Fields of the print settings that live only in memory.
const UNSTORED_PRINT_FIELDS = ['brightness', 'contrast', 'saturation', 'photo_width_mm', 'photo_height_mm'];

function save(key: string, value: unknown, warning: string): void {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch (error) {
    console.warn(warning, error);
  }
}

function load(key: string, warning: string): unknown {
  try {
    const text = localStorage.getItem(key);
    if (!text) return null;
    return JSON.parse(text) as unknown;
  } catch (error) {
    console.warn(warning, error);
    return null;
  }
}

export class SettingsStorage {
  private constructor() {}

  static saveFrameSize(frameSize: unknown): void {
    save(STORAGE_KEYS.FRAME_SIZE, frameSize, 'Failed to save frame size to localStorage:');
  }

  static getFrameSize(): unknown {
    return load(STORAGE_KEYS.FRAME_SIZE, 'Failed to get frame size from localStorage:');
  }

  static saveMatBoard(matBoard: unknown): void {
    save(STORAGE_KEYS.MAT_BOARD, matBoard, 'Failed to save mat board to localStorage:');
  }

  static getMatBoard(): unknown {
    return load(STORAGE_KEYS.MAT_BOARD, 'Failed to get mat board from localStorage:');
  }

  static saveMatWidth(matWidth: number): void {
    save(STORAGE_KEYS.MAT_WIDTH, matWidth, 'Failed to save mat width to localStorage:');
  }

  static getMatWidth(): unknown {
    return load(STORAGE_KEYS.MAT_WIDTH, 'Failed to get mat width from localStorage:');
  }

  static savePrintSettings(settings: object): void {
    const stored: Record<string, unknown> = { ...(settings as Record<string, unknown>) };
    for (const field of UNSTORED_PRINT_FIELDS) delete stored[field];
    save(STORAGE_KEYS.PRINT_SETTINGS, stored, 'Failed to save print settings to localStorage:');
  }

  static getPrintSettings(): unknown {
    return load(STORAGE_KEYS.PRINT_SETTINGS, 'Failed to get print settings from localStorage:');
  }
}
