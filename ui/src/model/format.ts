// Numbers as the status line and toolbar show them.
const count = new Intl.NumberFormat('de-DE');
const oneDecimal = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 1 });

export const formatCount = (n: number): string => count.format(n);

// A count with its noun, singular for exactly one: "1 Datei", "2.106 Dateien".
export const countWith = (n: number, one: string, many: string): string =>
  `${formatCount(n)} ${n === 1 ? one : many}`;

export const filesCount = (n: number): string => countWith(n, 'Datei', 'Dateien');

// The counts in a job's progress text from the back end ("… – 1204 von 2106", "2106 Dateien gefunden",
// "…: 2106 erzeugt, 3 Fehler") in the window's one number format. Other digits (names, years) stay.
export function formatProgressCounts(message: string): string {
  return message
    .replace(/(\d+) von (\d+)/g, (_m, a: string, b: string) => `${formatCount(+a)} von ${formatCount(+b)}`)
    .replace(/(\d+) (Dateien|erzeugt|Fehler)\b/g, (_m, a: string, w: string) => `${formatCount(+a)} ${w}`);
}

export function formatBytes(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return '0 B';
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  const i = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), 4);
  return `${oneDecimal.format(bytes / 1024 ** i)} ${units[i]}`;
}

export function formatHours(seconds: number | null | undefined): string {
  const t = Math.max(0, Math.round(seconds ?? 0));
  const hours = Math.floor(t / 3600);
  const minutes = Math.floor((t % 3600) / 60);
  return `${hours}:${String(minutes).padStart(2, '0')} h`;
}

const sixDecimals = new Intl.NumberFormat('de-DE', { maximumFractionDigits: 6 });

// The fields of toLocaleString('de-DE'), made once: the webview builds a new formatter for each call
// of toLocaleString.
const dateTime = new Intl.DateTimeFormat('de-DE', {
  year: 'numeric',
  month: 'numeric',
  day: 'numeric',
  hour: 'numeric',
  minute: 'numeric',
  second: 'numeric',
});

// Local date and time in the German default form; nothing (or 0) is "-".
export function formatTimestamp(seconds: number | null | undefined): string {
  if (!seconds) return '-';
  return dateTime.format(new Date(seconds * 1000));
}

// The text before the last "/", unless that "/" is the first character.
export function parentFolder(path: string): string {
  const slash = path.lastIndexOf('/');
  return slash > 0 ? path.slice(0, slash) : path;
}

export function formatCoordinates(
  latitude: number | null | undefined,
  longitude: number | null | undefined,
): string {
  if (latitude === null || latitude === undefined || longitude === null || longitude === undefined)
    return '-';
  return `${sixDecimals.format(latitude)}, ${sixDecimals.format(longitude)}`;
}

// A video's length: minutes and seconds with two digits each, hours in front only from one hour on
// ("01:15", "1:02:05"); nothing known is "—".
export function formatVideoDuration(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds < 0) return '—';
  const t = Math.round(seconds);
  const two = (n: number) => String(n).padStart(2, '0');
  const hours = Math.floor(t / 3600);
  const rest = `${two(Math.floor((t % 3600) / 60))}:${two(t % 60)}`;
  return hours > 0 ? `${hours}:${rest}` : rest;
}

// "1 Medium", "3 Medien": the count the edits of the info panel report.
export const mediaCount = (n: number): string => countWith(n, 'Medium', 'Medien');
