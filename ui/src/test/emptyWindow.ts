// The main window on an empty catalogue, as the menu's transfer and sync tests start it.
import { render, screen } from '@testing-library/react';
import { createElement } from 'react';
import { App } from '../app/App';
import { memoryPlatform, type Handlers } from '../platform/memory';
import { browsingCore } from './fixtures';

export async function startEmptyWindow(handlers: Handlers) {
  const platform = memoryPlatform(
    browsingCore(0, {
      catalog_info: () => ({ name: 'Hauptkatalog', path: '/data/catalog.sqlite3', saved_path: null }),
      catalog_stats: () => ({
        asset_count: 0,
        collection_count: 0,
        total_bytes: 0,
        total_duration_seconds: 0,
      }),
      catalog_cleanup: () => ({ assetIds: [], errors: [] }),
      ...handlers,
    }),
  );
  render(createElement(App, { platform }));
  await screen.findByText('Der Katalog ist noch leer');
  return platform;
}
