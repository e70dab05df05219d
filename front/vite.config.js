import { defineConfig } from 'vite';
import { resolve } from 'node:path';

const here = import.meta.dirname;

// Five pages at the top of dist/, everything else under assets/ with an 8-character content tag.
export default defineConfig({
  root: here,
  base: '/',
  publicDir: false,
  build: {
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    assetsDir: 'assets',
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    // The preload helper would add inline code, which the pages' policy does not allow.
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      input: {
        main: resolve(here, 'index.html'),
        wheel: resolve(here, 'wheel.html'),
        gallery: resolve(here, 'gallery.html'),
        search: resolve(here, 'search.html'),
        flash: resolve(here, 'flash.html'),
      },
      output: {
        entryFileNames: 'assets/[name]-[hash:8].js',
        chunkFileNames: 'assets/[name]-[hash:8].js',
        assetFileNames: 'assets/[name]-[hash:8][extname]',
        // The shared module keeps its export names, so a test can import it beside the page.
        minifyInternalExports: false,
        codeSplitting: {
          groups: [
            { name: 'filetypes', test: /[\\/]src[\\/]shared[\\/]filetypes\.(js|css)$/ },
            { name: 'glass', test: /[\\/]src[\\/]shared[\\/]glass\.css$/ },
          ],
        },
      },
    },
  },
});
