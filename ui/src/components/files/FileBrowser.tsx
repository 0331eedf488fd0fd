// The workspace's "Files" tab: one remote directory at a time, a plain-text editor, uploads and simple actions.
import { useFocusReturn } from '../../lib/dialogFocus';
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent } from 'react';
import {
  Ban,
  Check,
  CloudUpload,
  CornerLeftUp,
  FileArchive,
  FilePlus,
  FileText,
  Folder,
  FolderPlus,
  HardDrive,
  LoaderCircle,
  Lock,
  Pen,
  RefreshCw,
  Trash2,
  TriangleAlert,
  Upload,
  X,
} from 'lucide-react';
import { api } from '../../lib/api';
import type { FileEntryItem, ServerConfig } from '../../lib/types';
import { Button } from '../Button';
import { mergeClasses } from '../../lib/mergeClasses';
import { errorText, rejectionText } from '../../lib/errors';
import { SearchField } from '../SearchField';
import { ProgressCard } from './ProgressCard';
import { VisibleName } from './VisibleName';
import {
  NOT_ACTIONABLE_NOTE,
  READ_ONLY_NOTICES,
  base64OfDataUrl,
  childPath,
  entryIcon,
  filterEntries,
  formatFileSize,
  HOME,
  homeOf,
  isActionable,
  parentPath,
  readOnlyReason,
  sortEntries,
  tooLargeToUpload,
  visibleNameText,
  type ReadOnlyReason,
} from './paths';
import { markText } from '../../lib/visibleText';

export interface FileBrowserProps {
  server: ServerConfig;
}

interface OpenFile {
  path: string;
  name: string;
  content: string;
  // The text as last read or saved; edits are whatever differs from it.
  original: string;
  readOnly: ReadOnlyReason | null;
}

interface UploadProgress {
  total: number;
  current: number;
  filename: string;
}

const QUICK_PLACES = ['/', '~', '/var/log', '/etc', '/tmp'];
const ROW_HEIGHT = 32;
const OVERSCAN = 12;

function readAsDataUrl(file: File): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(String(reader.result ?? ''));
    // A failed read may carry an empty message; the alert line then still says what went wrong.
    reader.onerror = () => reject(reader.error?.message || 'Could not read the local file');
    reader.readAsDataURL(file);
  });
}

export function FileBrowser({ server }: FileBrowserProps) {
  const [currentPath, setCurrentPath] = useState(HOME);
  const [entries, setEntries] = useState<FileEntryItem[]>([]);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [filter, setFilter] = useState('');
  const [openFile, setOpenFile] = useState<OpenFile | null>(null);
  const [saving, setSaving] = useState(false);
  const [savedMark, setSavedMark] = useState(false);
  const [createKind, setCreateKind] = useState<'folder' | 'file' | null>(null);
  const [newName, setNewName] = useState('');
  const [pendingDeletion, setPendingDeletion] = useState<FileEntryItem | null>(null);
  const [dropOverlay, setDropOverlay] = useState(false);
  const dragDepth = useRef(0);
  const [progress, setProgress] = useState<UploadProgress | null>(null);
  // The file being read for the editor. The ref answers at once: a second double-click arrives before the state
  // of the first has been drawn.
  const [opening, setOpening] = useState<FileEntryItem | null>(null);
  const openingRef = useRef<FileEntryItem | null>(null);
  const picker = useRef<HTMLInputElement>(null);
  const scroller = useRef<HTMLDivElement>(null);
  const serverId = server.id;

  // The path field's text is the current path, so actions always use what it shows.
  const pathRef = useRef(currentPath);
  pathRef.current = currentPath;

  // Only the newest listing request may change the view: an older answer that arrives late (the relisting after
  // a save, a slow folder) would otherwise take the user back to a folder they have left.
  const newest = useRef(0);
  // The account's home folder as the server has it, asked once per server.
  const home = useRef<{ serverId: string; path: Promise<string> } | null>(null);
  const homeFolder = useCallback((): Promise<string> => {
    if (home.current?.serverId !== serverId) {
      const path = api.execSshCommand(serverId, `printf '%s' "$HOME"`).then(
        (answer) => homeOf(answer) ?? HOME,
        () => HOME,
      );
      home.current = { serverId, path };
    }
    return home.current.path;
  }, [serverId]);
  const list = useCallback(
    async (asked: string) => {
      const ticket = ++newest.current;
      setLoading(true);
      setError(null);
      try {
        const path = asked === HOME ? await homeFolder() : asked;
        if (ticket !== newest.current) return;
        const answer = await api.listDirectory(serverId, path);
        if (ticket !== newest.current) return;
        setEntries(sortEntries(answer));
        setCurrentPath(path);
        if (path !== pathRef.current && scroller.current) scroller.current.scrollTop = 0;
      } catch (e) {
        if (ticket === newest.current) setError(rejectionText(e, 'Failed to list directory'));
      } finally {
        if (ticket === newest.current) setLoading(false);
      }
    },
    [serverId, homeFolder],
  );

  useEffect(() => {
    void list(pathRef.current);
  }, [list]);

  const relist = () => list(pathRef.current);

  const goUp = () => {
    const up = parentPath(pathRef.current);
    if (up !== null) void list(up);
  };

  // One file is read at a time; opens asked for while one is read are ignored.
  const openEntry = async (entry: FileEntryItem) => {
    if (!isActionable(entry) || openingRef.current) return;
    openingRef.current = entry;
    setOpening(entry);
    try {
      const content = await api.readFileContent(serverId, entry.path);
      setSavedMark(false);
      setOpenFile({
        path: entry.path,
        name: entry.name,
        content,
        original: content,
        readOnly: readOnlyReason(entry.size, content),
      });
    } catch (e) {
      window.alert(`Could not open file: ${errorText(e)}`);
    } finally {
      openingRef.current = null;
      setOpening(null);
    }
  };

  const save = async () => {
    if (!openFile || openFile.readOnly) return;
    const sent = openFile.content;
    setSaving(true);
    try {
      await api.saveFileContent(serverId, openFile.path, sent);
      setOpenFile((f) => (f && f.path === openFile.path ? { ...f, original: sent } : f));
      setSavedMark(true);
      setTimeout(() => setSavedMark(false), 2000);
      void relist();
    } catch (e) {
      window.alert(`Save failed: ${errorText(e)}`);
    } finally {
      setSaving(false);
      // The Save button is disabled while saving and so loses the focus: give it back to the text, where Esc and
      // typing go on as before.
      editorField.current?.focus({ preventScroll: true });
    }
  };

  const closeEditor = () => {
    if (openFile && openFile.content !== openFile.original) {
      if (!window.confirm(`Discard your unsaved changes to ${markText(openFile.name)}?`)) return;
    }
    setOpenFile(null);
  };

  // The editor takes the keyboard while open and hands it back to the row it came from when it closes.
  const editorOpen = openFile !== null;
  const editorFocus = useFocusReturn(editorOpen);
  const editorField = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (editorOpen) editorField.current?.focus({ preventScroll: true });
    else editorFocus.restoreFocus();
  }, [editorOpen, editorFocus]);

  const create = async () => {
    const name = newName.trim();
    if (name === '' || !createKind) return;
    try {
      await api.fileAction(serverId, createKind === 'folder' ? 'mkdir' : 'touch', childPath(pathRef.current, name));
      setCreateKind(null);
      setNewName('');
      void relist();
    } catch (e) {
      window.alert(`Creation failed: ${errorText(e)}`);
    }
  };

  const remove = async () => {
    if (!pendingDeletion || !isActionable(pendingDeletion)) return;
    try {
      await api.fileAction(serverId, 'delete', pendingDeletion.path);
      setPendingDeletion(null);
      void relist();
    } catch (e) {
      window.alert(`Delete failed: ${errorText(e)}`);
    }
  };

  const upload = async (files: File[]) => {
    if (files.length === 0) return;
    const failures: string[] = [];
    setProgress({ total: files.length, current: 0, filename: files[0].name });
    for (let i = 0; i < files.length; i++) {
      const file = files[i];
      setProgress({ total: files.length, current: i + 1, filename: file.name });
      // Checked before the file is read, so a huge file never lands in memory.
      const refused = tooLargeToUpload(file.name, file.size);
      if (refused) {
        failures.push(refused);
        continue;
      }
      try {
        const data = base64OfDataUrl(await readAsDataUrl(file));
        await api.uploadFileContent(serverId, childPath(pathRef.current, file.name), data);
      } catch (e) {
        failures.push(`${file.name}: ${errorText(e)}`);
      }
    }
    if (failures.length > 0) window.alert(`Some files failed to upload:\n${failures.join('\n')}`);
    setProgress(null);
    void relist();
  };

  const onPicked = () => {
    const input = picker.current;
    if (!input) return;
    const files = Array.from(input.files ?? []);
    input.value = '';
    void upload(files);
  };

  const stop = (e: DragEvent) => {
    e.preventDefault();
    e.stopPropagation();
  };
  const onDragEnter = (e: DragEvent) => {
    stop(e);
    dragDepth.current += 1;
    if ((e.dataTransfer?.items?.length ?? 0) > 0) setDropOverlay(true);
  };
  const onDragOver = (e: DragEvent) => {
    stop(e);
  };
  const onDragLeave = (e: DragEvent) => {
    stop(e);
    dragDepth.current -= 1;
    if (dragDepth.current <= 0) {
      dragDepth.current = 0;
      setDropOverlay(false);
    }
  };
  const onDrop = (e: DragEvent) => {
    stop(e);
    dragDepth.current = 0;
    setDropOverlay(false);
    const files = Array.from(e.dataTransfer?.files ?? []);
    if (files.length > 0) void upload(files);
  };

  const visible = useMemo(() => filterEntries(entries, filter), [entries, filter]);
  // Only the rows in sight (and a margin) are drawn, so a folder of thousands of entries stays quick.
  const [viewport, setViewport] = useState({ top: 0, height: 750 });
  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setViewport((v) => ({ ...v, height: el.clientHeight || v.height })));
    observer.observe(el);
    return () => observer.disconnect();
  }, []);
  // A new filter starts at the top of its matches.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setViewport((v) => (v.top === 0 ? v : { ...v, top: 0 }));
  }, [filter]);
  // Rows are drawn from a place that never lies past the end of the list: after the list got shorter (a filter,
  // a new listing) its last rows are drawn at once, before the browser reports the clamped scroll position.
  const top = Math.min(viewport.top, Math.max(0, visible.length * ROW_HEIGHT - viewport.height));
  const first = Math.max(0, Math.floor(top / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(visible.length, Math.ceil((top + viewport.height) / ROW_HEIGHT) + OVERSCAN);
  const drawn = visible.slice(first, last);
  const openPicker = () => picker.current?.click();

  let body;
  if (error !== null) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-[10px] p-[24px] text-center" data-testid="files-error">
        <TriangleAlert className="h-[28px] w-[28px] text-status-error" aria-hidden />
        <div className="text-section-title text-primary">Failed to access directory</div>
        <div className="max-w-[560px] whitespace-pre-wrap break-words font-mono text-metadata text-status-error">{error}</div>
        <Button variant="secondary" size="sm" onClick={() => void list(HOME)}>
          Return to Home
        </Button>
      </div>
    );
  } else if (visible.length === 0 && loading) {
    body = (
      <div className="flex h-full items-center justify-center gap-[8px] text-body text-muted">
        <LoaderCircle className="h-[16px] w-[16px] animate-spin" aria-hidden />
        Loading directory contents...
      </div>
    );
  } else if (visible.length === 0) {
    body = (
      <div className="flex h-full flex-col items-center justify-center gap-[8px] p-[24px] text-center" data-testid="files-empty">
        <CloudUpload className="h-[32px] w-[32px] text-muted" aria-hidden />
        <div className="text-section-title text-primary">Empty folder</div>
        <div className="text-metadata text-secondary">
          Drag &amp; drop files here or{' '}
          <button type="button" className="text-accent underline" onClick={openPicker}>
            browse files
          </button>{' '}
          to upload directly to <span className="font-mono">{markText(currentPath)}</span>
        </div>
      </div>
    );
  } else {
    body = (
      <table className="w-full table-fixed border-collapse text-left text-body">
        <colgroup>
          <col />
          <col className="w-[96px]" />
          <col className="w-[116px]" />
          <col className="w-[110px]" />
          <col className="w-[160px]" />
          <col className="w-[80px]" />
        </colgroup>
        <thead className="sticky top-0 z-[1] bg-surface">
          <tr className="border-b border-border-subtle text-caption uppercase tracking-wide text-muted">
            <th className="px-[12px] py-[8px] font-medium">Name</th>
            <th className="px-[12px] py-[8px] font-medium">Size</th>
            <th className="px-[12px] py-[8px] font-medium">Permissions</th>
            <th className="px-[12px] py-[8px] font-medium">Owner</th>
            <th className="px-[12px] py-[8px] font-medium">Modified</th>
            <th className="px-[12px] py-[8px] text-right font-medium">Actions</th>
          </tr>
        </thead>
        <tbody>
          {first > 0 && <tr aria-hidden style={{ height: first * ROW_HEIGHT }} />}
          {drawn.map((entry, i) => {
            const icon = entryIcon(entry);
            const actionable = isActionable(entry);
            return (
              <tr
                key={actionable ? entry.path : `not-actionable-${first + i}`}
                data-entry={entry.name}
                data-path={entry.path}
                data-actionable={actionable}
                title={actionable ? undefined : NOT_ACTIONABLE_NOTE}
                tabIndex={0}
                className="group h-[32px] border-b border-border-subtle/60 outline-none hover:bg-elevated/60 focus-visible:bg-elevated/60 focus-visible:ring-2 focus-visible:ring-inset focus-visible:ring-accent"
                onDoubleClick={() => {
                  if (!actionable) return;
                  if (entry.is_dir) void list(entry.path);
                  else void openEntry(entry);
                }}
                onKeyDown={(e) => {
                  if (e.target !== e.currentTarget) return;
                  // Enter opens as a double click does; the arrows walk the rows.
                  if (e.key === 'Enter' && actionable) {
                    e.preventDefault();
                    if (entry.is_dir) void list(entry.path);
                    else void openEntry(entry);
                  } else if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
                    e.preventDefault();
                    const next = e.key === 'ArrowDown' ? e.currentTarget.nextElementSibling : e.currentTarget.previousElementSibling;
                    if (next instanceof HTMLElement && next.dataset.entry !== undefined) next.focus();
                  }
                }}
              >
                <td className="overflow-hidden px-[12px] py-[4px]">
                  <div className="flex min-w-0 items-center gap-[8px]">
                    {opening?.path === entry.path ? (
                      <LoaderCircle className="h-[16px] w-[16px] shrink-0 animate-spin text-accent" aria-label="opening" />
                    ) : (
                      <>
                        {icon === 'folder' && <Folder className="h-[16px] w-[16px] shrink-0 text-amber-500" aria-label="folder" />}
                        {icon === 'archive' && <FileArchive className="h-[16px] w-[16px] shrink-0 text-purple-500" aria-label="archive" />}
                        {icon === 'text' && <FileText className="h-[16px] w-[16px] shrink-0 text-sky-500" aria-label="file" />}
                      </>
                    )}
                    <span
                      className={mergeClasses('truncate whitespace-pre', actionable ? 'text-primary' : 'text-muted')}
                      title={actionable ? markText(entry.name) : NOT_ACTIONABLE_NOTE}
                    >
                      <VisibleName name={entry.name} />
                    </span>
                    {!actionable && (
                      <span
                        className="shrink-0 rounded-[4px] border border-status-warn/50 px-[4px] text-caption text-status-warn"
                        title={NOT_ACTIONABLE_NOTE}
                        data-testid="not-actionable"
                      >
                        not UTF-8: use a terminal
                      </span>
                    )}
                  </div>
                </td>
                <td className="truncate whitespace-nowrap px-[12px] py-[4px] font-mono text-metadata text-secondary">
                  {entry.is_dir ? '—' : formatFileSize(entry.size)}
                </td>
                <td className="truncate whitespace-nowrap px-[12px] py-[4px] font-mono text-metadata text-secondary">{entry.permissions}</td>
                <td className="truncate whitespace-nowrap px-[12px] py-[4px] font-mono text-metadata text-secondary">{entry.owner}</td>
                <td className="truncate whitespace-nowrap px-[12px] py-[4px] text-metadata text-secondary">{entry.modified}</td>
                <td className="truncate whitespace-nowrap px-[12px] py-[4px] text-right">
                  {actionable ? (
                    <div className="inline-flex gap-[4px] opacity-0 focus-within:opacity-100 group-hover:opacity-100 group-focus-visible:opacity-100">
                      {!entry.is_dir && (
                        <button
                          type="button"
                          title="Preview / Edit"
                          aria-label={`Preview / Edit ${visibleNameText(entry.name)}`}
                          className="rounded-[4px] p-[4px] text-secondary hover:bg-elevated hover:text-accent"
                          onClick={() => void openEntry(entry)}
                        >
                          <Pen className="h-[14px] w-[14px]" aria-hidden />
                        </button>
                      )}
                      <button
                        type="button"
                        title="Delete"
                        aria-label={`Delete ${visibleNameText(entry.name)}`}
                        className="rounded-[4px] p-[4px] text-secondary hover:bg-elevated hover:text-status-error"
                        onClick={() => setPendingDeletion(entry)}
                      >
                        <Trash2 className="h-[14px] w-[14px]" aria-hidden />
                      </button>
                    </div>
                  ) : (
                    <span className="inline-flex p-[4px] text-status-warn" title={NOT_ACTIONABLE_NOTE} aria-label={NOT_ACTIONABLE_NOTE}>
                      <Ban className="h-[14px] w-[14px]" aria-hidden />
                    </span>
                  )}
                </td>
              </tr>
            );
          })}
          {last < visible.length && <tr aria-hidden style={{ height: (visible.length - last) * ROW_HEIGHT }} />}
        </tbody>
      </table>
    );
  }

  return (
    <div
      className="relative flex h-full min-h-0 flex-col overflow-hidden rounded-[6px] border border-border-subtle bg-surface"
      data-view="files"
      onDragEnter={onDragEnter}
      onDragOver={onDragOver}
      onDragLeave={onDragLeave}
      onDrop={onDrop}
    >
      <div className="flex shrink-0 flex-wrap items-center gap-[8px] border-b border-border-subtle p-[8px]">
        <button
          type="button"
          title="Go up one folder"
          aria-label="Go up one folder"
          disabled={currentPath === '/'}
          onClick={goUp}
          className="rounded-[4px] p-[6px] text-secondary hover:bg-elevated hover:text-primary disabled:opacity-40"
        >
          <CornerLeftUp className="h-[16px] w-[16px]" aria-hidden />
        </button>
        <label className="flex min-w-[220px] flex-1 items-center gap-[6px] rounded-[4px] border border-border-subtle bg-app px-[8px]">
          <HardDrive className="h-[14px] w-[14px] shrink-0 text-muted" aria-hidden />
          <input
            aria-label="Current path"
            className="allow-select h-[28px] w-full bg-transparent font-mono text-metadata text-primary outline-none"
            value={currentPath}
            spellCheck={false}
            onChange={(e) => setCurrentPath(e.target.value)}
            onKeyDown={(e: KeyboardEvent) => {
              if (e.key === 'Enter') void list(currentPath);
            }}
          />
        </label>
        <button
          type="button"
          title="Refresh directory"
          aria-label="Refresh directory"
          onClick={() => void relist()}
          className="rounded-[4px] p-[6px] text-secondary hover:bg-elevated hover:text-primary"
        >
          <RefreshCw className={mergeClasses('h-[16px] w-[16px]', loading && 'animate-spin')} aria-hidden />
        </button>
        <div className="hidden items-center gap-[4px] lg:flex">
          <span className="text-caption text-muted">Quick:</span>
          {QUICK_PLACES.map((place) => (
            <button
              key={place}
              type="button"
              className="rounded-[4px] px-[6px] py-[2px] font-mono text-caption text-secondary hover:bg-elevated hover:text-primary"
              onClick={() => void list(place)}
            >
              {place}
            </button>
          ))}
        </div>
        <SearchField width="w-[140px]" label="Filter files" placeholder="Filter files..." value={filter} onChange={setFilter} />
        <Button variant="secondary" size="sm" title="Upload files to current folder" onClick={openPicker}>
          <Upload className="h-[14px] w-[14px]" aria-hidden />
          Upload
        </Button>
        <Button variant="secondary" size="sm" onClick={() => { setNewName(''); setCreateKind('folder'); }}>
          <FolderPlus className="h-[14px] w-[14px]" aria-hidden />
          Folder
        </Button>
        <Button variant="secondary" size="sm" onClick={() => { setNewName(''); setCreateKind('file'); }}>
          <FilePlus className="h-[14px] w-[14px]" aria-hidden />
          File
        </Button>
        <input ref={picker} type="file" multiple hidden data-testid="upload-input" onChange={onPicked} />
      </div>

      <div
        ref={scroller}
        className="min-h-0 flex-1 overflow-auto"
        onScroll={(e) => {
          const top = e.currentTarget.scrollTop;
          setViewport((v) => (v.top === top ? v : { ...v, top }));
        }}
      >
        {body}
      </div>

      {dropOverlay && (
        <div
          className="pointer-events-none absolute inset-[8px] z-20 flex flex-col items-center justify-center gap-[8px] rounded-[8px] border-2 border-dashed border-accent bg-surface/90"
          data-testid="drop-overlay"
        >
          <CloudUpload className="h-[40px] w-[40px] animate-bounce text-accent" aria-hidden />
          <div className="text-section-title text-primary">Drop files here to upload</div>
          <div className="text-metadata text-secondary">
            Directly uploading to <span className="font-mono text-accent">{markText(currentPath)}</span>
          </div>
        </div>
      )}

      {(progress || opening) && (
        <div className="fixed bottom-[16px] right-[16px] z-40 flex w-[300px] flex-col gap-[8px]">
          {opening && (
            <ProgressCard testId="open-progress" title={`Opening file (${formatFileSize(opening.size)})...`}>
              <div className="truncate whitespace-pre font-mono text-caption text-muted">
                <VisibleName name={opening.name} />
              </div>
            </ProgressCard>
          )}
          {progress && (
            <ProgressCard testId="upload-progress" title={`Uploading ${progress.current} of ${progress.total} files...`}>
              <div className="truncate font-mono text-caption text-muted">{markText(progress.filename)}</div>
            </ProgressCard>
          )}
        </div>
      )}

      {openFile && (
        <div
          className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-[16px]"
          data-testid="editor"
          onKeyDown={(e) => {
            // Esc closes the editor as any dialog, asking first when edits would be lost.
            if (e.key === 'Escape' && !e.nativeEvent.isComposing) {
              e.preventDefault();
              e.stopPropagation();
              closeEditor();
            }
          }}
        >
          <div
            role="dialog"
            aria-modal="true"
            aria-label={`Editing ${markText(openFile.name)}`}
            className="flex h-[85vh] w-full max-w-[56rem] flex-col overflow-hidden rounded-[8px] border border-border-subtle bg-surface shadow-xl"
          >
            <div className="flex shrink-0 items-center gap-[8px] border-b border-border-subtle px-[12px] py-[8px]">
              <FileText className="h-[16px] w-[16px] shrink-0 text-sky-500" aria-hidden />
              <span className="truncate whitespace-pre text-card-title text-primary">
                <VisibleName name={openFile.name} />
              </span>
              <span className="truncate whitespace-pre font-mono text-caption text-muted">
                (<VisibleName name={openFile.path} />)
              </span>
              <div className="ml-auto flex shrink-0 items-center gap-[8px]">
                {savedMark && (
                  <span className="flex items-center text-metadata text-status-success" data-testid="saved-mark">
                    <Check className="h-[14px] w-[14px]" aria-hidden /> Saved!
                  </span>
                )}
                {openFile.readOnly && (
                  <span className="flex items-center gap-[4px] text-caption text-status-warn">
                    <Lock className="h-[12px] w-[12px]" aria-hidden />
                    Read-only
                  </span>
                )}
                <Button
                  variant="primary"
                  size="sm"
                  disabled={saving || openFile.readOnly !== null}
                  onClick={() => void save()}
                >
                  {saving ? 'Saving...' : 'Save Changes'}
                </Button>
                <button
                  type="button"
                  aria-label="Close editor"
                  title="Close"
                  className="rounded-[4px] p-[4px] text-secondary hover:bg-elevated hover:text-primary"
                  onClick={closeEditor}
                >
                  <X className="h-[16px] w-[16px]" aria-hidden />
                </button>
              </div>
            </div>
            {openFile.readOnly && (
              <div
                role="note"
                data-testid="read-only-notice"
                className="shrink-0 border-b border-status-warn/40 bg-status-warn/10 px-[12px] py-[6px] text-metadata text-status-warn"
              >
                {READ_ONLY_NOTICES[openFile.readOnly]}
              </div>
            )}
            <textarea
              ref={editorField}
              aria-label="File content"
              className="allow-select min-h-0 flex-1 resize-none bg-[#0d1117] p-[12px] font-mono text-metadata text-[#e6edf3] outline-none"
              spellCheck={false}
              readOnly={openFile.readOnly !== null}
              value={openFile.content}
              onChange={(e) => {
                const content = e.target.value;
                setOpenFile((f) => (f ? { ...f, content } : f));
              }}
            />
          </div>
        </div>
      )}

      {createKind && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-[16px]">
          <div role="dialog" aria-modal="true" aria-labelledby="files-create-title" className="w-full max-w-[380px] rounded-[8px] border border-border-subtle bg-surface p-[16px] shadow-xl">
            <h2 id="files-create-title" className="mb-[12px] text-section-title text-primary">
              {createKind === 'folder' ? 'Create New Folder' : 'Create New File'}
            </h2>
            <input
              autoFocus
              aria-label="Name"
              className="allow-select mb-[12px] h-[32px] w-full rounded-[4px] border border-border-subtle bg-app px-[8px] font-mono text-body text-primary outline-none focus:border-accent"
              placeholder={createKind === 'folder' ? 'folder_name' : 'file_name.txt'}
              value={newName}
              onChange={(e) => setNewName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void create();
              }}
            />
            <div className="flex justify-end gap-[8px]">
              <Button variant="secondary" size="sm" onClick={() => setCreateKind(null)}>
                Cancel
              </Button>
              <Button variant="primary" size="sm" onClick={() => void create()}>
                Create
              </Button>
            </div>
          </div>
        </div>
      )}

      {pendingDeletion && (
        <div className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-[16px]">
          <div role="alertdialog" aria-modal="true" aria-labelledby="files-delete-title" className="w-full max-w-[420px] rounded-[8px] border border-border-subtle bg-surface p-[16px] shadow-xl">
            <div className="mb-[8px] flex items-center gap-[8px]">
              <TriangleAlert className="h-[18px] w-[18px] text-status-error" aria-hidden />
              <h2 id="files-delete-title" className="text-section-title text-primary">
                Confirm Deletion
              </h2>
            </div>
            <p className="mb-[16px] break-words text-body text-secondary">
              Are you sure you want to permanently delete{' '}
              <span className="whitespace-pre font-mono font-bold text-primary">
                <VisibleName name={pendingDeletion.name} />
              </span>
              ?
              {pendingDeletion.is_dir && ' All contents inside this directory will be removed.'}
            </p>
            <div className="flex justify-end gap-[8px]">
              <Button variant="secondary" size="sm" onClick={() => setPendingDeletion(null)}>
                Cancel
              </Button>
              <Button variant="danger" size="sm" onClick={() => void remove()}>
                Delete Permanently
              </Button>
            </div>
          </div>
        </div>
      )}
    </div>
  );
}
