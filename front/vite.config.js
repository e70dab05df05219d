import { build, defineConfig } from 'vite';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';

const here = import.meta.dirname;

// The platform's words come from the table the back end is built with; a page writes
// %word:<key>% where one belongs ("Select files in %word:fileManager%").
const wordsFile = process.env.OSTL_PLATFORM_WORDS || resolve(here, '../src/foundation/platform/linux/words.json');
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

// The phone's page goes out as one document with its script and style inline, beside its icon:
// the sharing server sends it to phones that have no other way to fetch the pieces.
function phonePage() {
  return {
    name: 'phone-page',
    enforce: 'post',
    generateBundle(_options, bundle) {
      const page = bundle['phone.html'];
      if (!page) return;
      let html = String(page.source);
      const take = (file) => {
        const item = bundle[file];
        if (!item) throw new Error(`phone.html: ${file} is not in the bundle`);
        delete bundle[file];
        return String(item.type === 'chunk' ? item.code : item.source);
      };
      html = html.replace(/<script type="module" crossorigin src="\/([^"]+)"><\/script>/g,
        (_t, file) => `<script type="module">${take(file).replace(/<\/script/gi, '<\\/script')}</script>`);
      html = html.replace(/<link rel="stylesheet" crossorigin href="\/([^"]+)">/g, (_t, file) => `<style>${take(file)}</style>`);
      if (/\/assets\//.test(html)) throw new Error('phone.html still links to a bundled file');
      page.source = html;
      this.emitFile({ type: 'asset', fileName: 'phone-icon.png', source: readFileSync(resolve(here, 'src/phone/icon.png')) });
    },
  };
}

// The phone's page is built on its own once the other pages are written, so that the modules it
// shares with them (file kinds) are bundled into its one script rather than into a shared chunk.
function phoneBuild() {
  let outDir = '';
  let logLevel = 'info';
  return {
    name: 'phone-build',
    apply: 'build',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
      logLevel = config.logLevel;
    },
    async closeBundle() {
      await build({
        configFile: false,
        root: here,
        base: '/',
        publicDir: false,
        logLevel,
        plugins: [platformWords(), phonePage()],
        build: { ...common, outDir, emptyOutDir: false, rolldownOptions: { input: { phone: resolve(here, 'phone.html') }, output: names } },
      });
    },
  };
}

const names = {
  entryFileNames: 'assets/[name]-[hash:8].js',
  chunkFileNames: 'assets/[name]-[hash:8].js',
  assetFileNames: 'assets/[name]-[hash:8][extname]',
};
const common = {
  assetsDir: 'assets',
  assetsInlineLimit: 0,
  cssCodeSplit: true,
  // The preload helper would add inline code, which the pages' policy does not allow.
  modulePreload: { polyfill: false },
  sourcemap: false,
};

// The pages at the top of dist/, everything else under assets/ with an 8-character content tag.
export default defineConfig({
  root: here,
  base: '/',
  publicDir: false,
  plugins: [platformWords(), phoneBuild()],
  build: {
    ...common,
    outDir: resolve(here, 'dist'),
    emptyOutDir: true,
    rolldownOptions: {
      input: {
        main: resolve(here, 'index.html'),
        wheel: resolve(here, 'wheel.html'),
        gallery: resolve(here, 'gallery.html'),
        search: resolve(here, 'search.html'),
        flash: resolve(here, 'flash.html'),
      },
      output: {
        ...names,
        // The shared chunk keeps its export names, so a test can import it beside the page.
        minifyInternalExports: false,
        codeSplitting: {
          groups: [
            // The modules every page shares go out as one chunk (tests find it by this name).
            { name: 'filetypes', test: /[\\/]src[\\/]shared[\\/]([^\\/]+\.js|filetypes\.css)$/ },
            { name: 'glass', test: /[\\/]src[\\/]shared[\\/]glass\.css$/ },
          ],
        },
      },
    },
  },
});
