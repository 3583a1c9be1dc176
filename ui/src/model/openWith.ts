// The rules of the grid's hand-over entries: how an application of the "Öffnen mit" list is named,
// how a chosen one joins the list, and which assets an entry acts on.

// The last path part without its bundle, program or desktop-entry ending.
export function appDisplayName(app: string): string {
  const last = app.split(/[/\\]/).pop() ?? app;
  return last.replace(/\.(app|exe|desktop)$/i, '') || app;
}

// The list with `app` appended, unless it is already there.
export const withApp = (apps: readonly string[], app: string): string[] =>
  apps.includes(app) ? [...apps] : [...apps, app];

// The assets an "Öffnen mit" entry opens: the whole selection when the clicked asset is one of
// several selected, else that asset alone.
export function openTargets(assetId: number, selection: ReadonlySet<number>): number[] {
  return selection.has(assetId) && selection.size > 1 ? [...selection] : [assetId];
}
