import { defineConfig } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const here = import.meta.dirname;

// The platform's words come from the table the back end is built with; a page writes
// %word:<key>% where one belongs ("Select files in %word:fileManager%").
const wordsFile = process.env.OSTL_PLATFORM_WORDS || resolve(here, '../src/platform/linux/words.json');
function platformWords() {
  const words = JSON.parse(readFileSync(wordsFile, 'utf8'));
  const escape = (t) => t.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
  return {
    name: 'platform-words',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        return html.replace(/%word:([A-Za-z]+)%/g, (token, key) => {
          if (!Object.hasOwn(words, key)) throw new Error(`${token}: no such word in ${wordsFile}`);
          return escape(words[key]);
        });
      },
    },
  };
}

// Five pages at the top of dist/, everything else under assets/ with an 8-character content tag.
export default defineConfig({
  root: here,
  base: '/',
  publicDir: false,
  plugins: [platformWords()],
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
