// One open-in-Affinity request at a time across the page; views subscribe to show the busy overlay.
let opening = false;
const subscribers = new Set<(opening: boolean) => void>();

export const isAffinityOpening = (): boolean => opening;

export function subscribeAffinityOpening(fn: (opening: boolean) => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

function setOpening(value: boolean) {
  opening = value;
  for (const fn of [...subscribers]) fn(value);
}

export async function runAffinityOpening<T>(task: () => Promise<T>): Promise<T> {
  if (opening) throw 'Bitte das Öffnen in Affinity abwarten.';
  setOpening(true);
  try {
    return await task();
  } finally {
    setOpening(false);
  }
}
