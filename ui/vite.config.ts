/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import { version } from './package.json';

// The output is compiled into the executable: one module script, one style sheet, images as files.
export default defineConfig({
  base: '/',
  define: { __APP_VERSION__: JSON.stringify(version) },
  esbuild: { jsx: 'automatic' },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    sourcemap: false,
    target: 'es2022',
    rollupOptions: {
      output: {
        // The style sheet carries the entry's name, like the script: assets/index-<hash>.css.
        assetFileNames: (asset) =>
          (asset.names ?? []).some((n) => n.endsWith('.css'))
            ? 'assets/index-[hash][extname]'
            : 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.{ts,tsx}'],
    css: false,
    setupFiles: ['src/test/setup.ts'],
    testTimeout: 30000,
  },
});
