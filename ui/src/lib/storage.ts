// Key-value access to browser storage that never throws: each operation falls back to memory on its own.
const memoryFallback = new Map<string, string>();

function browserStorage(): Storage | undefined {
  if (typeof window === 'undefined') return undefined;
  return window.localStorage ?? undefined; // the getter itself may throw; callers catch
}

export const previewStorage = {
  read(key: string): string | null {
    try {
      const storage = browserStorage();
      if (storage) return storage.getItem(key);
    } catch {
      // fall through to memory
    }
    return memoryFallback.get(key) ?? null;
  },
  write(key: string, value: string): void {
    try {
      const storage = browserStorage();
      if (storage) {
        storage.setItem(key, value);
        return;
      }
    } catch {
      // fall through to memory
    }
    memoryFallback.set(key, value);
  },
  remove(key: string): void {
    try {
      const storage = browserStorage();
      if (storage) {
        storage.removeItem(key);
        return;
      }
    } catch {
      // fall through to memory
    }
    memoryFallback.delete(key);
  },
};
