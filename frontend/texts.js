// The page's texts that name Windows things, and what Linux users read
// instead. The page and the views hold the Windows texts; on Linux they are
// swapped at start-up (the page's static texts) or when they are shown (the
// others). Pure functions; node tests load this file as it is.

export const LINUX_TEXTS = {
  'Run as administrator': 'Run as root',
  'Folder or drive to scan, e.g. C:\\Users': 'Folder or drive to scan, e.g. /home',
  'Totals space per file owner. Slower: Windows is asked about every file.':
    'Totals space per file owner. Slower: the owner of every file is looked up.',
  'Compares files of 1 MB or more that share a size by reading them. Files are never changed. Online-only OneDrive files are skipped.':
    'Compares files of 1 MB or more that share a size by reading them. Files are never changed.',
  'Pick a drive or folder, or drop a folder on this window. Kestrune Scan only reads folder listings (run as administrator and whole drives are read from the file table in seconds). It never changes or deletes your files.':
    'Pick a drive or folder, or drop a folder on this window. Kestrune Scan only reads folder listings (run as root and NTFS drives are read from their file table in seconds). It never changes or deletes your files.',
  'Show in Explorer': 'Show in file manager',
  'Hard-linked files count once, junctions and links are not followed, and OneDrive online-only files are never downloaded.':
    'Hard-linked files count once, and symbolic links and other mounted file systems are not followed.',
  "Read straight from the drive's file table (run as administrator). Changes from the last few seconds may not show yet.":
    "Read straight from the drive's file table (run as root). Changes from the last few seconds may not show yet.",
  'run as administrator to include them': 'run as root to include them',
  'run as administrator to include it': 'run as root to include it',
  'Windows stores some files once under several names. Each is counted once.':
    'Some files are stored once under several names (hard links). Each is counted once.',
  '{count} junctions and links not followed': '{count} symbolic links not followed',
  '{count} junction or link not followed': '{count} symbolic link not followed',
  '{count} folders could not be read even as administrator.': '{count} folders could not be read even as root.',
  '{count} folder could not be read even as administrator.': '{count} folder could not be read even as root.',
  'Places where space can usually be freed safely, with the Windows tool or step that does it. Kestrune Scan never deletes anything itself.':
    'Places where space can usually be freed safely, with the tool or step that does it. Kestrune Scan never deletes anything itself.',
  '{files} files have at least one identical copy, using {wasted} of extra space. Right-click a file to show it in Explorer. {skipped}Only files of 1 MB or more are compared.':
    '{files} files have at least one identical copy, using {wasted} of extra space. Right-click a file to show it in the file manager. {skipped}Only files of 1 MB or more are compared.',
};

// The wording of a text for a platform ("linux" or "windows").
export function platformText(text, platform) {
  if (platform === 'linux' && Object.prototype.hasOwnProperty.call(LINUX_TEXTS, text)) return LINUX_TEXTS[text];
  return text;
}

// platformText for a text with white space around it, kept as it is (text
// nodes of the page start and end with line breaks and spaces).
export function swapText(raw, platform) {
  const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(raw);
  const t = platformText(m[2], platform);
  return t === m[2] ? raw : m[1] + t + m[3];
}

// Fills "{name}" slots of a text; unknown names stay as they are.
export function tpl(text, values) {
  return text.replace(/\{(\w+)\}/g, (all, k) => (Object.prototype.hasOwnProperty.call(values, k) ? String(values[k]) : all));
}

